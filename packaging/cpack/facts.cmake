# Included by the CPack hooks beside it: random_report_fact(NAME VARIABLE)
# sets VARIABLE to the fact NAME of the build being packed, as its
# configure step wrote it in release-facts.txt (CPACK_RANDOM_REPORT_FACTS).
function(random_report_fact name variable)
  file(STRINGS ${CPACK_RANDOM_REPORT_FACTS} line REGEX "^${name}=" LIMIT_COUNT 1)
  string(REGEX REPLACE "^${name}=" "" value "${line}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
