# Install rules: the programs, their manual pages and the bash completions,
# in the places GNUInstallDirs names (relative to the prefix, so that
# `cmake --install <build> --prefix P` and DESTDIR both work).
include(GNUInstallDirs)
get_filename_component(brn_source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# Where bash-completion looks for completions when they are loaded on demand.
set(BRN_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Install directory of the bash completions, relative to the prefix")

install(TARGETS brn_touch brn_install signame_gen
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT programs)

# The dynamically linked twins of the static programs (see brn_dynamic_twin),
# at the place the programs look for them.
get_property(brn_twins GLOBAL PROPERTY BRN_TWINS)
if(brn_twins)
  install(TARGETS ${brn_twins}
          RUNTIME DESTINATION ${BRN_TWIN_DIR}
          COMPONENT programs)
endif()

install(FILES ${BRN_COMPRESSED_MAN_PAGES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT programs)

# The copyright file (the licence, in Debian's machine-readable format) and
# the changelog.
install(FILES ${brn_source_root}/packaging/copyright ${BRN_COMPRESSED_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT programs)

# Completion files are named after the command they complete.
install(FILES ${brn_source_root}/completion/brn_touch
              ${brn_source_root}/completion/brn_install
        DESTINATION ${BRN_BASH_COMPLETION_DIR}
        COMPONENT programs)
