# Read by cpack as it packs: makes the archives reproducible, the same bytes
# from every build of one commit.
#
# Every file in them is dated at SOURCE_DATE_EPOCH: the one set in the
# environment, else the time of the last commit, from git or, in a source
# tarball, from cmake/source-commit.txt, else, for sources that are neither,
# the time CMakeLists.txt was last changed.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # The sources' own checkout only, not one that merely holds them.
  execute_process(
    COMMAND git rev-parse --show-toplevel
    WORKING_DIRECTORY ${CPACK_RANDOM_REPORT_SOURCE_DIR}
    OUTPUT_VARIABLE checkout
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  set(commit_time)
  file(REAL_PATH "${CPACK_RANDOM_REPORT_SOURCE_DIR}" source_dir)
  if(checkout)
    file(REAL_PATH "${checkout}" checkout)
  endif()
  if(checkout STREQUAL source_dir)
    execute_process(
      COMMAND git log -1 --format=%ct
      WORKING_DIRECTORY ${CPACK_RANDOM_REPORT_SOURCE_DIR}
      OUTPUT_VARIABLE commit_time
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  # A source tarball made with git archive carries the commit's time.
  if(NOT commit_time MATCHES "^[0-9]+$" AND EXISTS ${CPACK_RANDOM_REPORT_SOURCE_DIR}/cmake/source-commit.txt)
    file(STRINGS ${CPACK_RANDOM_REPORT_SOURCE_DIR}/cmake/source-commit.txt source_commit LIMIT_COUNT 1)
    if(source_commit MATCHES "^[0-9a-f]+ ([0-9]+)$")
      set(commit_time ${CMAKE_MATCH_1})
    endif()
  endif()
  if(commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    file(TIMESTAMP ${CPACK_RANDOM_REPORT_SOURCE_DIR}/CMakeLists.txt source_time "%s" UTC)
    message(STATUS "Neither a git checkout nor a source release: the archive's files are dated ${source_time}, when CMakeLists.txt changed")
    set(ENV{SOURCE_DATE_EPOCH} ${source_time})
  endif()
endif()
# A zip file keeps local times: take them in UTC wherever it is packed.
set(ENV{TZ} UTC0)
