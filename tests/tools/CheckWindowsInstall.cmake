# Installs the Windows build into a fresh PREFIX and checks the package: the DLL, its import
# library and .def file, and the CMake package files.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file
        "${BINDIR}/Vorlin.dll"
        "${LIBDIR}/Vorlin.dll.a"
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
foreach(export "IsGif" "OpenVorlin" "CloseVorlin")
    if(NOT def MATCHES "${export}")
        message(FATAL_ERROR "Vorlin.def does not list ${export}")
    endif()
endforeach()
if(EXISTS "${PREFIX}/bin/vorlin-play.exe" OR EXISTS "${PREFIX}/bin/vorlin-frames.exe")
    message(FATAL_ERROR "the Windows install holds the Linux tools")
endif()
