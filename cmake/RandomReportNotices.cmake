# Link maps and third-party notices of the shipped programs.
#
# random_report_link_map(TARGET) has the linker write TARGET's map beside
# it: the build records and the notices read it, since it names every
# library and start file linked in. Where bash and dpkg are here, the
# build then writes, beside the program, the notices of the libraries the
# map shows linked in (packaging/third-party-notices.sh). The target's
# properties RANDOM_REPORT_MAP and RANDOM_REPORT_NOTICES name the two files
# (the second empty where the build makes none).
find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
set(random_report_make_notices OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND BASH_EXECUTABLE AND DPKG_QUERY_EXECUTABLE)
  set(random_report_make_notices ON)
endif()
add_feature_info(third-party-notices random_report_make_notices
                 "the notices of the libraries linked into the program, from dpkg (package dpkg)")

function(random_report_link_map target)
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_NOTICES "")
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
  set(notices_option)
  if(WIN32)
    set(notices_name THIRD-PARTY-NOTICES.txt)
    set(notices_option --crlf)
  endif()
  get_target_property(program_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  set(notices ${program_dir}/${notices_name})
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${BASH_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/third-party-notices.sh ${map} ${notices}
            $<TARGET_FILE_NAME:${target}> ${notices_option}
    BYPRODUCTS ${notices}
    VERBATIM)
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_NOTICES ${notices})
endfunction()
