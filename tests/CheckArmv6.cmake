# Checks that the 32-bit ARM ELF file FILE runs on the oldest processors the
# bundled jars serve, the ARMv6 with VFPv2 of the ARM1176JZF-S (Raspberry Pi
# Zero and 1): its build attributes, which the linker merges from every
# object linked in, name ARMv6 or an older architecture, ARM code and no
# Thumb-2, VFPv2, and arguments passed in VFP registers (hard float).
#   cmake -DREADELF=... -DFILE=... -P CheckArmv6.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -A ${FILE} OUTPUT_VARIABLE attributes COMMAND_ERROR_IS_FATAL ANY)

# Each attribute and the values it may have; "absent" lets the file leave it
# out.
set(expected
    "Tag_CPU_arch|Pre-v4|v4|v4T|v5T|v5TE|v5TEJ|v6|v6KZ"
    "Tag_ARM_ISA_use|Yes"
    "Tag_THUMB_ISA_use|No|Thumb-1|absent"
    "Tag_FP_arch|VFPv2"
    "Tag_ABI_VFP_args|VFP registers")
set(problems)
foreach(row IN LISTS expected)
  string(REPLACE "|" ";" values "${row}")
  list(POP_FRONT values tag)
  if(attributes MATCHES "\n  ${tag}: ([^\n]*)")
    set(value "${CMAKE_MATCH_1}")
  else()
    set(value absent)
  endif()
  if(NOT value IN_LIST values)
    list(JOIN values ", " allowed)
    string(APPEND problems "\n${tag} is ${value}, not one of: ${allowed}")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${FILE} is not built for ARMv6 with VFPv2, hard float:${problems}\n${attributes}")
endif()
