# Checks what cmake --install put under PREFIX: the shared library with its SONAME links, its C
# header, and the static C++ library with its two public headers (but none of its sources).
cmake_minimum_required(VERSION 3.25)
set(want
    "${LIBDIR}/libvorlin.so"
    "${LIBDIR}/libvorlin.so.${SOVERSION}"
    "${LIBDIR}/libvorlin.so.${VERSION}"
    "${LIBDIR}/libvesk_graphics.a"
    "${INCLUDEDIR}/vorlin.h"
    "${INCLUDEDIR}/vorlin.hpp"
    "${INCLUDEDIR}/vesk/Graphics/ANIMATION.h"
    "${INCLUDEDIR}/vesk/Graphics/Raster.h")
foreach(file ${want})
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "missing ${PREFIX}/${file}")
    endif()
endforeach()
foreach(link "libvorlin.so" "libvorlin.so.${SOVERSION}")
    if(NOT IS_SYMLINK "${PREFIX}/${LIBDIR}/${link}")
        message(FATAL_ERROR "${PREFIX}/${LIBDIR}/${link} is not a symbolic link")
    endif()
endforeach()
file(READ_SYMLINK "${PREFIX}/${LIBDIR}/libvorlin.so" target)
if(NOT target STREQUAL "libvorlin.so.${SOVERSION}")
    message(FATAL_ERROR "libvorlin.so points at ${target}, want libvorlin.so.${SOVERSION}")
endif()
if(EXISTS "${PREFIX}/${INCLUDEDIR}/vesk/Graphics/Source")
    message(FATAL_ERROR "the implementation headers were installed")
endif()
