# The Windows host of Vorlin.dll, run under Wine like every Windows test program. Included from
# tests/library/CMakeLists.txt in the Windows build.
add_executable(vorlin_win_host "${CMAKE_CURRENT_LIST_DIR}/host.c")
target_link_libraries(vorlin_win_host PRIVATE gdi32 psapi version)
# For the host API's structs and constants; its functions are resolved with GetProcAddress.
target_include_directories(vorlin_win_host PRIVATE "${PROJECT_SOURCE_DIR}/include")
target_compile_definitions(vorlin_win_host PRIVATE VORLIN_VERSION="${PROJECT_VERSION}")
add_dependencies(vorlin_win_host vorlin vorlin-play)

# Paths relative to the working directory: Wine maps it to a drive, and so the host's paths.
file(RELATIVE_PATH VORLIN_DLL_FROM_HERE "${CMAKE_CURRENT_BINARY_DIR}"
     "${PROJECT_BINARY_DIR}/library/Vorlin.dll")
set(VORLIN_WIN_HOST_CASES exports isgif plays placed streamed close refusals freelibrary-playing
    exit-playing race file-limit views view-redraw openvorlin-redraw utf8-paths)
if(VORLIN_DLL_ARCH STREQUAL "x86")
    # Address-space pressure: a 32-bit host has 2 GB to share, a 64-bit one more than can be
    # reserved away.
    list(APPEND VORLIN_WIN_HOST_CASES pressure)
