# Run by cpack on the packages it has made, before it copies them out (CPACK_POST_BUILD_SCRIPTS).
# For a package with a shared library in /usr/lib/..., the DEB generator writes a postinst and a
# postrm that run ldconfig; Debian runs it through the package's ldconfig trigger instead. So
# libvorlin1 is built again by dpkg-deb from its own contents without those two scripts.
find_program(VORLIN_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${deb}" NAME)
    if(NOT name MATCHES "^libvorlin1_.*\\.deb$")
        continue()
    endif()
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/libvorlin1-rebuild")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND "${VORLIN_DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --raw-extract ${deb} failed: ${status}")
    endif()
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    execute_process(COMMAND "${VORLIN_DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${deb} failed: ${status}")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
