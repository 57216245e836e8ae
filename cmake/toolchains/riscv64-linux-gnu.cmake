# Cross-builds programs for 64-bit RISC-V Linux (RV64GC) with Debian's GNU
# toolchain, and runs them under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(target_triple riscv64-linux-gnu)
set(qemu_names qemu-riscv64 qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
