# Cross-builds programs for 32-bit ARM Linux with soft float, ARMv5TE and
# later (Raspberry Pi 1 and Zero, every 32-bit ARM Linux), with Debian's
# GNU toolchain, and runs them under qemu-user.
# Named as Debian names the architecture.
set(CMAKE_SYSTEM_PROCESSOR armel)
set(target_triple arm-linux-gnueabi)
set(qemu_names qemu-arm qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
