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

# Manual pages are installed compressed, as Debian keeps them.
set(manual_page ${CMAKE_CURRENT_BINARY_DIR}/linelengths.1.gz)
add_custom_command(
  OUTPUT ${manual_page}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/linelengths/linelengths.1 > ${manual_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/linelengths/linelengths.1
  COMMENT "Compressing the manual page")
add_custom_target(manual_page ALL DEPENDS ${manual_page})
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One Debian package per architecture: amd64 from the default build, i386
# from the i386 build.
set(PACKAGE_MAINTAINER "linelengths maintainers <maintainers@linelengths.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linelengths-jni)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line-length counter and two JNI libraries")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "linelengths writes the byte count of every line of a file to another file,
one decimal number a line, narrating each step in Portuguese (ISO-8859-1).
.
libmicroclock.so implements jni.precisionclock.PrecisionChronometer.getTime(),
the microseconds since the wall clock last passed a whole multiple of 1000 s;
libshellrun.so implements jni.systemexec.SystemExec.exec(String), which runs
a command line through the shell and returns its raw status. Both are
installed where Debian's JVMs look for JNI libraries.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
