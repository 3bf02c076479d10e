# Helpers that turn the folder layout into targets, so that adding a source or a
# test file needs no edit of a CMakeLists.txt.

# kv_library(<folder> DEPS <targets...>): static library kv_<folder> from
# src/<folder>/**/*.cpp (main.cpp excluded). Dependencies that do not exist yet
# (folders without sources) are skipped.
function(kv_library folder)
  cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(kv_${folder} STATIC ${sources})
  target_include_directories(kv_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep IN LISTS KV_DEPS)
    if(TARGET ${dep} OR NOT dep MATCHES "^kv_")
      target_link_libraries(kv_${folder} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

# kv_link_existing(<target> <kv targets...>): links those of the given kv_*
# libraries that exist.
function(kv_link_existing target)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      target_link_libraries(${target} PRIVATE ${dep})
    endif()
  endforeach()
endfunction()

set(KV_ALL_LIBS kv_diagnostics kv_app kv_engine kv_printing kv_transport kv_records kv_rtc kv_base)
