# The built settings page in Debian's Chromium against a scripted bridge; screenshots of both
# tabs are kept in <build>/artifacts/page.
add_test(NAME component_page.browser
  COMMAND ${PLOVEX_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/page.test.mjs
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(component_page.browser PROPERTIES
  LABELS component
  TIMEOUT 300
  ENVIRONMENT "PLOVEX_PAGE_DIR=${PLOVEX_PAGE_DIR};PLOVEX_PAGE_DIST_DIR=${PLOVEX_PAGE_DIST_DIR};PLOVEX_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts/page;NO_COLOR=1")
