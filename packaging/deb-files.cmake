# Run by CPack in the staged tree before it builds a package
# (CPACK_PRE_BUILD_SCRIPTS). A Debian package has its manual pages and its
# changelog compressed (gzip -9n: no name, no time stamp, so the same
# sources give the same package), and lintian's overrides for it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
set(changelog "${root}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian")
file(COPY_FILE "${CPACK_PIXMILL_DEBIAN_CHANGELOG}" "${changelog}")
set(overrides "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_PIXMILL_LINTIAN_OVERRIDES}" "${overrides}")
file(CHMOD "${changelog}" "${overrides}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND gzip -9nf ${pages} "${changelog}" COMMAND_ERROR_IS_FATAL ANY)
