# Checks that cmake --install put the DLL at FILE.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${FILE}")
    message(FATAL_ERROR "missing ${FILE}")
endif()
