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
