# The settings page: installs its npm packages (only when package-lock.json changed) and builds it
# with Vite into the build tree. Later parts embed every file of PLOVEX_PAGE_DIST_DIR.

find_program(PLOVEX_NODE node REQUIRED)
find_program(PLOVEX_NPM npm REQUIRED)

set(PLOVEX_PAGE_DIR ${CMAKE_SOURCE_DIR}/page CACHE INTERNAL "The settings page's sources")
set(PLOVEX_PAGE_DIST_DIR ${CMAKE_BINARY_DIR}/page/dist CACHE INTERNAL "The built settings page")
set(PLOVEX_PAGE_STAMP ${CMAKE_BINARY_DIR}/page/build.stamp CACHE INTERNAL "Touched by every page build")

# node_modules lives in the source tree and is shared by every build tree; the script runs
# `npm ci` only when the lock file differs from the one that node_modules was installed from.
set(page_npm_stamp ${CMAKE_BINARY_DIR}/page/npm.stamp)
add_custom_command(
  OUTPUT ${page_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -DNPM=${PLOVEX_NPM} -DPAGE_DIR=${PLOVEX_PAGE_DIR} -P
          ${PLOVEX_PAGE_DIR}/scripts/npm-ci.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${page_npm_stamp}
  DEPENDS ${PLOVEX_PAGE_DIR}/package-lock.json ${PLOVEX_PAGE_DIR}/package.json
          ${PLOVEX_PAGE_DIR}/scripts/npm-ci.cmake
  COMMENT "Installing the settings page's npm packages"
  VERBATIM)

file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${PLOVEX_PAGE_DIR}/src/* ${PLOVEX_PAGE_DIR}/public/*)
list(APPEND page_sources ${PLOVEX_PAGE_DIR}/index.html ${PLOVEX_PAGE_DIR}/vite.config.ts
     ${PLOVEX_PAGE_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${PLOVEX_PAGE_STAMP}
  COMMAND ${PLOVEX_NODE} node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
  COMMAND ${PLOVEX_NODE} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${PLOVEX_PAGE_DIST_DIR}
          --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${PLOVEX_PAGE_STAMP}
  DEPENDS ${page_npm_stamp} ${page_sources}
  WORKING_DIRECTORY ${PLOVEX_PAGE_DIR}
  COMMENT "Building the settings page"
  VERBATIM)

add_custom_target(plovex_page ALL DEPENDS ${PLOVEX_PAGE_STAMP})
