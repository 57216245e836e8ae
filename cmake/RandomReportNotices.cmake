# Link maps, and what the shipped programs are made of.
#
# random_report_link_map(TARGET) has the linker write TARGET's map beside
# it: the build records read it, since it names every library and start
# file linked in. Where Python and dpkg are here, the build then writes,
# beside the program, its components file, the libraries that the map
# shows linked in with their Debian packages, sources and licences
# (packaging/components.py), and from it the program's third-party notices
# (packaging/notices.py); the SBOMs of the release files are made from the
# same file. The target's properties RANDOM_REPORT_MAP,
# RANDOM_REPORT_COMPONENTS and RANDOM_REPORT_NOTICES name the three files
# (the last two empty where the build makes none).
#
# A sanitized build is for testing, never shipped: its runtimes are not
# the release's, and it makes no notices, nor offers to.
find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
set(random_report_make_notices OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND PYTHON3_EXECUTABLE AND DPKG_QUERY_EXECUTABLE
   AND NOT RANDOM_REPORT_SANITIZE)
  set(random_report_make_notices ON)
endif()
if(NOT RANDOM_REPORT_SANITIZE)
  add_feature_info(third-party-notices random_report_make_notices
                   "the notices and components of the libraries linked into the program (packages python3, dpkg)")
endif()

function(random_report_link_map target)
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_NOTICES "")
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_COMPONENTS "")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(map $<TARGET_FILE:${target}>.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_MAP ${map})
  if(NOT random_report_make_notices)
    return()
  endif()
  set(notices_name THIRD-PARTY-NOTICES)
  if(WIN32)
    set(notices_name THIRD-PARTY-NOTICES.txt)
  endif()
  get_target_property(program_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_NOTICES ${program_dir}/${notices_name})
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_COMPONENTS ${program_dir}/components.json)
  set_property(GLOBAL APPEND PROPERTY random_report_mapped ${target})
endfunction()

# random_report_notices(): the components and notices of every program
# given a map, made by one run of packaging/components.py, once they are
# all linked; made again when one is linked again, or what makes them
# changes.
function(random_report_notices)
  get_property(targets GLOBAL PROPERTY random_report_mapped)
  if(NOT targets)
    return()
  endif()
  set(arguments)
  set(outputs)
  if(WIN32)
    # For Windows: in ASCII, lines ending in CR LF.
    set(arguments --crlf)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(map ${target} RANDOM_REPORT_MAP)
    get_target_property(components ${target} RANDOM_REPORT_COMPONENTS)
    get_target_property(notices ${target} RANDOM_REPORT_NOTICES)
    list(APPEND arguments ${map} ${components} ${notices} $<TARGET_FILE_NAME:${target}>)
    list(APPEND outputs ${components} ${notices})
  endforeach()
  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${PYTHON3_EXECUTABLE} ${packaging}/components.py ${arguments}
    DEPENDS ${targets} ${packaging}/components.py ${packaging}/release_kit.py ${packaging}/upstreams.json ${packaging}/notices.py
    VERBATIM)
  add_custom_target(random-report-notices ALL DEPENDS ${outputs})
endfunction()
