# Cross-building with Debian's cross compilers (g++-TRIPLET), included by the
# toolchain file of each such architecture once it has set
# CMAKE_LIBRARY_ARCHITECTURE (the triplet). Test programs run through the
# qemu-user program of the architecture's binfmt format in
# cmake/architectures.tsv; QEMU_LD_PREFIX in the environment names the folder
# of the architecture's C library (Debian's libc6-*-cross puts it in
# /usr/TRIPLET), so that the programs they start run too.
include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
architecture_field(triplet ${CMAKE_LIBRARY_ARCHITECTURE} binfmt cross_qemu)
if(NOT cross_qemu OR cross_qemu STREQUAL "-")
  message(FATAL_ERROR "${ARCHITECTURES_TABLE} gives no binfmt format for ${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${CMAKE_LIBRARY_ARCHITECTURE})
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES ${cross_qemu}-static ${cross_qemu})
