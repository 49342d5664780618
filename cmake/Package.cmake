# The Debian package: `cpack -G DEB` in the build directory writes
# brindle-tools_<version>_<architecture>.deb with everything the install rules
# put in place, under /usr.

set(BRN_PACKAGE_MAINTAINER "Brindle developers <brindle-devel@brindle.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME "brindle-tools")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
set(CPACK_PACKAGE_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(CPACK_PACKAGE_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_CONTACT "${BRN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tools of the Brindle build system")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "brindle-tools")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_PACKAGE_NAME "brindle-tools")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# The extended description; CPack puts the summary line before it.
set(brn_description "The small programs that the Brindle build system runs while it builds
software:
 - brn_touch sets file timestamps and creates missing files;
 - brn_install puts files into place with owner, group and mode, with
   backups, comparison, safe replacement, stripping and line-ending
   conversion, and creates directory paths;
 - signame_gen writes the C table of signal names.
Manual pages and bash completions are included.")

find_program(BRN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BRN_STATIC)
  # The programs are linked statically: libbsd (for the mode texts of
  # brn_install) and the C and C++ runtimes are inside them.  Their
  # dynamically linked twins, run under LD_PRELOAD, need the C library and
  # nothing else, so that is the one dependency: dpkg-shlibdeps gives its
  # version, without it the name is declared outright.
  if(BRN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
  string(APPEND brn_description "
The programs are statically linked; under LD_PRELOAD wrappers (fakeroot,
pseudo, faketime) each runs a dynamically linked twin of itself, which
needs only the C library.")
  # lintian's objection to static programs, with the reason for them.  Only
  # the package carries it, not a plain `cmake --install`.
  # lintian names a static PIE program differently from a plain static one.
  if(BRN_HARDEN)
    set(BRN_STATIC_LINTIAN_TAG shared-library-lacks-prerequisites)
  else()
    set(BRN_STATIC_LINTIAN_TAG statically-linked-binary)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/lintian-overrides.in
                 ${CMAKE_BINARY_DIR}/packaging/lintian-overrides @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brindle-tools
          COMPONENT debian EXCLUDE_FROM_ALL)
else()
  # Dynamically linked programs need libbsd's runtime package and the C and
  # C++ runtimes.  dpkg-shlibdeps (package dpkg-dev) computes the list with
  # versions; without it the names are declared outright.
  if(BRN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libbsd0, libc6, libstdc++6, libgcc-s1")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${brn_description}")

# Everything the install rules put in place, and the files only the package
# carries.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
# Programs stripped (the static library keeps its symbols).
set(CPACK_STRIP_FILES ON)

# Reproducible packages: every time inside the .deb is the time of the
# commit it is built from, unless SOURCE_DATE_EPOCH already says otherwise.
set(BRN_SOURCE_DATE_EPOCH "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE brn_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE brn_git_rc ERROR_QUIET)
  if(brn_git_rc EQUAL 0 AND brn_commit_time MATCHES "^[0-9]+$")
    set(BRN_SOURCE_DATE_EPOCH ${brn_commit_time})
  endif()
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
