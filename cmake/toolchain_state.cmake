# Run at every build: writes the versions of the installed compilers, C and
# C++ libraries and binutils to STATE, and changes the file only when they
# changed. The program depends on it, so that an upgrade of its toolchain
# compiles and links it again, which Ninja would not see by itself: the new
# files keep the dates they had in their packages.
#
# usage: cmake -DDPKG_QUERY=... -DSTATE=... -P toolchain_state.cmake
execute_process(
  COMMAND ${DPKG_QUERY} -W "-f=\${Package}:\${Architecture} \${Version}\n" "g++*" "gcc*" "cpp*" "clang*" "llvm*"
          "binutils*" "libc6*" "libc-dev*" "libstdc++*" "libgcc*" "linux-libc-dev*" "mingw-w64*"
  OUTPUT_VARIABLE state
  ERROR_QUIET)
if(EXISTS ${STATE})
  file(READ ${STATE} recorded)
  if(recorded STREQUAL state)
    return()
  endif()
  message(NOTICE "random-report: the toolchain changed since the last build: building the program again")
endif()
file(WRITE ${STATE} "${state}")
