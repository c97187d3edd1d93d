# The install package of the library: a CMake package (find_package(Vorlin) gives Vorlin::vorlin
# and Vorlin::vesk_graphics) and, for Linux, a pkg-config file. The targets themselves are
# installed, into the export set VorlinTargets, where they are defined. All of it belongs to the
# install component "library", with the libraries and headers.
include(CMakePackageConfigHelpers)

set(VORLIN_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vorlin")

install(EXPORT VorlinTargets
        NAMESPACE Vorlin::
        FILE VorlinTargets.cmake
        DESTINATION "${VORLIN_CMAKE_INSTALL_DIR}"
        COMPONENT library)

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
        COMPONENT library)

if(WIN32)
    # The export list of Vorlin.dll as hosts declare it (decorated stdcall names, ordinals), for
    # hosts that make an import library with their own tools (MSVC's lib /def).
    install(FILES "${PROJECT_SOURCE_DIR}/library/win32/VorlinImports.def"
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
            DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT library)
endif()
