# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE): makes the archives
# reproducible, the same bytes from every build of one commit.
#
# Every file in them is dated at SOURCE_DATE_EPOCH: the one set in the
# environment, else the time of the commit the sources are of
# (source-commit.cmake), else, for sources that are neither a checkout nor
# a source tarball, the time CMakeLists.txt was last changed.
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../source-commit.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  random_report_manifest(source_dir source_dir)
  random_report_source_commit(${source_dir} commit commit_time)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    file(TIMESTAMP ${source_dir}/CMakeLists.txt source_time "%s" UTC)
    message(STATUS "Neither a git checkout nor a source release: the archive's files are dated ${source_time}, when CMakeLists.txt changed")
    set(ENV{SOURCE_DATE_EPOCH} ${source_time})
  endif()
endif()
# A zip file keeps local times: take them in UTC wherever it is packed.
set(ENV{TZ} UTC0)
