# ISA-L, the Intelligent Storage Acceleration Library, whose inflater
# pixmill's reader uses (Debian: libisal-dev). Defines ISAL::ISAL, and
# ISAL_SONAME, the name the library is loaded by at run time, and
# ISAL_DEBIAN_PACKAGE, the Debian package that holds it.
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL
  REQUIRED_VARS ISAL_LIBRARY ISAL_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "install ISA-L's development files (Debian: libisal-dev)")
if(ISAL_FOUND AND NOT TARGET ISAL::ISAL)
  add_library(ISAL::ISAL UNKNOWN IMPORTED)
  set_target_properties(ISAL::ISAL PROPERTIES
    IMPORTED_LOCATION "${ISAL_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
if(ISAL_FOUND)
  # libisal.so -> libisal.so.2 -> libisal.so.2.0.30: the soname has the
  # major version, which Debian's package name carries too (libisal2).
  get_filename_component(isal_real ${ISAL_LIBRARY} REALPATH)
  get_filename_component(isal_name ${isal_real} NAME)
  string(REGEX MATCH "^libisal\\.so\\.[0-9]+" ISAL_SONAME "${isal_name}")
  if(NOT ISAL_SONAME)
    set(ISAL_SONAME libisal.so.2)
  endif()
  string(REGEX REPLACE "^libisal\\.so\\." "libisal" ISAL_DEBIAN_PACKAGE "${ISAL_SONAME}")
endif()
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)
