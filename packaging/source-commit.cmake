# The commit the sources are of, and its time: the sources' own git
# checkout's HEAD, not that of a checkout that merely holds them; else, in
# a source tarball, the commit that git archive wrote into
# source-commit.txt beside this file.
#
# Included, it defines random_report_source_commit(SOURCE_DIR COMMIT TIME),
# which sets COMMIT to the commit's id, with " (with uncommitted changes)"
# where the checkout has them, or to "unknown", and TIME to its time in
# seconds since the epoch, or to "" where it is not known. Run as a script,
# it prints the two, a line each:
#
#   cmake -DSOURCE_DIR=... -P source-commit.cmake
function(random_report_source_commit source_dir commit_variable time_variable)
  set(commit unknown)
  set(time "")
  execute_process(
    COMMAND git rev-parse --show-toplevel
    WORKING_DIRECTORY ${source_dir}
    OUTPUT_VARIABLE checkout
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${source_dir}" source_dir)
  if(checkout)
    file(REAL_PATH "${checkout}" checkout)
  endif()
  if(checkout STREQUAL source_dir)
    execute_process(
      COMMAND git log -1 --format=%H%n%ct
      WORKING_DIRECTORY ${source_dir}
      OUTPUT_VARIABLE head
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head MATCHES "^([0-9a-f]+)\n([0-9]+)$")
      set(commit ${CMAKE_MATCH_1})
      set(time ${CMAKE_MATCH_2})
      execute_process(
        COMMAND git status --porcelain --untracked-files=no
        WORKING_DIRECTORY ${source_dir}
        OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes)
        string(APPEND commit " (with uncommitted changes)")
      endif()
    endif()
  endif()
  set(recorded ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/source-commit.txt)
  if(commit STREQUAL "unknown" AND EXISTS ${recorded})
    file(STRINGS ${recorded} line LIMIT_COUNT 1)
    if(line MATCHES "^([0-9a-f][0-9a-f]+) ([0-9]+)$")
      set(commit ${CMAKE_MATCH_1})
      set(time ${CMAKE_MATCH_2})
    endif()
  endif()
  set(${commit_variable} "${commit}" PARENT_SCOPE)
  set(${time_variable} "${time}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  random_report_source_commit("${SOURCE_DIR}" commit time)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${commit}\n${time}")
endif()
