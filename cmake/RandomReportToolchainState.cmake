# After an upgrade of its compiler, C or C++ libraries or binutils, the
# program is compiled and linked again, which Ninja would not see by
# itself: the new files keep the dates they had in their packages.
#
# Included, it defines random_report_rebuild_on_toolchain_change(TARGET...),
# which makes the targets' objects and links depend on a file that every
# build rewrites only when those versions changed. Run as a script, it is
# that step:
#
#   cmake -DDPKG_QUERY=... -DSTATE=... -P RandomReportToolchainState.cmake
if(CMAKE_SCRIPT_MODE_FILE)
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
  return()
endif()

find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
if(DPKG_QUERY_EXECUTABLE)
  set(state ${PROJECT_BINARY_DIR}/toolchain-state.txt)
  add_custom_target(
    toolchain-state ALL
    COMMAND ${CMAKE_COMMAND} -DDPKG_QUERY=${DPKG_QUERY_EXECUTABLE} -DSTATE=${state} -P ${CMAKE_CURRENT_LIST_FILE}
    BYPRODUCTS ${state})
  set_property(TARGET toolchain-state PROPERTY RANDOM_REPORT_STATE ${state})
endif()

function(random_report_rebuild_on_toolchain_change)
  if(NOT TARGET toolchain-state)
    return()
  endif()
  get_target_property(state toolchain-state RANDOM_REPORT_STATE)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    set_property(
      SOURCE ${sources}
      TARGET_DIRECTORY ${target}
      APPEND
      PROPERTY OBJECT_DEPENDS ${state})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${state})
    endif()
    add_dependencies(${target} toolchain-state)
  endforeach()
endfunction()
