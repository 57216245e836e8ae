# Makes a Wine prefix and waits until Wine has finished setting it up.
# cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINE_PREFIX=<dir> -DLOG=<file>
#       -P MakeWinePrefix.cmake
set(ENV{WINEPREFIX} "${WINE_PREFIX}")
set(ENV{WINEDEBUG} "-all")
execute_process(
  COMMAND "${WINE}" wineboot --init
  OUTPUT_FILE "${LOG}"
  ERROR_FILE "${LOG}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineboot failed (${result}); see ${LOG}")
endif()
execute_process(COMMAND "${WINESERVER}" -w)
