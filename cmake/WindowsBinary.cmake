# Windows binaries as they ship. vorlin_windows_binary(TARGET FILE-NAME DESCRIPTION
# [DEBUG_INFO_FROM LIBRARY...]) gives TARGET
# - a VERSIONINFO resource (cmake/version.rc.in): the project's version, product Vorlin, the
#   file's name and DESCRIPTION;
# - debug information (-g, for the static LIBRARYs linked into it too) that a post-build step moves
#   into FILE-NAME.debug beside it (objcopy --only-keep-debug), leaving the binary stripped with a
#   .gnu_debuglink naming that file, where gdb looks for it. The build tree's binary is the
#   stripped one, as installed; the .debug file belongs to the install component "debug".
enable_language(RC)

function(vorlin_windows_binary target fileName description)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEBUG_INFO_FROM")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(VORLIN_RC_FILETYPE VFT_DLL)
    else()
        set(VORLIN_RC_FILETYPE VFT_APP)
    endif()
    set(VORLIN_RC_FILENAME "${fileName}")
    set(VORLIN_RC_DESCRIPTION "${description}")
    get_filename_component(VORLIN_RC_INTERNAL_NAME "${fileName}" NAME_WE)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")

    foreach(library ${target} ${arg_DEBUG_INFO_FROM})
        target_compile_options(${library} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-g>)
    endforeach()
    if(NOT CMAKE_OBJCOPY)
        find_program(CMAKE_OBJCOPY NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objcopy objcopy
                     REQUIRED)
    endif()
    set(binary "$<TARGET_FILE:${target}>")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${binary}" "${binary}.debug"
        COMMAND "${CMAKE_OBJCOPY}" --strip-unneeded "--add-gnu-debuglink=${binary}.debug"
                "${binary}"
        COMMENT "Debug information of ${fileName} into ${fileName}.debug"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${binary}.debug")
    install(FILES "${binary}.debug" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT debug)
endfunction()
