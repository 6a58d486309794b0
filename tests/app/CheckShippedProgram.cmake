# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DNM=<nm> -DPROGRAM=<file> -P CheckShippedProgram.cmake
# Fails when the shipped program holds code of the virtual device host or of the simulated
# display: those are for the demo, the tests and the benchmarks only.
execute_process(COMMAND ${NM} -C ${PROGRAM}
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PROGRAM}: ${errors}")
endif()
# A stripped program would pass for want of symbols.
if(NOT symbols MATCHES "MainWindow::")
    message(FATAL_ERROR "${PROGRAM} has no symbols to check")
endif()
string(REGEX MATCHALL "[^\n]*(CVirtual|CSim)[A-Za-z]*::[^\n]*" found "${symbols}")
if(found)
    list(LENGTH found count)
    list(SUBLIST found 0 5 some)
    string(REPLACE ";" "\n" some "${some}")
    message(FATAL_ERROR "${PROGRAM} holds ${count} symbols of the virtual host or the simulator, e.g.\n${some}")
endif()
