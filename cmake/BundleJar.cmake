# Writes OUTPUT: the jar JAR with native libraries added, each as
# PACKAGE/PLATFORM/<its file name>, where the loader of the package looks for
# it. NATIVES lists PLATFORM=LIBRARY pairs, separated by commas. Run with
# cmake -P; JAR_TOOL is the JDK's jar.
set(staging ${OUTPUT}.natives)
file(REMOVE_RECURSE ${staging})
string(REPLACE "," ";" natives "${NATIVES}")
foreach(pair IN LISTS natives)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${pair}")
  if(NOT matched OR NOT EXISTS "${CMAKE_MATCH_2}")
    message(FATAL_ERROR "not a PLATFORM=LIBRARY pair naming a library: ${pair}")
  endif()
  file(COPY ${CMAKE_MATCH_2} DESTINATION ${staging}/${PACKAGE}/${CMAKE_MATCH_1})
endforeach()
file(COPY_FILE ${JAR} ${OUTPUT}.part)
execute_process(COMMAND ${JAR_TOOL} --update --file ${OUTPUT}.part -C ${staging} .
                COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUTPUT}.part ${OUTPUT})
file(REMOVE_RECURSE ${staging})
