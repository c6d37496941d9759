# `cmake --install` of this build tree into temporary prefixes, and the installed program's run.
add_test(NAME component_install.test_install
  COMMAND dbus-run-session -- /usr/bin/python3 -u ${CMAKE_CURRENT_LIST_DIR}/test_install.py)
set_tests_properties(component_install.test_install PROPERTIES LABELS component TIMEOUT 300
  RESOURCE_LOCK plovex_real_program
  ENVIRONMENT "PLOVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLOVEX_BINARY_DIR=${CMAKE_BINARY_DIR};PLOVEX_CMAKE=${CMAKE_COMMAND};NO_AT_BRIDGE=1")
