# Run by cpack between staging the install and building the package from it
# (CPACK_PRE_BUILD_SCRIPTS). The install gives files the modes of its rules,
# but the directories it makes on the way are narrowed by the builder's umask.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
