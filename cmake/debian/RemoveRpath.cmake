# Run by cpack on its staging tree before it makes the packages (CPACK_PRE_BUILD_SCRIPTS). The
# installed tools carry a RUNPATH ($ORIGIN/../lib/...) so that a tree installed under any prefix
# finds its libvorlin.so.1; under /usr the library is in the system's library directory, and
# Debian packages carry no RUNPATH.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/vorlin-*")
set(tools)
foreach(file IN LISTS files)
    get_filename_component(dir "${file}" DIRECTORY)
    get_filename_component(dir "${dir}" NAME)
    if(dir STREQUAL "bin")
        file(RPATH_REMOVE FILE "${file}")
        list(APPEND tools "${file}")
    endif()
endforeach()
if(NOT tools)
    message(FATAL_ERROR "no tools in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
