# Marks as weak (VER_FLG_WEAK) each symbol version that the ELF file FILE
# needs for weak references alone, as the ELF version rules intend: the
# dynamic loader then accepts a C library that lacks that version, and binds
# those references to null there, instead of refusing the file. GNU ld
# records every needed version as required, weak references or not.
#   cmake -DREADELF=... -DFILE=... -P WeakVersionNeeds.cmake
execute_process(COMMAND ${READELF} --dyn-syms --wide ${FILE} OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} --version-info --wide ${FILE} OUTPUT_VARIABLE versions
                COMMAND_ERROR_IS_FATAL ANY)

# The versions of the undefined symbols, those of weak ones and those of the
# others.
set(weak)
set(strong)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES " (WEAK|GLOBAL) +[A-Z]+ +UND [^@ ]+@([^ ]+) ")
    if(CMAKE_MATCH_1 STREQUAL "WEAK")
      list(APPEND weak ${CMAKE_MATCH_2})
    else()
      list(APPEND strong ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES weak)
if(strong)
  list(REMOVE_ITEM weak ${strong})
endif()
if(NOT weak)
  return()
endif()

# Each entry of the version needs section lies at its offset from the start
# of the section; its flags, a 16-bit word, follow its 32-bit hash. The
# architectures built are all little-endian, so VER_FLG_WEAK (2) is the low
# byte.
if(NOT versions MATCHES "Version needs section [^\n]*\n[^\n]*Offset: 0x([0-9a-f]+)")
  message(FATAL_ERROR "${FILE} has weak references to ${weak} but no version needs section")
endif()
set(section 0x${CMAKE_MATCH_1})
foreach(version IN LISTS weak)
  if(NOT versions MATCHES "\n +0x([0-9a-f]+): +Name: ${version} +Flags: ([^ ]+)")
    message(FATAL_ERROR "${FILE} needs no version ${version}")
  endif()
  if(CMAKE_MATCH_2 STREQUAL "WEAK")
    continue()
  endif()
  if(NOT CMAKE_MATCH_2 STREQUAL "none")
    message(FATAL_ERROR "${FILE} needs ${version} with flags ${CMAKE_MATCH_2}")
  endif()
  math(EXPR flags "${section} + 0x${CMAKE_MATCH_1} + 4")
  execute_process(COMMAND sh -c "printf '\\002' | dd of='${FILE}' bs=1 seek=${flags} conv=notrunc status=none"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

execute_process(COMMAND ${READELF} --version-info --wide ${FILE} OUTPUT_VARIABLE versions
                COMMAND_ERROR_IS_FATAL ANY)
foreach(version IN LISTS weak)
  if(NOT versions MATCHES "Name: ${version} +Flags: WEAK ")
    message(FATAL_ERROR "${FILE}: ${version} could not be marked weak:\n${versions}")
  endif()
endforeach()
