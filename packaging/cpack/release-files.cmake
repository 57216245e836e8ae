# Run by cpack once it has packed, before it copies the archives to the
# package directory and writes their checksums (CPACK_POST_BUILD_SCRIPTS):
# hands the archives it made, the folder it staged their files in, and the
# package directory to packaging/release-files.py, which packs them again
# in a fixed form, and makes the Debian package, the SBOMs and the build
# records in that directory, as the build's manifest lists them. Without
# Python, the archives stay as cpack made them; the configure step's
# summary said so.
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
random_report_manifest(python3 tools python3)
if(NOT python3)
  return()
endif()
execute_process(COMMAND ${python3} ${CMAKE_CURRENT_LIST_DIR}/../release-files.py ${CPACK_RANDOM_REPORT_MANIFEST}
                        ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_DIRECTORY} ${CPACK_PACKAGE_FILES}
                COMMAND_ERROR_IS_FATAL ANY)
