# What a Windows program carries, and the texts beside it.
#
# random_report_windows_resources(TARGET): its version information and
# manifest, from this project's version and description and the LICENSE's
# copyright line.
#
# random_report_windows_texts(VARIABLE FILE...): each FILE as a Windows
# text, NAME.txt with CR LF line ends, in the build tree; VARIABLE lists
# them. A README.md is not copied: the README.txt beside a program is its
# manual, rendered as plain text where mandoc and col are here.
#
# Run as a script, it renders that README.txt:
#
#   cmake -DMANDOC=... -DCOL=... -DPAGE=... -DOUTPUT=... -P RandomReportWindows.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(
    COMMAND ${MANDOC} -T ascii ${PAGE}
    COMMAND ${COL} -bx
    OUTPUT_VARIABLE text
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUTPUT} "${text}")
  return()
endif()

if(NOT WIN32)
  return()
endif()
enable_language(RC)
find_program(MANDOC_EXECUTABLE mandoc)
find_program(COL_EXECUTABLE col)
add_feature_info(README.txt "MANDOC_EXECUTABLE;COL_EXECUTABLE"
                 "the manual as text beside the exe (mandoc and col: packages mandoc, bsdextrautils)")

function(random_report_windows_resources target)
  set(file_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  string(REPLACE . , rc_version ${file_version})
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
  set(manifest ${PROJECT_BINARY_DIR}/${target}.exe.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/${target}.exe.manifest.in ${manifest} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/${target}.rc.in ${PROJECT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/${target}.rc)
  if(MSVC)
    # The manifest is in the resources already.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()

function(random_report_windows_texts variable)
  set(texts)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME_WE)
    if(name STREQUAL "README")
      if(MANDOC_EXECUTABLE AND COL_EXECUTABLE)
        get_target_property(page random-report RANDOM_REPORT_MANUAL)
        set(text ${PROJECT_BINARY_DIR}/README.txt)
        add_custom_command(
          OUTPUT ${text}
          COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC_EXECUTABLE} -DCOL=${COL_EXECUTABLE} -DPAGE=${page}
                  -DOUTPUT=${text} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
          DEPENDS ${page} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
          COMMENT "Rendering the manual as README.txt")
        add_custom_target(windows-readme ALL DEPENDS ${text})
        list(APPEND texts ${text})
      endif()
    else()
      set(text ${PROJECT_BINARY_DIR}/${name}.txt)
      configure_file(${PROJECT_SOURCE_DIR}/${file} ${text} @ONLY NEWLINE_STYLE CRLF)
      list(APPEND texts ${text})
    endif()
  endforeach()
  set(${variable} ${texts} PARENT_SCOPE)
endfunction()
