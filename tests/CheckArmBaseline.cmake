# Checks that the 32-bit ARM ELF file FILE runs on the oldest processors that
# BASELINE names, by its build attributes, which the linker merges from every
# object linked in:
#   armv6    the ARMv6 with VFPv2 of the ARM1176JZF-S (Raspberry Pi Zero and 1),
#            hard float (armhf): ARMv6 or an older architecture, ARM code and
#            no Thumb-2, VFPv2, and arguments passed in VFP registers;
#   armv5te  Debian's armel (ARMv5TE, soft float), which serves the ARMv5TE
#            boards and the Raspberry Pi Zero and 1 alike: ARMv5TE or older,
#            ARM code and no Thumb-2, no floating-point unit named, arguments
#            in core registers, and the ELF header's soft-float flag. Given
#            LIBGCC (the compiler's libgcc.a) and NM, no function of libgcc
#            may be linked in either: libgcc is built for the compiler's own
#            baseline, and a helper of it in a library is code the build did
#            not choose.
#   cmake -DREADELF=... -DFILE=... -DBASELINE=armv6|armv5te [-DNM=... -DLIBGCC=...]
#         -P CheckArmBaseline.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -A -h ${FILE} OUTPUT_VARIABLE attributes COMMAND_ERROR_IS_FATAL ANY)

# Each attribute and the values it may have; "absent" lets the file leave it
# out.
if(BASELINE STREQUAL armv6)
  set(described "ARMv6 with VFPv2, hard float")
  set(expected
      "Tag_CPU_arch|Pre-v4|v4|v4T|v5T|v5TE|v5TEJ|v6|v6KZ"
      "Tag_ARM_ISA_use|Yes"
      "Tag_THUMB_ISA_use|No|Thumb-1|absent"
      "Tag_FP_arch|VFPv2"
      "Tag_ABI_VFP_args|VFP registers")
elseif(BASELINE STREQUAL armv5te)
  set(described "ARMv5TE, soft float")
  set(expected
      "Tag_CPU_arch|Pre-v4|v4|v4T|v5T|v5TE"
      "Tag_ARM_ISA_use|Yes"
      "Tag_THUMB_ISA_use|No|Thumb-1|absent"
      "Tag_FP_arch|absent"
      "Tag_ABI_VFP_args|absent")
else()
  message(FATAL_ERROR "BASELINE is '${BASELINE}', not armv6 or armv5te")
endif()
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
if(attributes MATCHES "\n  Flags: +([^\n]*)")
  set(flags "${CMAKE_MATCH_1}")
else()
  set(flags "none")
endif()
if(BASELINE STREQUAL armv5te AND NOT flags MATCHES "soft-float ABI")
  string(APPEND problems "\nthe ELF header's flags are ${flags}, without the soft-float ABI")
elseif(BASELINE STREQUAL armv6 AND NOT flags MATCHES "hard-float ABI")
  string(APPEND problems "\nthe ELF header's flags are ${flags}, without the hard-float ABI")
endif()

if(DEFINED LIBGCC)
  # Every function libgcc.a defines, and every one FILE defines: none may be
  # both.
  execute_process(COMMAND ${NM} --defined-only --format=posix ${LIBGCC} OUTPUT_VARIABLE helpers ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${FILE} OUTPUT_VARIABLE defined
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_.]* [TtWw]" helpers "${helpers}")
  list(TRANSFORM helpers REPLACE "^\n?([^ ]+) .*" "\\1")
  list(LENGTH helpers helper_count)
  if(helper_count LESS 20)
    message(FATAL_ERROR "${LIBGCC} lists ${helper_count} functions: not libgcc")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [TtWw]" defined "${defined}")
  list(TRANSFORM defined REPLACE "^\n?([^ ]+) .*" "\\1")
  set(linked)
  foreach(function IN LISTS defined)
    if(function IN_LIST helpers)
      list(APPEND linked ${function})
    endif()
  endforeach()
  if(linked)
    list(JOIN linked ", " linked)
    string(APPEND problems "\nlibgcc's functions are linked in: ${linked}")
  endif()
endif()
if(problems)
  message(FATAL_ERROR "${FILE} is not built for ${described}:${problems}\n${attributes}")
endif()
