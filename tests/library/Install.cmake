# Installs the build tree BUILD's "library" and "development" components (the library and
# what building against it needs, without the tools) into a new, empty PREFIX.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
foreach(component library development)
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                            --component ${component}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install --component ${component} failed")
    endif()
endforeach()
