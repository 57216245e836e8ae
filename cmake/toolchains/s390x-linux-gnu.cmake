# Cross-builds programs for 64-bit IBM Z Linux, which is big-endian, with
# Debian's GNU toolchain, and runs them under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(target_triple s390x-linux-gnu)
set(qemu_names qemu-s390x qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
