# Writes a man page from a program's own --help text, so that the two never differ.
# cmake -DPROGRAM=path -DNAME=orlavex-cli -DSUMMARY="..." -DVERSION=0.1 -DOUTPUT=file -P ManPage.cmake
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
# roff: a backslash is \e; a line starting with . or ' would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(TIMESTAMP today "%Y-%m-%d" UTC)
file(WRITE ${OUTPUT}
".TH ${NAME} 1 \"${today}\" \"Orlavex ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}.fi
.SH FILES
.TP
.I Iso9141.log
every byte on the line, in the current folder
.TP
.I /usr/share/orlavex/examples/
an example definition file and ECU model files for the simulator
.SH SEE ALSO
orlavex(1), orlavex\\-cli(1), orlavex\\-ecusim(1)
.PP
/usr/share/doc/orlavex/adapters.md: which adapters work and how to find them.
")

# Installed man pages are compressed, as man-db and Debian's policy expect.
execute_process(COMMAND gzip -9nf ${OUTPUT} RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed: ${gzip_status}")
endif()
