# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE in cmake/install.cmake): which
# install components go into that family's package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified debian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL Unspecified zsh_site)
endif()
