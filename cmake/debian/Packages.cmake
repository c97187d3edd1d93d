# The Debian packages that cpack's DEB generator makes from the install components, under /usr:
#   libvorlin1     component "library": libvorlin.so.1 and the file it links to
#   libvorlin-dev  component "development": the headers, the libvorlin.so link, the static C++
#                  library, vorlin.pc and the CMake package; depends on libvorlin1 of its version
#   vorlin-tools   component "tools": vorlin-play, vorlin-frames and the sample animation;
#                  depends on libvorlin1, SDL2 and libpng
# Each holds /usr/share/doc/<package>/copyright (the licence) and changelog.Debian.gz.
set(VORLIN_DEB_RELEASE 1)
set(VORLIN_DEB_VERSION "${PROJECT_VERSION}-${VORLIN_DEB_RELEASE}" CACHE INTERNAL
    "The Debian packages' version")
set(VORLIN_DEB_MAINTAINER "The Vorlin developers <vorlin@example.org>")

# changelog.Debian.gz, compressed as Debian's tools do it: best compression, no name or time in
# the header, so that the packages come out the same on every build.
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${PROJECT_BINARY_DIR}/package/changelog.Debian"
               @ONLY)
find_program(VORLIN_GZIP gzip REQUIRED)
execute_process(COMMAND "${VORLIN_GZIP}" -9nc
                INPUT_FILE "${PROJECT_BINARY_DIR}/package/changelog.Debian"
                OUTPUT_FILE "${PROJECT_BINARY_DIR}/package/changelog.Debian.gz"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of changelog.Debian failed: ${status}")
endif()

foreach(entry library:libvorlin1 development:libvorlin-dev tools:vorlin-tools)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    string(TOUPPER "${component}" upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(doc "${CMAKE_INSTALL_DATADIR}/doc/${package}")
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${doc}" RENAME copyright
            COMPONENT ${component})
    install(FILES "${PROJECT_BINARY_DIR}/package/changelog.Debian.gz" DESTINATION "${doc}"
            COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORLIN_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE vorlin)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLIN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/RemoveRpath.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PostBuild.cmake")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run-time dependencies from dpkg-shlibdeps; the tools' libvorlin.so.1 is found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/library")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file (only libvorlin1 has a shared library): a program linked against
# libvorlin.so.1 depends on libvorlin1 of at least this version. The trigger runs ldconfig when
# the package is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/triggers")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "animated GIF player library (shared library)
libvorlin.so.1 plays animated GIF files into an area of a host's window,
through the three functions of its C interface: IsGif, OpenVorlin and
CloseVorlin.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvorlin1 (= ${VORLIN_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "animated GIF player library (development files)
libvorlin.so.1 plays animated GIF files into an area of a host's window,
through the three functions of its C interface: IsGif, OpenVorlin and
CloseVorlin.

This package holds the C header vorlin.h (and vorlin.hpp for C++), the libvorlin.so link, the
pkg-config file vorlin.pc and the CMake package Vorlin, and the C++
animation classes as the static library libvesk_graphics.a with their
headers.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvorlin1 (>= ${VORLIN_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "animated GIF player and frame exporter
vorlin-play plays an animated GIF file in a window, or in the terminal
with --terminal. vorlin-frames writes the frames of an animated GIF file
as PNG files. A sample animation is in /usr/share/vorlin.")
