# Reads cmake/architectures.tsv, the table of the architectures the project
# builds for. Included by the build, by the cross toolchain files and by
# scripts run with cmake -P.
set(ARCHITECTURES_TABLE ${CMAKE_CURRENT_LIST_DIR}/architectures.tsv)

# The values of COLUMN in the table, in the order of its rows.
function(architecture_column column variable)
  file(STRINGS ${ARCHITECTURES_TABLE} lines REGEX "^[^#]")
  list(POP_FRONT lines header)
  string(REPLACE "\t" ";" header "${header}")
  list(FIND header ${column} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${ARCHITECTURES_TABLE} has no column ${column}")
  endif()
  set(values)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields ${index} value)
    list(APPEND values "${value}")
  endforeach()
  set(${variable} "${values}" PARENT_SCOPE)
endfunction()

# The value in COLUMN of the row whose KEY_COLUMN holds KEY; empty when no row
# does.
function(architecture_field key_column key column variable)
  architecture_column(${key_column} keys)
  architecture_column(${column} values)
  list(FIND keys "${key}" index)
  set(value)
  if(NOT index EQUAL -1)
    list(GET values ${index} value)
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# The other architectures of ARCH's testbed: those whose JVMs run on the same
# machine as ARCH's (amd64 and i386, arm64 and armhf).
function(testbed_companions arch variable)
  architecture_column(debian architectures)
  architecture_column(testbed testbeds)
  architecture_field(debian ${arch} testbed own)
  set(companions)
  foreach(other testbed IN ZIP_LISTS architectures testbeds)
    if(testbed STREQUAL own AND NOT other STREQUAL arch)
      list(APPEND companions ${other})
    endif()
  endforeach()
  set(${variable} "${companions}" PARENT_SCOPE)
endfunction()

# Whether this machine's Debian release serves ARCH (its releases column):
# ON or OFF.
function(architecture_served arch variable)
  architecture_field(debian ${arch} releases releases)
  set(served ON)
  if(NOT releases STREQUAL all)
    file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
    string(REGEX REPLACE "^VERSION_CODENAME=\"?([a-z]+)\"?$" "\\1" codename "${codename}")
    string(REPLACE "," ";" releases "${releases}")
    if(NOT codename IN_LIST releases)
      set(served OFF)
    endif()
  endif()
  set(${variable} ${served} PARENT_SCOPE)
endfunction()
