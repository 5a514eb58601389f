# The JNI header from the JDK that builds the project. Only the header is used:
# nothing from the JDK is linked, and the libraries load into whichever JVM.
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(JAVAC_EXECUTABLE javac REQUIRED)
  file(REAL_PATH "${JAVAC_EXECUTABLE}" javac_path)
  cmake_path(GET javac_path PARENT_PATH javac_bin)
  cmake_path(GET javac_bin PARENT_PATH JAVA_HOME)
endif()
find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)

# The bundled jars serve every processor of an architecture, down to the
# oldest that its jni-flags column in cmake/architectures.tsv names (32-bit
# ARM: the ARMv6 of the first Raspberry Pis, which Debian's armhf baseline,
# ARMv7 with Thumb-2, leaves out). Debian's packages keep Debian's baseline.
option(JNI_OLDEST_CPUS "Build the JNI libraries for the oldest processors of the architecture" OFF)
set(jni_oldest_cpu_flags)
if(JNI_OLDEST_CPUS)
  architecture_field(debian ${DEBIAN_ARCHITECTURE} jni-flags jni_oldest_cpu_flags)
  if(jni_oldest_cpu_flags STREQUAL "-")
    message(FATAL_ERROR "JNI_OLDEST_CPUS is on, and ${ARCHITECTURES_TABLE} gives no jni-flags for "
                        "${DEBIAN_ARCHITECTURE}: its compiler's own baseline serves them all")
  endif()
  string(REPLACE "," ";" jni_oldest_cpu_flags "${jni_oldest_cpu_flags}")
endif()

# A library that a JVM loads with System.loadLibrary: no soname, one exported
# Java_ function, and nothing needed at run time but libc. Built for the
# oldest processors, it links no start files and no helper library either,
# since those are built for the compiler's own baseline: it runs no code of
# its own when it is loaded, and a call of a helper fails the link.
function(add_jni_library name source)
  add_library(${name} SHARED ${source})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_libraries(${name} PRIVATE project_options JNI::JNI)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(${name} PRIVATE -static-libgcc -Wl,-z,defs)
  if(jni_oldest_cpu_flags)
    target_compile_options(${name} PRIVATE ${jni_oldest_cpu_flags})
    target_link_options(${name} PRIVATE ${jni_oldest_cpu_flags} -nostartfiles -nostdlib)
    target_link_libraries(${name} PRIVATE c)
  endif()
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

# Compiles the module descriptor MODULE_INFO of the module PACKAGE for Java 9
# into META-INF/versions/9 of the classes of TARGET, a jar of add_jar, so that
# the jar takes it with them. add_jar compiles every source with one set of
# options, and javac refuses a descriptor for Java 8, so the descriptor is
# compiled by a second javac, appended to the step that compiles the classes:
# it runs after each compile of them, against them (javac checks that each
# package it exports has classes), and before the step that lists the class
# files for the jar, which takes every one under the folder. The jar is made
# once and whole; its manifest says Multi-Release (cmake/jar-manifest.in).
function(add_module_descriptor target package module_info)
  # add_jar's folder of classes, and the step that compiles them.
  set(classes ${CMAKE_CURRENT_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/${target}.dir)
  if(NOT EXISTS ${classes}/java_sources)
    message(FATAL_ERROR "add_jar keeps the classes of ${target} elsewhere than ${classes}")
  endif()
  add_custom_command(
    OUTPUT ${classes}/java_compiled_${target}
    APPEND
    COMMAND ${Java_JAVAC_EXECUTABLE} @${PROJECT_SOURCE_DIR}/java/javac.args --release 9 -Xdoclint:all/protected
            --module-version ${PROJECT_VERSION} --patch-module ${package}=${classes} -d
            ${classes}/META-INF/versions/9 ${module_info}
    DEPENDS ${module_info})
endfunction()

# The jar of the class that declares a library's native methods, with the
# module descriptor of the module of the same name as its package, versioned
# as the project, the loader configured for that library, and the licence as
# META-INF/LICENSE. Its classes are compiled for Java 8 whichever JDK builds
# it; the descriptor, which needs 9, is the multi-release jar's
# META-INF/versions/9/module-info.class, which JDK 8 ignores. The jar serves
# on the class path and on the module path alike; a public member without
# Javadoc fails the build. Beside it, NAME-bundled.jar holds the same files
# and this build's library.
function(add_jni_jar name package module_info)
  set(CMAKE_JAVA_COMPILE_FLAGS @${PROJECT_SOURCE_DIR}/java/javac.args -Xdoclint:all/protected)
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
  add_module_descriptor(${name}_jar ${package} ${CMAKE_CURRENT_SOURCE_DIR}/${module_info})

  # add_jar passes the manifest to jar but leaves it out of the jar's
  # dependencies. configure_file rewrites it when an edit of
  # cmake/jar-manifest.in changes what it writes, and the jar, and through it
  # the bundled jar, is made again (tests/CheckBuildGraph.cmake checks it).
  get_target_property(jar ${name}_jar JAR_FILE)
  add_custom_command(OUTPUT ${jar} APPEND DEPENDS ${manifest})
  set_target_properties(${name}_jar PROPERTIES MANIFEST_FILE ${manifest})

  set(bundled ${CMAKE_CURRENT_BINARY_DIR}/${name}-bundled.jar)
  string(REPLACE . / package_path ${package})
  add_custom_command(
    OUTPUT ${bundled}
    COMMAND ${CMAKE_COMMAND} -DJAR_TOOL=${Java_JAR_EXECUTABLE} -DJAR=${jar} -DOUTPUT=${bundled}
            -DPACKAGE=${package_path} -DNATIVES=${JAVA_PLATFORM}=$<TARGET_FILE:${name}> -P
            ${bundle_jar_script}
    # The target for the order, its file so that a new build of the library
    # makes the bundled jar again.
    DEPENDS ${name}_jar ${jar} ${name} $<TARGET_FILE:${name}> ${bundle_jar_script}
    COMMENT "Bundling lib${name}.so into ${name}-bundled.jar")
  add_custom_target(${name}_bundled_jar ALL DEPENDS ${bundled})
  set_target_properties(${name}_bundled_jar PROPERTIES JAR_FILE ${bundled})
endfunction()
