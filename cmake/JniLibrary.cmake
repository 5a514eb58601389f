# The JNI header from the JDK that builds the project. Only the header is used:
# nothing from the JDK is linked, and the libraries load into whichever JVM.
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(JAVAC_EXECUTABLE javac REQUIRED)
  file(REAL_PATH "${JAVAC_EXECUTABLE}" javac_path)
  cmake_path(GET javac_path PARENT_PATH javac_bin)
  cmake_path(GET javac_bin PARENT_PATH JAVA_HOME)
endif()
find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)

# A library that a JVM loads with System.loadLibrary: no soname, one exported
# Java_ function, and nothing needed at run time but libc.
function(add_jni_library name source)
  add_library(${name} SHARED ${source})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_libraries(${name} PRIVATE project_options JNI::JNI)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(${name} PRIVATE -static-libgcc -Wl,-z,defs)
  set_target_properties(
    ${name}
    PROPERTIES NO_SONAME ON
               CXX_VISIBILITY_PRESET hidden
               VISIBILITY_INLINES_HIDDEN ON)
endfunction()

find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)

# The jar of the class that declares a library's native methods. It is
# compiled for Java 17 whichever JDK builds it, and names its module, so that
# it serves on the class path and on the module path alike; a public member
# without Javadoc fails the build.
function(add_jni_jar name module source)
  set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all -Xdoclint:all/protected
                               -Werror)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/jar-manifest.in ${manifest} @ONLY)
  add_jar(
    ${name}_jar
    SOURCES ${source}
    OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    MANIFEST ${manifest})
endfunction()
