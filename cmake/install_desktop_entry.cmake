# Runs at install time (from 90-install.cmake): writes the application-menu entry, whose Exec
# names the program below the prefix of this install, and installs it.

if(IS_ABSOLUTE "${PLOVEX_ENTRY_BINDIR}")
  set(program "${PLOVEX_ENTRY_BINDIR}/${PLOVEX_ENTRY_PROGRAM}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${PLOVEX_ENTRY_BINDIR}/${PLOVEX_ENTRY_PROGRAM}")
endif()

# One quoted Exec argument: '"', '`', '$' and '\' escaped inside the quotes, '%' doubled; then the
# escapes of a string value ('\' doubled). The login entry quotes the same way.
set(exec "${program}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" exec "${exec}")

# The window's class is the program's name, which the program sets itself whatever argv[0] says,
# with its first letter in upper case; StartupWMClass names it so that docks and task bars match
# the window to this entry.
string(SUBSTRING "${PLOVEX_ENTRY_PROGRAM}" 0 1 wm_class_first)
string(SUBSTRING "${PLOVEX_ENTRY_PROGRAM}" 1 -1 wm_class_rest)
string(TOUPPER "${wm_class_first}" wm_class_first)
set(wm_class "${wm_class_first}${wm_class_rest}")

set(entry "${PLOVEX_ENTRY_WORK_DIR}/${PLOVEX_ENTRY_ID}.desktop")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Version=1.0
Name=${PLOVEX_ENTRY_NAME}
Comment=${PLOVEX_ENTRY_COMMENT}
Exec=${exec}
Icon=${PLOVEX_ENTRY_ID}
Terminal=false
StartupWMClass=${wm_class}
Categories=Settings;HardwareSettings;Printing;
")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PLOVEX_ENTRY_DATAROOTDIR}/applications"
     TYPE FILE FILES "${entry}")
