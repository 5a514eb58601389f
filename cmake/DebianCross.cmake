# Cross-building with Debian's cross compilers (g++-TRIPLET), included by the
# toolchain file of each such architecture once it has set
# CMAKE_SYSTEM_PROCESSOR, CMAKE_LIBRARY_ARCHITECTURE (the triplet) and
# cross_qemu (the qemu-user program of the architecture). Test programs run
# through qemu-user; QEMU_LD_PREFIX in the environment names the folder of the
# architecture's C library (Debian's libc6-*-cross puts it in /usr/TRIPLET),
# so that the programs they start run too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES ${cross_qemu}-static ${cross_qemu})
