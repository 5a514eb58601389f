# Asks the Ninja build files of the tree BUILD_DIR whether each file is made
# again when another changes. NEEDS lists OUTPUT=INPUT pairs, separated by
# commas, each path absolute or relative to BUILD_DIR: OUTPUT must reach
# INPUT through the inputs of the rules that make it, explicit or implicit
# ones, which ninja compares with the outputs' times, and not only through
# order-only ones, which order the build and remake nothing. (ninja -t
# inputs lists the order-only ones too, and the bundled jar's rule reaches
# the library through them whether it depends on its file or not, so the
# graph is walked here through ninja -t query.) Nothing is built or written:
# the build tree may be in use by the tests around this one. Run with
# cmake -P; NINJA is the ninja program.
cmake_minimum_required(VERSION 3.25)
cmake_path(NORMAL_PATH BUILD_DIR)
string(REGEX REPLACE "/$" "" BUILD_DIR "${BUILD_DIR}")

# A path as ninja names it: relative to BUILD_DIR inside it, absolute outside.
function(ninja_name path variable)
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${BUILD_DIR} NORMALIZE)
  string(FIND "${path}" "${BUILD_DIR}/" at)
  if(at EQUAL 0)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${BUILD_DIR})
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# Every node that a change of remakes OUTPUT, followed one level of the
# graph at a time, one ninja -t query of the whole level each.
function(remaking_inputs output variable)
  set(seen ${output})
  set(level ${output})
  while(level)
    execute_process(
      COMMAND ${NINJA} -C ${BUILD_DIR} -t query ${level}
      OUTPUT_VARIABLE answer
      ERROR_VARIABLE error
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "ninja -t query ${level} failed (${status}):\n${error}")
    endif()
    # Each node's answer: "NODE:", then "  input: RULE" and one line an
    # input ("    | " before an implicit one, "    || " before an
    # order-only one), then "  outputs:" (and "  validations:") and theirs.
    string(REPLACE ";" "\\;" answer "${answer}")
    string(REPLACE "\n" ";" lines "${answer}")
    set(next)
    set(section)
    foreach(line IN LISTS lines)
      if(line MATCHES "^  ([a-z]+):")
        set(section ${CMAKE_MATCH_1})
      elseif(NOT line MATCHES "^ ")
        set(section)
      elseif(section STREQUAL "input" AND line MATCHES "^    (\\| )?([^|].*)$")
        set(input "${CMAKE_MATCH_2}")
        if(NOT input IN_LIST seen)
          list(APPEND seen "${input}")
          list(APPEND next "${input}")
        endif()
      endif()
    endforeach()
    set(level ${next})
  endwhile()
  set(${variable} ${seen} PARENT_SCOPE)
endfunction()

if(NOT EXISTS ${BUILD_DIR}/build.ninja)
  message(FATAL_ERROR "${BUILD_DIR} has no build.ninja")
endif()
string(REPLACE "," ";" needs "${NEEDS}")
if(NOT needs)
  message(FATAL_ERROR "NEEDS names no OUTPUT=INPUT pair")
endif()
set(failures)
foreach(pair IN LISTS needs)
  if(NOT pair MATCHES "^([^=]+)=([^=]+)$")
    message(FATAL_ERROR "not an OUTPUT=INPUT pair: ${pair}")
  endif()
  ninja_name("${CMAKE_MATCH_1}" output)
  ninja_name("${CMAKE_MATCH_2}" input)
  string(MAKE_C_IDENTIFIER "${output}" key)
  if(NOT DEFINED inputs_${key})
    remaking_inputs(${output} inputs_${key})
  endif()
  if(input IN_LIST inputs_${key})
    message(STATUS "${output} is made again when ${input} changes")
  else()
    list(APPEND failures "${output} is not made again when ${input} changes")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
