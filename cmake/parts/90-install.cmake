# `cmake --install`: the program, its application-menu entry and icons, and the udev rule for USB
# printers. Every path follows the install prefix (--prefix or CMAKE_INSTALL_PREFIX) and DESTDIR.
#
#   <bindir>/plovex-print-tolvic
#   <datarootdir>/applications/<identifier>.desktop   Exec names <prefix>/<bindir> as installed
#   <datarootdir>/icons/hicolor/<n>x<n>/apps/<identifier>.png   the window and tray icon
#   <PLOVEX_UDEV_RULES_DIR>/70-plovex-usb-printers.rules
#
# The udev rule goes to lib/udev/rules.d below the prefix: udev reads /usr/lib/udev/rules.d (a
# distribution package, prefix /usr) and /usr/local/lib/udev/rules.d (a local install, the default
# prefix /usr/local). Below any other prefix udev does not see it; set PLOVEX_UDEV_RULES_DIR (an
# absolute path such as /etc/udev/rules.d, or one relative to the prefix) to put it elsewhere.

include(GNUInstallDirs)

set(PLOVEX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where `cmake --install` puts the udev rule; relative paths are below the install prefix")

# The menu entry's name, icon name and comment come from the application identity.
set(install_app_json ${CMAKE_SOURCE_DIR}/page/app/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${install_app_json})
file(READ ${install_app_json} install_app)
string(JSON install_identifier GET "${install_app}" identifier)
string(JSON install_product_name GET "${install_app}" productName)
string(JSON install_description GET "${install_app}" package description)
string(REPLACE "${install_product_name} - " "" install_comment "${install_description}")

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${install_identifier}.png)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/data/udev/70-plovex-usb-printers.rules
        DESTINATION ${PLOVEX_UDEV_RULES_DIR})

# The entry's Exec names the installed program by its full path, which only the install step
# knows (--prefix may differ from CMAKE_INSTALL_PREFIX): the entry is written then.
install(CODE "
  set(PLOVEX_ENTRY_ID [==[${install_identifier}]==])
  set(PLOVEX_ENTRY_NAME [==[${install_product_name}]==])
  set(PLOVEX_ENTRY_COMMENT [==[${install_comment}]==])
  set(PLOVEX_ENTRY_PROGRAM [==[plovex-print-tolvic]==])
  set(PLOVEX_ENTRY_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
  set(PLOVEX_ENTRY_DATAROOTDIR [==[${CMAKE_INSTALL_DATAROOTDIR}]==])
  set(PLOVEX_ENTRY_WORK_DIR [==[${CMAKE_BINARY_DIR}/install]==])
  include([==[${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake]==])
")

# The program's target is defined after the parts are read.
function(plovex_install_program)
  install(TARGETS plovex-print-tolvic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
cmake_language(DEFER CALL plovex_install_program)
