# Runs cmake/BundleJar.cmake on a scratch folder, WORK, with two
# PLATFORM=LIBRARY pairs, as scripts/build-maven.sh passes them with several
# presets built: the bundled jar must hold the plain jar's entries and each
# library, with its own bytes, under its own platform's folder, and nothing
# of the staging must be left. Run with cmake -P; JAR_TOOL is the JDK's jar,
# BUNDLE_JAR the script.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/classes/demo/pkg/Plain.txt "plain")
execute_process(COMMAND ${JAR_TOOL} --create --file ${WORK}/plain.jar -C ${WORK}/classes .
                COMMAND_ERROR_IS_FATAL ANY)
set(platforms linux-x86_64 linux-arm_32)
set(natives)
foreach(platform IN LISTS platforms)
  file(WRITE ${WORK}/${platform}/libdemo.so "library for ${platform}")
  list(APPEND natives ${platform}=${WORK}/${platform}/libdemo.so)
endforeach()
list(JOIN natives "," natives)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DJAR_TOOL=${JAR_TOOL} -DJAR=${WORK}/plain.jar -DOUTPUT=${WORK}/bundled.jar
          -DPACKAGE=demo/pkg -DNATIVES=${natives} -P ${BUNDLE_JAR}
  COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${JAR_TOOL} --list --file ${WORK}/bundled.jar OUTPUT_VARIABLE listed
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+\\.(so|txt)" entries "${listed}")
list(SORT entries)
set(expected demo/pkg/Plain.txt demo/pkg/linux-arm_32/libdemo.so demo/pkg/linux-x86_64/libdemo.so)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "bundled.jar holds ${entries}, not ${expected}; jar --list:\n${listed}")
endif()
file(MAKE_DIRECTORY ${WORK}/extracted)
execute_process(COMMAND ${JAR_TOOL} --extract --file ${WORK}/bundled.jar
                WORKING_DIRECTORY ${WORK}/extracted COMMAND_ERROR_IS_FATAL ANY)
foreach(platform IN LISTS platforms)
  file(READ ${WORK}/extracted/demo/pkg/${platform}/libdemo.so bytes)
  if(NOT bytes STREQUAL "library for ${platform}")
    message(FATAL_ERROR "demo/pkg/${platform}/libdemo.so holds \"${bytes}\"")
  endif()
endforeach()
foreach(left bundled.jar.natives bundled.jar.part)
  if(EXISTS ${WORK}/${left})
    message(FATAL_ERROR "BundleJar.cmake left ${WORK}/${left}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
