# libbrindle: the touch and install commands (and the runtime they share) in
# one static library, for build systems that run them in their own process.
add_library(brindle STATIC
  $<TARGET_OBJECTS:brn_common_objects>
  $<TARGET_OBJECTS:brn_touch_lib_objects>
  $<TARGET_OBJECTS:brn_install_lib_objects>)
target_include_directories(brindle PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
target_link_libraries(brindle PUBLIC bsd md)

# Installed for embedders: the library, its headers, a CMake package
# (find_package(Brindle) gives Brindle::brindle) and a pkg-config file.  Both
# descriptions are relative to where they are installed, so that
# `cmake --install --prefix P` and DESTDIR give working files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS brindle EXPORT BrindleTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT embedding)
install(FILES ${CMAKE_SOURCE_DIR}/include/brindle/commands.h
              ${CMAKE_SOURCE_DIR}/include/brindle/command_context.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brindle COMPONENT embedding)
install(EXPORT BrindleTargets NAMESPACE Brindle::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brindle COMPONENT embedding)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/BrindleConfig.cmake.in
  ${CMAKE_BINARY_DIR}/BrindleConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brindle)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BrindleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BrindleConfig.cmake ${CMAKE_BINARY_DIR}/BrindleConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brindle COMPONENT embedding)
file(RELATIVE_PATH BRN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/brindle.pc.in ${CMAKE_BINARY_DIR}/brindle.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/brindle.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT embedding)
