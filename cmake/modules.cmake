# plumwick_test_build(TARGET): how a test executable is compiled. Its code
# is optimised less than the program's (-O1: the tests spend their time in the
# libraries, built -O2), and with PLUMWICK_UNITY its sources are compiled in
# batches of eight, so that the headers they share (GoogleTest, the fixtures,
# the engine's) are parsed once a batch. Each test file keeps its helpers in a
# namespace named after the file, so that a batch never merges two files'.
function(plumwick_test_build target)
  target_compile_options(${target} PRIVATE -O1)
  # GCC 12 at -O1 inlines asio's coroutine frame allocator and a defaulted
  # map member's move partway, then warns that the frame's delete does not
  # match its new and that a moved-from buffer is not on the heap: both are
  # false positives of the inliner there, not in the libraries (built -O2).
  target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-free-nonheap-object)
  if(PLUMWICK_UNITY AND NOT PLUMWICK_FUZZ)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A batch includes its files as GCC would headers, so a coroutine or
    # lambda type of a file's own namespace draws this warning there.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# plumwick_module(NAME [EXCLUDE subfolders...] [DEPS targets...] [TEST_DEPS targets...])
#
# One static library per top folder (and per subfolder that is a module of
# its own, named in its parent's EXCLUDE). Sources are every .cpp below the
# calling folder except those under tests/ and testing/ folders and the
# EXCLUDE subfolders; every tests/ folder below it becomes one GoogleTest
# executable named after its path (crdt/tests -> crdt_tests,
# engine/crypto/tests -> engine_crypto_tests) and linked against the library.
# Adding a file needs no edit here.
function(plumwick_module name)
  cmake_parse_arguments(PM "" "" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(sub IN LISTS PM_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  set(lib_sources "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${dir} ${src})
    if(NOT rel MATCHES "(^|/)(tests|testing)/")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  # The fuzz build compiles only what its targets can reach (fuzz/sources.cmake);
  # a library they reach nothing of keeps its sources and is never built.
  if(DEFINED PLUMWICK_FUZZ_SOURCES)
    set(reached "")
    foreach(src IN LISTS lib_sources)
      if(src IN_LIST PLUMWICK_FUZZ_SOURCES)
        list(APPEND reached ${src})
      endif()
    endforeach()
    if(reached)
      set(lib_sources ${reached})
    endif()
  endif()

  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${PM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${PM_DEPS})
  endif()

  if(NOT PLUMWICK_BUILD_TESTS)
    return()
  endif()
  set(test_dirs "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${dir} ${src})
    if(rel MATCHES "^(.*/)?tests/")
      string(REGEX REPLACE "^((.*/)?tests)/.*$" "\\1" tdir "${rel}")
      list(APPEND test_dirs ${tdir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES test_dirs)
  foreach(tdir IN LISTS test_dirs)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/${tdir}/*.cpp)
    file(RELATIVE_PATH top ${PROJECT_SOURCE_DIR} ${dir}/${tdir})
    string(REPLACE "/" "_" exe ${top})
    add_executable(${exe} ${test_sources})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${name} plumwick_testing ${PM_TEST_DEPS} GTest::gmock GTest::gtest_main)
    plumwick_test_build(${exe})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endforeach()
endfunction()

# plumwick_library_batches(TARGET [FOLDER...]): with PLUMWICK_UNITY, the
# library's sources in each FOLDER (relative to the calling directory, its
# subfolders included; all of them when none is named) are compiled in
# batches of at most six files of one folder, so that the headers they share
# (Asio, Beast, the record codec) are parsed and instantiated once a batch; a
# one-file edit rebuilds its batch only. A source with compile options or
# definitions of its own, or SKIP_UNITY_BUILD_INCLUSION, stays out of the
# batches. A file keeps its helpers in a plain unnamed namespace (or makes
# them `static`); since a batch is one translation unit, two files of one
# folder never give one name internal linkage both (the batch_names test
# checks it).
function(plumwick_library_batches target)
  if(NOT PLUMWICK_UNITY)
    return()
  endif()
  set(batch_size 6)
  # The fuzz check builds once, unoptimised, and is thrown away: a one-file
  # edit matters less there than the headers parsed once a batch.
  if(PLUMWICK_FUZZ AND PLUMWICK_FUZZ_CHECK)
    set(batch_size 24)
  endif()
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    get_filename_component(folder ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${target}/${folder}" key)
    set(batched OFF)
    if(NOT ARGN)
      set(batched ON)
    endif()
    foreach(top IN LISTS ARGN)
      if(folder STREQUAL top OR folder MATCHES "^${top}/")
        set(batched ON)
      endif()
    endforeach()
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      set(batched OFF)
    endif()
    if(batched)
      list(APPEND folders ${key})
      list(APPEND files_${key} ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key IN LISTS folders)
    # Files split into batches of nearly equal size, in name order.
    list(LENGTH files_${key} n)
    math(EXPR groups "(${n} + ${batch_size} - 1) / ${batch_size}")
    set(i 0)
    foreach(src IN LISTS files_${key})
      math(EXPR g "${i} * ${groups} / ${n}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${key}_${g})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # As in the tests' batches: a coroutine frame or lambda of a file's own
  # namespace draws this warning once the file is included in a batch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
