# The Linux build is the one packaged, so it takes the distribution's
# hardening flags as Debian's own packages do: fortified string and memory
# functions, the stack protector, a read-only relocation table bound at load
# time (relro, now) and, built into the compiler, position-independent code.
# Sanitizer builds go without: fortification hides overflows from them.
if(WIN32 OR THERMO_SANITIZE)
  return()
endif()
find_program(THERMO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT THERMO_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without the hardening flags")
  return()
endif()
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${THERMO_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The build type chooses optimisation and debug information.
  list(FILTER flags EXCLUDE REGEX "^-(O[0-3s]?|g[0-9]?)$")
  if(kind STREQUAL LDFLAGS)
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
endforeach()
unset(ENV{DEB_BUILD_MAINT_OPTIONS})
