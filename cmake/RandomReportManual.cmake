# random_report_manual(TARGET PAGE): the program's manual, from its mdoc
# source PAGE, its footer naming the program and this version, in the
# build tree; TARGET's property RANDOM_REPORT_MANUAL names it.
function(random_report_manual target page)
  file(READ ${page} source)
  string(REGEX REPLACE "\n\\.Os\n" "\n.Os ${PROJECT_NAME} ${PROJECT_VERSION}\n" source "${source}")
  get_filename_component(name ${page} NAME)
  set(manual ${PROJECT_BINARY_DIR}/${name})
  file(CONFIGURE OUTPUT ${manual} CONTENT "${source}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  set_property(TARGET ${target} PROPERTY RANDOM_REPORT_MANUAL ${manual})
endfunction()
