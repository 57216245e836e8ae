# Run by cpack once it has packed, before it copies the archives to the
# package directory and writes their checksums (CPACK_POST_BUILD_SCRIPTS):
# hands the archives it made, the folder it staged their files in, and the
# package directory to packaging/release-files.sh, which packs them again
# in a fixed form, and makes the Debian package and the build records in
# that directory. Without bash, the archives stay as cpack made them; the
# configure step's summary said so.
include(${CMAKE_CURRENT_LIST_DIR}/facts.cmake)
random_report_fact(bash bash)
if(NOT bash)
  return()
endif()
execute_process(COMMAND ${bash} ${CMAKE_CURRENT_LIST_DIR}/../release-files.sh ${CPACK_RANDOM_REPORT_FACTS}
                        ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_DIRECTORY}
                        ${CPACK_PACKAGE_FILES} COMMAND_ERROR_IS_FATAL ANY)
