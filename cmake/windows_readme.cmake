# Renders the manual as a Windows text file: plain ASCII without overstrike,
# lines ending in CR LF.
#
# usage: cmake -DMANDOC=... -DCOL=... -DPAGE=... -DOUTPUT=... -P windows_readme.cmake
execute_process(
  COMMAND ${MANDOC} -T ascii ${PAGE}
  COMMAND ${COL} -bx
  OUTPUT_VARIABLE text
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
