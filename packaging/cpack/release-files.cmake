# Run by cpack once it has packed, before it copies the archives to the
# package directory and writes their checksums (CPACK_POST_BUILD_SCRIPTS):
# hands the archives it made, the commit the sources are of, the folder it
# staged their files in, and the package directory to
# packaging/release-files.py, which packs them again
# in a fixed form, and makes the Debian package, the SBOMs and the build
# records in that directory, as the build's manifest lists them. Where it
# lists none of these, the archives stay as cpack made them, as the
# configure step's summary said; where it does, and the build's Python is
# gone, the pack fails, naming each file it cannot make.
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
random_report_manifest(python3 tools python3)
# The files made with Python.
random_report_manifest(files files)
string(JSON count LENGTH "${files}")
set(needing)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON tools GET "${files}" ${index} tools)
    if(tools MATCHES "\"python3\"")
      string(JSON name GET "${files}" ${index} name)
      list(APPEND needing ${name})
    endif()
  endforeach()
endif()
if(NOT needing)
  return()
endif()
if(NOT python3 OR NOT EXISTS "${python3}")
  list(JOIN needing ", " needing)
  message(FATAL_ERROR "random-report: cannot make ${needing}: the build's python3 (${python3}) is not there; "
                      "install it (package python3) and configure again, or configure again without it")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../source-commit.cmake)
random_report_manifest(source_dir source_dir)
random_report_source_commit(${source_dir} commit commit_time)
execute_process(COMMAND ${python3} ${CMAKE_CURRENT_LIST_DIR}/../release-files.py ${CPACK_RANDOM_REPORT_MANIFEST}
                        "${commit}" ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_DIRECTORY} ${CPACK_PACKAGE_FILES}
                COMMAND_ERROR_IS_FATAL ANY)
