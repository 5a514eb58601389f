include(GNUInstallDirs)

# Debian's JVMs look for JNI libraries in the multiarch JNI folder of their
# own architecture, so System.loadLibrary finds them there with no
# -Djava.library.path.
set(JNI_INSTALL_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/jni"
    CACHE STRING "Folder, under the prefix, that receives the JNI libraries")

install(TARGETS linelengths RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS microclock shellrun LIBRARY DESTINATION ${JNI_INSTALL_DIR})
# The jars go where Debian's Java policy puts them: the versioned file, and the
# plain name as a symbolic link to it.
install_jar(microclock_jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
install_jar(shellrun_jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java)

# The manual page takes the project's version into its header, and is
# installed compressed, as Debian keeps manual pages.
set(MANUAL_PAGE ${CMAKE_CURRENT_BINARY_DIR}/linelengths.1)
configure_file(${PROJECT_SOURCE_DIR}/linelengths/linelengths.1.in ${MANUAL_PAGE} @ONLY)
set(manual_page ${MANUAL_PAGE}.gz)
add_custom_command(
  OUTPUT ${manual_page}
  COMMAND gzip -9nc ${MANUAL_PAGE} > ${manual_page}
  DEPENDS ${MANUAL_PAGE}
  COMMENT "Compressing the manual page")
add_custom_target(manual_page ALL DEPENDS ${manual_page})
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
