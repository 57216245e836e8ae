# This build's row of cmake/platforms.tsv, found by the GNU triplet of its
# compiler: platform_preset, platform_triplet, platform_oldest_cpus (a
# list, empty where no qemu-user runs the program), platform_runs_on,
# platform_machines (a list), platform_rpm_arch (empty where no RPM
# distribution ships for it), platform_oci_platform (its image's
# GOARCH[/variant], empty where there is none) and platform_debian_arch, Debian's name of
# the architecture, from dpkg-architecture (empty for Windows, or without
# dpkg-dev). A shipped Linux build for which the table has no row fails to
# configure: a new platform is a new row. This is the table's one reader
# in CMake; the build's manifest hands the row on.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/platforms.tsv)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE platform_triplet
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(platform_preset)
set(platform_oldest_cpus)
set(platform_runs_on)
set(platform_machines)
set(platform_rpm_arch)
set(platform_oci_platform)
set(platform_row FALSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/platforms.tsv platform_lines REGEX "^[^#]")
foreach(line IN LISTS platform_lines)
  string(REPLACE "\t" ";" columns "${line}")
  list(LENGTH columns count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "cmake/platforms.tsv: a row has ${count} columns, not the 7 of its header: ${line}")
  endif()
  list(GET columns 1 triplet)
  if(triplet STREQUAL platform_triplet)
    set(platform_row TRUE)
    list(GET columns 0 platform_preset)
    list(GET columns 2 cpus)
    list(GET columns 3 platform_runs_on)
    list(GET columns 4 machines)
    list(GET columns 5 rpm_arch)
    list(GET columns 6 oci_platform)
    if(NOT rpm_arch STREQUAL "-")
      set(platform_rpm_arch ${rpm_arch})
    endif()
    if(NOT oci_platform STREQUAL "-")
      set(platform_oci_platform ${oci_platform})
    endif()
    if(NOT cpus STREQUAL "-")
      string(REPLACE " " ";" platform_oldest_cpus "${cpus}")
    endif()
    string(REPLACE " " ";" platform_machines "${machines}")
  endif()
endforeach()
if(NOT platform_row AND RANDOM_REPORT_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "cmake/platforms.tsv has no row for ${platform_triplet}: add one (doc/building.md)")
endif()

find_program(DPKG_ARCHITECTURE_EXECUTABLE dpkg-architecture)
set(platform_debian_arch)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND DPKG_ARCHITECTURE_EXECUTABLE)
  execute_process(
    COMMAND ${DPKG_ARCHITECTURE_EXECUTABLE} -t ${platform_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE platform_debian_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
