# Cross-builds programs for 32-bit ARM Linux with hard float (Raspberry Pi
# OS 32-bit, any ARMv7 Linux) with Debian's GNU toolchain, and runs them
# under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
# Named as Debian and Raspberry Pi OS name the architecture.
set(CMAKE_SYSTEM_PROCESSOR armhf)

set(target_triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${target_triple}-gcc)
set(CMAKE_CXX_COMPILER ${target_triple}-g++)

# Libraries and packages come from the target's tree only, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_ARM_EXECUTABLE NAMES qemu-arm qemu-arm-static)
if(QEMU_ARM_EXECUTABLE)
  # -L: where a dynamically linked program finds its loader and libraries.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM_EXECUTABLE} -L /usr/${target_triple})
endif()
