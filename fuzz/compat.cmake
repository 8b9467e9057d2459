# The fuzz build takes clang 16 or newer (scripts/fuzz uses Debian's
# clang-16). Before clang 19 its __cpp_concepts stays below the value that
# GCC 12's <expected> asks for, although it compiles that header: the
# header of fuzz/compat raises the value around the include.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build takes clang (see scripts/fuzz)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "the fuzz build takes clang 16 or newer; this is clang ${CMAKE_CXX_COMPILER_VERSION} (see scripts/fuzz)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  include_directories(BEFORE ${PROJECT_SOURCE_DIR}/fuzz/compat)
endif()
