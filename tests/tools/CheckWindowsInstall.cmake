# Installs the Windows build into a fresh PREFIX and checks the package: the DLL and its player,
# the header, the import libraries (mingw-w64's and Microsoft's) and .def file, and the CMake
# package files. ARCH is x86 or x64.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file
        "${BINDIR}/Vorlin.dll"
        "${BINDIR}/vorlin-play.exe"
        "${INCLUDEDIR}/vorlin.h"
        "${LIBDIR}/Vorlin.dll.a"
        "${LIBDIR}/Vorlin.lib"
        "${LIBDIR}/Vorlin.def"
        "${LIBDIR}/libvesk_graphics.a"
        "${LIBDIR}/cmake/Vorlin/VorlinConfig.cmake"
        "${LIBDIR}/cmake/Vorlin/VorlinConfigVersion.cmake"
        "${LIBDIR}/cmake/Vorlin/VorlinTargets.cmake")
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "the install lacks ${file}")
    endif()
endforeach()
file(READ "${PREFIX}/${LIBDIR}/Vorlin.def" def)
# The .def names the functions as hosts link them, with their ordinals: on x86 the decorated
# stdcall names, as an import library for __stdcall hosts needs them; on x64 the plain names.
if(ARCH STREQUAL "x64")
    set(exports "IsGif @1" "OpenVorlin @2" "CloseVorlin @3")
else()
    set(exports "IsGif@4 @1" "OpenVorlin@24 @2" "CloseVorlin@0 @3")
endif()
foreach(export ${exports})
    if(NOT def MATCHES "\n[ \t]*${export}")
        message(FATAL_ERROR "Vorlin.def does not list ${export}:\n${def}")
    endif()
endforeach()
if(EXISTS "${PREFIX}/${BINDIR}/vorlin-frames.exe")
    message(FATAL_ERROR "the Windows install holds vorlin-frames, a Linux tool")
endif()
