# Included by the CPack hooks beside it: random_report_manifest(VARIABLE
# MEMBER...) sets VARIABLE to the value at MEMBER... of the manifest of the
# build being packed, build-manifest.json (CPACK_RANDOM_REPORT_MANIFEST),
# which the build's generate step wrote; empty where there is none.
function(random_report_manifest variable)
  file(READ ${CPACK_RANDOM_REPORT_MANIFEST} manifest)
  string(JSON value ERROR_VARIABLE error GET "${manifest}" ${ARGN})
  if(error)
    set(value "")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
