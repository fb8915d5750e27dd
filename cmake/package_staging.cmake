# Run by cpack once it has installed the files into its staging directory, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS in cmake/install.cmake): every directory there is 0755, whatever the
# umask cpack runs under, and with SOURCE_DATE_EPOCH set (scripts/release) every file's time is
# that one. rpm would only clamp later times to it, keeping the checkout's or the build's earlier
# ones, which differ from one build to the next.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(directories "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    list(APPEND directories "${entry}")
  endif()
endforeach()
file(CHMOD ${directories} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND entries)
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${entries} COMMAND_ERROR_IS_FATAL ANY)
endif()
