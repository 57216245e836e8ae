# Cross-builds programs for 64-bit little-endian POWER Linux with Debian's
# GNU toolchain, and runs them under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(target_triple powerpc64le-linux-gnu)
set(qemu_names qemu-ppc64le qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