endif()
foreach(case ${VORLIN_WIN_HOST_CASES})
    add_test(NAME library_win_${case}
             COMMAND vorlin_win_host "${VORLIN_DLL_FROM_HERE}" fixtures ${case}
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(library_win_${case} PROPERTIES FIXTURES_REQUIRED vorlin_gifs TIMEOUT 120)
endforeach()

# OpenVorlin/CloseVorlin cycles over good and damaged files and tiny to large rectangles.
set(VORLIN_STRESS_CYCLES 1000 CACHE STRING "OpenVorlin/CloseVorlin cycles of the stress test")
add_test(NAME library_win_stress
         COMMAND vorlin_win_host "${VORLIN_DLL_FROM_HERE}" fixtures stress ${VORLIN_STRESS_CYCLES}
         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(library_win_stress PROPERTIES FIXTURES_REQUIRED vorlin_gifs TIMEOUT 600)

# The resources of the DLL and the player, read back with the version API and the loader.
add_test(NAME library_win_resources
         COMMAND vorlin_win_host "${VORLIN_DLL_FROM_HERE}" fixtures resources
                 "$<TARGET_FILE:vorlin-play>"
         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(library_win_resources PROPERTIES TIMEOUT 120)

# The DLL's tables: exports by undecorated name at ordinals 1 to 3, imports of system DLLs only.
add_test(NAME library_win_dll_tables
         COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DDLL=$<TARGET_FILE:vorlin>"
                 "-DPLAYER=$<TARGET_FILE:vorlin-play>"
                 -P "${CMAKE_CURRENT_LIST_DIR}/CheckDll.cmake")
set_tests_properties(library_win_dll_tables PROPERTIES TIMEOUT 60)

set(VORLIN_TEST_PREFIX "${CMAKE_CURRENT_BINARY_DIR}/prefix")
add_test(NAME library_install
         COMMAND "${CMAKE_COMMAND}" "-DBUILD=${PROJECT_BINARY_DIR}" "-DPREFIX=${VORLIN_TEST_PREFIX}"
                 -P "${CMAKE_CURRENT_LIST_DIR}/../Install.cmake")
set_tests_properties(library_install PROPERTIES FIXTURES_SETUP vorlin_installed TIMEOUT 120)
add_test(NAME library_installed_layout
         COMMAND "${CMAKE_COMMAND}" "-DFILE=${VORLIN_TEST_PREFIX}/${CMAKE_INSTALL_BINDIR}/Vorlin.dll"
                 -P "${CMAKE_CURRENT_LIST_DIR}/CheckInstall.cmake")
set_tests_properties(library_installed_layout PROPERTIES FIXTURES_REQUIRED vorlin_installed
                                                         TIMEOUT 60)

# The window host of the Windows documentation (the first C block of its section "Windows
# hosts", which the zip carries as README-Windows.txt), built as written, beside a copy of the DLL.
set(VORLIN_DOC_HOST_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/doc-host/doc_host.c")
add_custom_command(OUTPUT "${VORLIN_DOC_HOST_SOURCE}"
    COMMAND "${CMAKE_COMMAND}" "-DDOC=${PROJECT_SOURCE_DIR}/docs/windows.md"
            "-DOUT=${VORLIN_DOC_HOST_SOURCE}" -P "${CMAKE_CURRENT_LIST_DIR}/DocHost.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/windows.md" "${CMAKE_CURRENT_LIST_DIR}/DocHost.cmake"
    COMMENT "Taking the window host out of docs/windows.md"
    VERBATIM)
add_executable(vorlin_doc_host "${VORLIN_DOC_HOST_SOURCE}")
target_link_libraries(vorlin_doc_host PRIVATE vorlin gdi32 shell32)
set_target_properties(vorlin_doc_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                 "${CMAKE_CURRENT_BINARY_DIR}/doc-host")
add_custom_command(TARGET vorlin_doc_host POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vorlin>"
            "$<TARGET_FILE_DIR:vorlin_doc_host>"
    VERBATIM)

# Real windows under Wine on an X server: each test runs with-xvfb.sh, which gives it an Xvfb and
# a Wine prefix of its own (made on its first run), so these run beside the headless tests.
add_executable(vorlin_window_test "${CMAKE_CURRENT_LIST_DIR}/window_test.cpp")
target_link_libraries(vorlin_window_test PRIVATE vorlin_test_support gdi32 user32)
add_dependencies(vorlin_window_test vorlin vorlin-play vorlin_doc_host)
set(VORLIN_WINDOW_CASES plays busy player player-refuses player-dialog player-restore views
    host-restore)
foreach(case ${VORLIN_WINDOW_CASES})
    set(program "$<TARGET_FILE:vorlin-play>")
    if(case STREQUAL "host-restore")
        set(program "$<TARGET_FILE:vorlin_doc_host>")
    endif()
    add_test(NAME library_win_window_${case}
             COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh"
                     "${CMAKE_CURRENT_BINARY_DIR}/wine-x11/${case}"
                     "$<TARGET_FILE:vorlin_window_test>" "${VORLIN_DLL_FROM_HERE}" fixtures
                     ${case} "${program}"
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(library_win_window_${case} PROPERTIES
        FIXTURES_REQUIRED vorlin_gifs TIMEOUT 600)
endforeach()

# A host built with Microsoft's conventions (clang's *-pc-windows-msvc target, lld-link, no C
# runtime) against Vorlin.lib, played under Wine. Needs Debian's clang, lld and llvm.
find_program(VORLIN_MSVC_CLANG NAMES clang clang-14)
find_program(VORLIN_LLD_LINK NAMES lld-link lld-link-14)
if(VORLIN_MSVC_CLANG AND VORLIN_LLD_LINK AND VORLIN_LLVM_DLLTOOL)
    add_test(NAME library_win_msvc_link
             COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/msvc/msvc_link_test.sh"
                     "${VORLIN_MSVC_CLANG}" "${VORLIN_LLD_LINK}" "${VORLIN_LLVM_DLLTOOL}"
                     ${VORLIN_DLL_ARCH} "$<TARGET_FILE:vorlin>" "${PROJECT_SOURCE_DIR}/include"
                     "${CMAKE_CURRENT_BINARY_DIR}/msvc-work" "${PROJECT_BINARY_DIR}/wine-run.sh"
                     "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(library_win_msvc_link PROPERTIES FIXTURES_REQUIRED vorlin_gifs
                                                          TIMEOUT 120)
else()
    message(STATUS "clang or lld-link not found: the test against Vorlin.lib is not built")
endif()
