# Checks that the shared library at LIBRARY exports exactly IsGif, OpenVorlin and CloseVorlin (in
# the version node VORLIN_1.0) and the vorlin_* functions of the host API (in VORLIN_1.1), and
# carries the SONAME libvorlin.so.1. Run with cmake -P.
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line ${lines})
    # "address type name[@version]"; the version node itself shows as an absolute symbol.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)(@+([A-Z0-9_.]+))?")
        if(NOT CMAKE_MATCH_1 STREQUAL "A")
            list(APPEND exported "${CMAKE_MATCH_2}@${CMAKE_MATCH_4}")
        endif()
    endif()
endforeach()
list(SORT exported)
set(want CloseVorlin@VORLIN_1.0 IsGif@VORLIN_1.0 OpenVorlin@VORLIN_1.0
    vorlin_decoder_close@VORLIN_1.1 vorlin_decoder_info@VORLIN_1.1
    vorlin_decoder_next@VORLIN_1.1 vorlin_decoder_open@VORLIN_1.1
    vorlin_decoder_rewind@VORLIN_1.1 vorlin_probe_file@VORLIN_1.1
    vorlin_probe_memory@VORLIN_1.1 vorlin_status_text@VORLIN_1.1
    vorlin_view_close@VORLIN_1.1 vorlin_view_open@VORLIN_1.1 vorlin_view_pause@VORLIN_1.1
    vorlin_view_redraw@VORLIN_1.1 vorlin_view_resume@VORLIN_1.1 vorlin_view_seek@VORLIN_1.1
    vorlin_view_set_area@VORLIN_1.1 vorlin_view_state@VORLIN_1.1)
list(SORT want)
if(NOT exported STREQUAL want)
    message(FATAL_ERROR "exported symbols: have '${exported}', want '${want}'")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libvorlin\\.so\\.1\\]")
    message(FATAL_ERROR "SONAME: want libvorlin.so.1 in\n${dynamic}")
endif()
# Bound at load time (see library/CMakeLists.txt), and nothing marks it as never unloaded.
if(NOT dynamic MATCHES "BIND_NOW|FLAGS_1[^\n]*NOW")
    message(FATAL_ERROR "want immediate binding (-z now) in\n${dynamic}")
endif()
if(dynamic MATCHES "NODELETE")
    message(FATAL_ERROR "the library is marked NODELETE:\n${dynamic}")
endif()
execute_process(COMMAND "${READELF}" -W --dyn-syms "${LIBRARY}" OUTPUT_VARIABLE dynsyms)
if(dynsyms MATCHES "UNIQUE")
    message(FATAL_ERROR "unique symbols keep the library loaded:\n${dynsyms}")
endif()
