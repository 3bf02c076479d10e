# The open-source notices and the source archive of the program, made from the
# linked executable and the installed Debian packages (nothing is downloaded):
# ../share/kestrovane/ThirdPartyNotices.txt and ThirdPartySource.tar.gz next to
# kestrovane, where the program looks for them, and installed beside it.
find_program(KV_READELF readelf REQUIRED)
# Debian's interpreter: the script uses only its standard library.
find_program(KV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Header-only libraries compiled into the program.
set(KV_COMPILED_IN_HEADERS libasio-dev nlohmann-json3-dev)

# kestrovane is written to its folder's binary directory.
get_target_property(kv_program_dir kestrovane BINARY_DIR)
cmake_path(GET kv_program_dir PARENT_PATH kv_program_parent)
set(kv_notices_dir ${kv_program_parent}/share/kestrovane)
set(kv_header_arguments)
foreach(package IN LISTS KV_COMPILED_IN_HEADERS)
  list(APPEND kv_header_arguments --headers ${package})
endforeach()
add_custom_command(
  OUTPUT ${kv_notices_dir}/ThirdPartyNotices.txt ${kv_notices_dir}/ThirdPartySource.tar.gz
  COMMAND ${KV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/third-party-notices
          --executable $<TARGET_FILE:kestrovane> --output ${kv_notices_dir} ${kv_header_arguments}
  DEPENDS kestrovane ${PROJECT_SOURCE_DIR}/scripts/third-party-notices
  COMMENT "Open-source notices and source archive of kestrovane"
  VERBATIM)
add_custom_target(kv_notices ALL
  DEPENDS ${kv_notices_dir}/ThirdPartyNotices.txt ${kv_notices_dir}/ThirdPartySource.tar.gz)

install(TARGETS kestrovane RUNTIME DESTINATION bin)
install(FILES ${kv_notices_dir}/ThirdPartyNotices.txt ${kv_notices_dir}/ThirdPartySource.tar.gz
        DESTINATION share/kestrovane)
