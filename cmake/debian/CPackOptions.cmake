# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The Debian packages have a
# synopsis each, the first line of their descriptions: the project's one-line summary, which
# the DEB generator would put in front of every description, is left out.
if(CPACK_GENERATOR STREQUAL "DEB")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
