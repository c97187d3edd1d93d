# Checks the tables of the DLL at DLL with OBJDUMP -p: exactly IsGif, OpenVorlin and CloseVorlin
# exported at ordinals 1, 2 and 3 and the vorlin_* functions of the host API at their fixed
# ordinals from 4 on, by undecorated name, and only Windows system DLLs imported. Then that the
# DLL and the player at PLAYER are stripped, each with a .gnu_debuglink to its NAME.debug beside
# it, which holds the debug information.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE tables RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The name table lists "[index] name", index into the address table; ordinal = base + index.
if(NOT tables MATCHES "Ordinal Base[ \t]+1\n")
    message(FATAL_ERROR "want ordinal base 1 in\n${tables}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" nameTable "${tables}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" lines "${nameTable}")
set(exports)
foreach(line ${lines})
    if(line MATCHES "^\\[ *([0-9]+)\\] (.+)$")
        math(EXPR ordinal "${CMAKE_MATCH_1} + 1")
        list(APPEND exports "${ordinal}=${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT exports)
set(want "1=IsGif" "2=OpenVorlin" "3=CloseVorlin" "4=vorlin_probe_file"
    "5=vorlin_probe_memory" "6=vorlin_status_text" "7=vorlin_view_open"
    "8=vorlin_view_pause" "9=vorlin_view_resume" "10=vorlin_view_seek" "11=vorlin_view_redraw"
    "12=vorlin_view_set_area" "13=vorlin_view_state" "14=vorlin_view_close"
    "15=vorlin_decoder_open"
    "16=vorlin_decoder_info" "17=vorlin_decoder_next" "18=vorlin_decoder_rewind"
    "19=vorlin_decoder_close")
list(SORT want)
if(NOT exports STREQUAL want)
    message(FATAL_ERROR "exports: have '${exports}', want '${want}'\n${tables}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" names "${tables}")
set(allowed kernel32.dll gdi32.dll user32.dll msvcrt.dll advapi32.dll ntdll.dll winmm.dll)
foreach(name ${names})
    string(REGEX REPLACE "^DLL Name: " "" dll "${name}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "imports ${dll}, not a Windows system DLL")
    endif()
endforeach()
if(NOT names)
    message(FATAL_ERROR "no import table found in\n${tables}")
endif()

foreach(binary "${DLL}" "${PLAYER}")
    execute_process(COMMAND "${OBJDUMP}" -h "${binary}" OUTPUT_VARIABLE sections
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -h ${binary} failed")
    endif()
    if(sections MATCHES "\\.debug_")
        message(FATAL_ERROR "${binary} holds debug sections:\n${sections}")
    endif()
    if(NOT sections MATCHES "\\.gnu_debuglink")
        message(FATAL_ERROR "${binary} has no .gnu_debuglink:\n${sections}")
    endif()
    execute_process(COMMAND "${OBJDUMP}" -h "${binary}.debug" OUTPUT_VARIABLE sections
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT sections MATCHES "\\.debug_info" OR
       NOT sections MATCHES "\\.debug_line")
        message(FATAL_ERROR "${binary}.debug lacks the debug information:\n${sections}")
    endif()
endforeach()
