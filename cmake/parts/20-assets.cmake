# Compiles the page's build, the application configuration and the window icon's installed sizes
# (data/icons) into plovex_lib, brotli-compressed.
# The page comes from the target plovex_page (PLOVEX_PAGE_DIST_DIR) when the page's build defines
# it, else from a small placeholder page.

add_executable(plovex_embed_files ${CMAKE_SOURCE_DIR}/tools/embed_files.cpp)
target_link_libraries(plovex_embed_files PRIVATE PkgConfig::BROTLI)
plovex_set_warnings(plovex_embed_files)

set(PLOVEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${PLOVEX_GENERATED_DIR})

if(TARGET plovex_page AND DEFINED PLOVEX_PAGE_DIST_DIR)
  set(PLOVEX_EMBED_PAGE_DIR ${PLOVEX_PAGE_DIST_DIR})
else()
  set(PLOVEX_EMBED_PAGE_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/shell-page)
endif()

# Always run: the generator compares its inputs with the last run and rewrites nothing when they
# are unchanged, so nothing recompiles.
add_custom_target(plovex_embed ALL
  COMMAND plovex_embed_files page_files ${PLOVEX_GENERATED_DIR}/page_files.cpp ${PLOVEX_EMBED_PAGE_DIR}
  COMMAND plovex_embed_files app_config_files ${PLOVEX_GENERATED_DIR}/app_config_files.cpp
          ${CMAKE_SOURCE_DIR}/page/app
  COMMAND plovex_embed_files icon_files ${PLOVEX_GENERATED_DIR}/icon_files.cpp
          ${CMAKE_SOURCE_DIR}/data/icons
  BYPRODUCTS ${PLOVEX_GENERATED_DIR}/page_files.cpp ${PLOVEX_GENERATED_DIR}/app_config_files.cpp
             ${PLOVEX_GENERATED_DIR}/icon_files.cpp
  COMMENT "Embedding the page, the application configuration and the icons"
  VERBATIM)
if(TARGET plovex_page)
  add_dependencies(plovex_embed plovex_page)
endif()

target_sources(plovex_lib PRIVATE ${PLOVEX_GENERATED_DIR}/page_files.cpp
                                  ${PLOVEX_GENERATED_DIR}/app_config_files.cpp
                                  ${PLOVEX_GENERATED_DIR}/icon_files.cpp)
add_dependencies(plovex_lib plovex_embed)
