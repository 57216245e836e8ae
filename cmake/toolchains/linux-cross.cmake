# What the Linux cross toolchain files share: Debian's GNU cross compilers
# for target_triple, libraries and packages from the target's tree only,
# and qemu-user (one of qemu_names) to run what they build.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${target_triple}-gcc)
set(CMAKE_CXX_COMPILER ${target_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_USER_EXECUTABLE NAMES ${qemu_names})
if(QEMU_USER_EXECUTABLE)
  # -L: where a dynamically linked program finds its loader and libraries.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER_EXECUTABLE} -L /usr/${target_triple})
endif()
