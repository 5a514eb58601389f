# Checks a built ELF file of the Debian architecture ARCHITECTURE: it needs
# libc.so.6 and nothing else but that architecture's dynamic loader (which ARM
# libraries need, since the stack protector's guard lives there), carries no
# soname, exports exactly the functions in EXPORTS (when given), imports every
# symbol in IMPORTS and none in REFUSED, and, given GLIBC, requires no glibc
# symbol version newer than that (a version needed weakly may be newer).
#   cmake -DREADELF=... -DNM=... -DFILE=... -DARCHITECTURE=... [-DEXPORTS=a;b]
#         [-DIMPORTS=c] [-DREFUSED=d] [-DGLIBC=2.17] -P CheckBinary.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Architectures.cmake)
architecture_field(debian "${ARCHITECTURE}" loader loader)
if(NOT loader)
  message(FATAL_ERROR "${ARCHITECTURES_TABLE} has no architecture '${ARCHITECTURE}'")
endif()

execute_process(COMMAND ${READELF} -d --wide ${FILE} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  list(APPEND needed ${library})
endforeach()
set(others ${needed})
list(REMOVE_ITEM others libc.so.6 ${loader})
list(FIND needed libc.so.6 libc_index)
if(libc_index EQUAL -1 OR others)
  message(FATAL_ERROR "${FILE} should need libc.so.6 (and ${loader}) alone, and needs:\n${needed}")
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

if(DEFINED IMPORTS OR DEFINED REFUSED)
  execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${FILE}
                  OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
  foreach(symbol IN LISTS IMPORTS)
    if(NOT undefined MATCHES "(^|\n)${symbol}(@[^ ]*)? ")
      message(FATAL_ERROR "${FILE} does not import ${symbol}:\n${undefined}")
    endif()
  endforeach()
  foreach(symbol IN LISTS REFUSED)
    if(undefined MATCHES "(^|\n)${symbol}(@[^ ]*)? ")
      message(FATAL_ERROR "${FILE} imports ${symbol}:\n${undefined}")
    endif()
  endforeach()
endif()

if(DEFINED GLIBC)
  execute_process(COMMAND ${READELF} --version-info --wide ${FILE} OUTPUT_VARIABLE versions
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+ +Flags: [^ ]+" needs "${versions}")
  foreach(need IN LISTS needs)
    string(REGEX MATCH "GLIBC_([0-9.]+) +Flags: (.+)" matched "${need}")
    if(CMAKE_MATCH_1 VERSION_GREATER GLIBC AND NOT CMAKE_MATCH_2 STREQUAL "WEAK")
      message(FATAL_ERROR "${FILE} requires glibc ${CMAKE_MATCH_1}, newer than ${GLIBC}:\n${versions}")
    endif()
  endforeach()
endif()
