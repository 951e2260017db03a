# Dependencies of a cross build. Debian ships the header-only libraries for the build machine
# only: their folders under the build machine's include directory are linked into a folder of
# their own (the whole directory would bring the build machine's C library headers with it) and
# offered under the targets a native build gets from find_package. GoogleTest is built from
# Debian's sources.
set(QUILLMAR_HOST_INCLUDE_DIR /usr/include CACHE PATH "Build machine's include directory with the header-only libraries")
set(QUILLMAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")

set(_quillmar_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_quillmar_headers})
foreach(dir nlohmann fmt toml++ tl date)
  if(NOT EXISTS ${QUILLMAR_HOST_INCLUDE_DIR}/${dir})
    message(FATAL_ERROR "${QUILLMAR_HOST_INCLUDE_DIR}/${dir} is missing (run scripts/setup)")
  endif()
  file(CREATE_LINK ${QUILLMAR_HOST_INCLUDE_DIR}/${dir} ${_quillmar_headers}/${dir} SYMBOLIC)
endforeach()

function(quillmar_header_library name)
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_quillmar_headers}
                                           INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()
quillmar_header_library(nlohmann_json::nlohmann_json)
quillmar_header_library(fmt::fmt FMT_HEADER_ONLY=1)
quillmar_header_library(tl::expected)
quillmar_header_library(tomlplusplus::tomlplusplus TOML_HEADER_ONLY=1)
# The same switches as Debian's date::date target.
quillmar_header_library(date::date ONLY_C_LOCALE=1 HAS_STRING_VIEW=1)

if(QUILLMAR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Windows threads, not pthreads, inside GoogleTest.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  # Its CMake offers the GTest:: names the tests link.
  add_subdirectory(${QUILLMAR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
