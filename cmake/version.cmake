# The version and the copyright line as the programs show them: the version
# from project(), the copyright line from LICENSE, each written only there.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE THERMO_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT THERMO_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no Copyright line")
endif()
configure_file(${PROJECT_SOURCE_DIR}/resources/version.h.in
  ${PROJECT_BINARY_DIR}/generated/thermo_version.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)
