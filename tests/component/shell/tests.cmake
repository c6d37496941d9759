# The desktop shell's tests drive the real program on a private X server and D-Bus session.
foreach(script test_window test_tray test_bridge test_crash test_connections)
  add_test(NAME component_shell.${script}
    COMMAND dbus-run-session -- /usr/bin/python3 -u ${CMAKE_CURRENT_LIST_DIR}/${script}.py)
  set_tests_properties(component_shell.${script} PROPERTIES LABELS component TIMEOUT 300
    ENVIRONMENT "PLOVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLOVEX_BINARY_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1")
endforeach()
