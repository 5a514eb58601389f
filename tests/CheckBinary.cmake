# Checks a built ELF file: it needs libc.so.6 and nothing else, carries no
# soname, exports exactly the functions in EXPORTS (when given) and imports
# every symbol in IMPORTS.
#   cmake -DREADELF=... -DNM=... -DFILE=... [-DEXPORTS=a;b] [-DIMPORTS=c] -P CheckBinary.cmake
execute_process(COMMAND ${READELF} -d --wide ${FILE} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  list(APPEND needed ${library})
endforeach()
if(NOT needed STREQUAL "libc.so.6")
  message(FATAL_ERROR "${FILE} needs more than libc.so.6:\n${needed}")
endif()
if(dynamic MATCHES "\\(SONAME\\)")
  message(FATAL_ERROR "${FILE} has a soname")
endif()

if(DEFINED EXPORTS)
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${FILE}
                  OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${defined}")
  set(exported)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ")
      list(APPEND exported ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT exported STREQUAL EXPORTS)
    message(FATAL_ERROR "${FILE} exports [${exported}], expected [${EXPORTS}]")
  endif()
endif()

if(DEFINED IMPORTS)
  execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${FILE}
                  OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
  foreach(symbol IN LISTS IMPORTS)
    if(NOT undefined MATCHES "(^|\n)${symbol}(@[^ ]*)? ")
      message(FATAL_ERROR "${FILE} does not import ${symbol}:\n${undefined}")
    endif()
  endforeach()
endif()
