# The desktop shell's tests drive the real program on a private X server and D-Bus session.
foreach(script test_window test_tray test_bridge test_crash test_connections)
  add_test(NAME component_shell.${script}
    COMMAND dbus-run-session -- /usr/bin/python3 -u ${CMAKE_CURRENT_LIST_DIR}/${script}.py)
  # Tests that start the real program with its web view take one desktop lock, so that no more than
  # one of them competes for the cores at a time.
  set_tests_properties(component_shell.${script} PROPERTIES LABELS component TIMEOUT 300
    RESOURCE_LOCK plovex_real_program
    ENVIRONMENT "PLOVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLOVEX_BINARY_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1")
endforeach()
