# Runs PROG under TRGRUN on the "thumb2" core and compares its output with EXPECTED.
execute_process(COMMAND ${TRGRUN} -c thumb2 -n 50000000 ${PROG}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "trgrun exit status ${rc}\n${err}")
endif()
if(NOT err STREQUAL "")
    message(FATAL_ERROR "trgrun wrote to standard error:\n${err}")
endif()
if(NOT out STREQUAL want)
    message(FATAL_ERROR "output differs:\n--- got\n${out}--- expected\n${want}")
endif()
