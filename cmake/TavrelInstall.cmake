# `cmake --install`: the programs in bin/, the generated skin where an
# installed tavrel finds it (<bin>/../share/tavrel/skin), the systemd unit
# that makes the console a device's shell, an example of its environment file,
# the desktop entry of the windowed console, and the licence.
include(GNUInstallDirs)

set(TAVREL_SKIN_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/tavrel/skin)
# The skin lookup knows the installed place relative to the program's folder.
target_compile_definitions(tavrel_display PRIVATE TAVREL_INSTALLED_SKIN_DIR="${TAVREL_SKIN_INSTALL_DIR}")

install(TARGETS tavrel tavrel-tool surface-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET linetest)
  install(TARGETS linetest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${TAVREL_SKIN_DIR}/ DESTINATION ${TAVREL_SKIN_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.png" PATTERN CMakeFiles EXCLUDE)

install(FILES packaging/tavrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/tavrel.env DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME tavrel.env.example)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The unit names the installed program, so it is written at install time, for
# the prefix installed to (cmake --install --prefix DIR).
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(BIN_DIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(DOC_DIR \"\${prefix}/${CMAKE_INSTALL_DOCDIR}\")
  set(unit \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system/tavrel.service\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tavrel.service.in\" \"\${unit}\" @ONLY)
  message(STATUS \"Installing: \${unit}\")
")
