# Run by cpack between staging the files and packing them.
#
# Gives every staged directory mode 755, which the umask would otherwise
# decide, so that the archives are the same whatever umask they were made
# under. Files have their modes from the install rules already.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                 WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Signs the staged Windows exe, stripped as it ships, before it is packed:
# with the code-signing settings, packaging/authenticode.sh signs it and
# writes its signature alone beside the zip, as the manifest names it;
# with RANDOM_REPORT_CODESIGN_SIGNATURE, the published signature of a
# release, it attaches that instead, so that a rebuild of the release's
# sources packs the release's zip.
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
random_report_manifest(system platform system)
if(NOT system STREQUAL "Windows")
  return()
endif()
# An unsigned pack leaves no signature of an earlier one.
set(signature ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe.sig)
file(REMOVE ${signature})
set(signature_given "$ENV{RANDOM_REPORT_CODESIGN_SIGNATURE}")
if(NOT signature_given AND "$ENV{RANDOM_REPORT_CODESIGN_CERT}$ENV{RANDOM_REPORT_CODESIGN_KEY}" STREQUAL "")
  return()
endif()
random_report_manifest(bash tools bash)
file(GLOB_RECURSE exe "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/random-report.exe")
list(LENGTH exe exes)
if(NOT exes EQUAL 1)
  message(FATAL_ERROR "${CPACK_TEMPORARY_INSTALL_DIRECTORY} holds ${exes} random-report.exe, not one")
endif()
if(signature_given)
  execute_process(COMMAND ${bash} ${CMAKE_CURRENT_LIST_DIR}/../authenticode.sh attach ${exe} ${signature_given}
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND ${bash} ${CMAKE_CURRENT_LIST_DIR}/../authenticode.sh sign ${exe} ${signature}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
