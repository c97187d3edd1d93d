# The install package of the library: a CMake package (find_package(Vorlin) gives Vorlin::vorlin
# and Vorlin::vesk_graphics) and, for Linux, a pkg-config file. The targets themselves are
# installed, into the export set VorlinTargets, where they are defined. All of it belongs to the
# install component "development", with the headers and the static library.
include(CMakePackageConfigHelpers)

set(VORLIN_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vorlin")

install(EXPORT VorlinTargets
        NAMESPACE Vorlin::
        FILE VorlinTargets.cmake
        DESTINATION "${VORLIN_CMAKE_INSTALL_DIR}"
        COMPONENT development)

# The static C++ library links the platform's thread library on Linux.
if(WIN32)
    set(VORLIN_CONFIG_NEEDS_THREADS OFF)
else()
    set(VORLIN_CONFIG_NEEDS_THREADS ON)
endif()
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/VorlinConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/VorlinConfig.cmake"
    INSTALL_DESTINATION "${VORLIN_CMAKE_INSTALL_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/VorlinConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/VorlinConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/VorlinConfigVersion.cmake"
        DESTINATION "${VORLIN_CMAKE_INSTALL_DIR}"
        COMPONENT development)

if(WIN32)
    # The export list of Vorlin.dll as hosts declare it (decorated stdcall names, ordinals), for
    # hosts that make an import library with their own tools (MSVC's lib /def).
    install(FILES "${VORLIN_IMPORTS_DEF}"
            DESTINATION "${CMAKE_INSTALL_LIBDIR}" RENAME Vorlin.def COMPONENT library)
else()
    # The .pc file finds its prefix relative to itself, so the installed tree may be moved, and
    # `cmake --install --prefix` anywhere gives a working file.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
        set(VORLIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
        set(VORLIN_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
        set(VORLIN_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
    else()
        file(RELATIVE_PATH up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
        string(REGEX REPLACE "/$" "" up "${up}")
        set(VORLIN_PC_PREFIX "\${pcfiledir}/${up}")
        set(VORLIN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
        set(VORLIN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
    endif()
    configure_file("${PROJECT_SOURCE_DIR}/cmake/vorlin.pc.in" "${PROJECT_BINARY_DIR}/package/vorlin.pc"
                   @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/package/vorlin.pc"
            DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
endif()

# Packages, made with cpack from everything installed: on Windows Vorlin-<version>-windows.zip
# (below), on Linux the Debian packages libvorlin1, libvorlin-dev and vorlin-tools
# (debian/Packages.cmake).
if(WIN32)
    # The section "Windows hosts" of docs/windows.md, up to the next section or the end of the
    # file, as a file of its own.
    set(VORLIN_WINDOWS_GUIDE "${PROJECT_SOURCE_DIR}/docs/windows.md")
    file(READ "${VORLIN_WINDOWS_GUIDE}" guide)
    string(FIND "${guide}" "\n## Windows hosts\n" start)
    if(start LESS 0)
        message(FATAL_ERROR "docs/windows.md lacks its section \"Windows hosts\"")
    endif()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${guide}" ${start} -1 section)
    string(FIND "${section}" "\n## " end)
    string(SUBSTRING "${section}" 0 ${end} section)
    string(STRIP "${section}" section)
    file(WRITE "${PROJECT_BINARY_DIR}/package/README-Windows.txt" "${section}\n")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${VORLIN_WINDOWS_GUIDE}")
    install(FILES "${PROJECT_BINARY_DIR}/package/README-Windows.txt" DESTINATION "."
            COMPONENT documents)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "." RENAME LICENSE.txt
            COMPONENT documents)
    # One zip for both architectures, Vorlin-<version>-windows/ holding README-Windows.txt and
    # LICENSE.txt, and x86/ and x64/, each an install prefix of its build (bin/ with the DLL, the
    # player and their .debug files, include/, lib/ with both import libraries, Vorlin.def and the
    # CMake package). A build tree installs one architecture; cpack takes the other's from the
    # build tree named by VORLIN_WINDOWS_PEER_BUILD (built first), else the zip holds this one's
    # alone.
    set(VORLIN_WINDOWS_PEER_BUILD "" CACHE PATH
        "Build tree of the other Windows architecture, whose files the zip holds too")
    set(projects)
    set(archs)
    foreach(build "${PROJECT_BINARY_DIR}" "${VORLIN_WINDOWS_PEER_BUILD}")
        if(build STREQUAL "")
            continue()
        endif()
        if(build STREQUAL "${PROJECT_BINARY_DIR}")
            set(arch "${VORLIN_DLL_ARCH}")
        else()
            get_filename_component(build "${build}" ABSOLUTE)
            load_cache("${build}" READ_WITH_PREFIX peer_ VORLIN_DLL_ARCH)
            set(arch "${peer_VORLIN_DLL_ARCH}")
            if(NOT arch MATCHES "^x(86|64)$" OR arch IN_LIST archs)
                message(FATAL_ERROR "VORLIN_WINDOWS_PEER_BUILD (${build}) is not a configured "
                                    "Windows build of the other architecture")
            endif()
        endif()
        list(APPEND archs "${arch}")
        foreach(component library development tools debug)
            list(APPEND projects "${build}" Vorlin ${component} "/${arch}")
        endforeach()
    endforeach()
    list(APPEND projects "${PROJECT_BINARY_DIR}" Vorlin documents "/")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${projects}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "Vorlin-${PROJECT_VERSION}-windows")
else()
    include("${CMAKE_CURRENT_LIST_DIR}/debian/Packages.cmake")
endif()
set(CPACK_PACKAGE_NAME Vorlin)
set(CPACK_PACKAGE_VENDOR "The Vorlin developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
