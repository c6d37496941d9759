# The built settings page in Debian's Chromium against a scripted bridge; screenshots of both
# tabs are kept in <build>/artifacts/page.
add_test(NAME component_page.browser
  COMMAND ${PLOVEX_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/page.test.mjs
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(component_page.browser PROPERTIES
  LABELS component
  RESOURCE_LOCK plovex_real_program
  TIMEOUT 300
  ENVIRONMENT "PLOVEX_PAGE_DIR=${PLOVEX_PAGE_DIR};PLOVEX_PAGE_DIST_DIR=${PLOVEX_PAGE_DIST_DIR};PLOVEX_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts/page;NO_COLOR=1")

# The real page in the program's own WebKitGTK web view against the real native commands, driven
# through the shell's test harness (remote inspector) on a private X server and session bus.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/component/shell/harness.py)
  add_test(NAME component_page.real_web_view
    COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/real_page_test.py
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(component_page.real_web_view PROPERTIES
    LABELS component
    RESOURCE_LOCK plovex_real_program
    TIMEOUT 300
    ENVIRONMENT "PLOVEX_BINARY_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1")
endif()
