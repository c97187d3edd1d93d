# Writes the first C block of the section "Windows hosts" of the Windows documentation to a file,
# as written there.
#
#   cmake -DDOC=docs/windows.md -DOUT=doc_host.c -P DocHost.cmake
file(STRINGS "${DOC}" lines)
set(section FALSE)
set(inside FALSE)
set(code "")
foreach(line IN LISTS lines)
    if(inside)
        if(line STREQUAL "```")
            break()
        endif()
        string(APPEND code "${line}\n")
    elseif(section AND line STREQUAL "```c")
        set(inside TRUE)
    elseif(line STREQUAL "## Windows hosts")
        set(section TRUE)
    endif()
endforeach()
if(code STREQUAL "")
    message(FATAL_ERROR "${DOC} holds no C block in its section \"Windows hosts\"")
endif()
file(WRITE "${OUT}" "${code}")
