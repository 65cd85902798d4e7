# One call a program: installs it where its package wants it and, on Linux,
# its manual page resources/man/<program>.1.in (roff, with @PROJECT_VERSION@),
# compressed as Debian keeps manual pages.
include(GNUInstallDirs)

set(THERMO_MAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/resources/man)

function(thermo_install_program target)
  if(WIN32)
    # The zip holds the programs at its top, beside the text file.
    install(TARGETS ${target} RUNTIME DESTINATION .)
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripped as Debian strips its own programs: also without the compilers'
  # version notes, which nothing reads at run time.
  install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
    COMMAND_ERROR_IS_FATAL ANY)")
  set(source ${THERMO_MAN_SOURCE_DIR}/${target}.1.in)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${target} has no manual page: write ${source}")
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  configure_file(${source} ${page} @ONLY)
  # -n: no name or time stamp in the file, so that a rebuild gives the same bytes.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND gzip -9nf -k ${page}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${target}(1)"
  )
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
