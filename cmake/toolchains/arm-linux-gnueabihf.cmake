# Cross-builds programs for 32-bit ARM Linux with hard float, ARMv7 with
# VFPv3-D16 and later (Raspberry Pi OS 32-bit on the Raspberry Pi 2 and
# later), with Debian's GNU toolchain, and runs them under qemu-user.
# Named as Debian and Raspberry Pi OS name the architecture.
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(target_triple arm-linux-gnueabihf)
set(qemu_names qemu-arm qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
