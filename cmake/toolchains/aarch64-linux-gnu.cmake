# Cross-builds programs for 64-bit ARM Linux (Raspberry Pi OS, ARM servers)
# with Debian's GNU toolchain, and runs them under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(target_triple aarch64-linux-gnu)
set(qemu_names qemu-aarch64 qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
