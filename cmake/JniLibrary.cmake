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

# The folder that a bundled jar keeps an architecture's libraries in, beside
# the loading class.
function(java_platform debian_architecture variable)
  architecture_field(debian ${debian_architecture} java platform)
  set(${variable} ${platform} PARENT_SCOPE)
endfunction()
java_platform(${DEBIAN_ARCHITECTURE} JAVA_PLATFORM)
# The loader's list of the platforms a bundled jar may carry, as Java source:
# each architecture's os.arch values and its folder.
function(java_platforms variable)
  architecture_column(os-arch os_arches)
  architecture_column(java folders)
  set(platforms)
  foreach(os_arch folder IN ZIP_LISTS os_arches folders)
    list(APPEND platforms "new Platform(\"${os_arch}\", \"${folder}\")")
  endforeach()
  list(JOIN platforms ",\n          " platforms)
  set(${variable} "${platforms}" PARENT_SCOPE)
endfunction()
set(bundle_jar_script ${CMAKE_CURRENT_LIST_DIR}/BundleJar.cmake)

# The jar of the class that declares a library's native methods, with the
# module descriptor of the module of the same name as its package, versioned
# as the project, the loader configured for that library, and the licence as
# META-INF/LICENSE. It is compiled for Java 17 whichever JDK builds it, and
# serves on the class path and on the module path alike; a public member
# without Javadoc fails the build. Beside it, NAME-bundled.jar holds the same
# files and this build's library.
function(add_jni_jar name package)
  set(CMAKE_JAVA_COMPILE_FLAGS @${PROJECT_SOURCE_DIR}/java/javac.args --module-version ${PROJECT_VERSION}
                               -Xdoclint:all/protected)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/jar-manifest.in ${manifest} @ONLY)
  set(library ${name})
  set(loader ${CMAKE_CURRENT_BINARY_DIR}/LibraryLoader.java)
  java_platforms(platforms)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/LibraryLoader.java.in ${loader} @ONLY)
  add_jar(
    ${name}_jar
    SOURCES ${ARGN} ${loader}
    OUTPUT_NAME ${name}
    RESOURCES NAMESPACE META-INF ${PROJECT_SOURCE_DIR}/LICENSE
    VERSION ${PROJECT_VERSION}
    MANIFEST ${manifest})

  get_target_property(jar ${name}_jar JAR_FILE)
  set(bundled ${CMAKE_CURRENT_BINARY_DIR}/${name}-bundled.jar)
  string(REPLACE . / package_path ${package})
  add_custom_command(
    OUTPUT ${bundled}
    COMMAND ${CMAKE_COMMAND} -DJAR_TOOL=${Java_JAR_EXECUTABLE} -DJAR=${jar} -DOUTPUT=${bundled}
            -DPACKAGE=${package_path} -DNATIVES=${JAVA_PLATFORM}=$<TARGET_FILE:${name}> -P
            ${bundle_jar_script}
    DEPENDS ${name}_jar ${jar} ${name} ${bundle_jar_script}
    COMMENT "Bundling lib${name}.so into ${name}-bundled.jar")
  add_custom_target(${name}_bundled_jar ALL DEPENDS ${bundled})
  set_target_properties(${name}_bundled_jar PROPERTIES JAR_FILE ${bundled})
endfunction()
