# 32-bit ARM Linux with software floating point (Debian's armel: ARMv5TE, the
# soft-float EABI), built with g++-arm-linux-gnueabi.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
