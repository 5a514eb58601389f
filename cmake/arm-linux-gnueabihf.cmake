# 32-bit ARM Linux with hardware floating point (Debian's armhf), built with
# g++-arm-linux-gnueabihf.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
