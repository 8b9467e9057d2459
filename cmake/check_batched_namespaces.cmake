# The batch check: fails when a library source compiled in unity batches
# (plumwick_library_batches) keeps helpers where another file of its batch
# would see them: an unnamed namespace not wrapped in the file's own
#   namespace <file>_local {
#   namespace {
# or a function declared `static` at namespace scope.
#
#   cmake -DROOT=<source folder> -DFOLDERS=engine,desktop -P cmake/check_batched_namespaces.cmake

if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -DFOLDERS=<folders> -P check_batched_namespaces.cmake")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/source_checks.cmake")

string(REPLACE "," ";" folders "${FOLDERS}")
set(globs "")
foreach(top IN LISTS folders)
  list(APPEND globs "${ROOT}/${top}/*.cpp")
endforeach()

set(faults "")
product_sources(sources ${globs})
foreach(rel IN LISTS sources)
  get_filename_component(stem ${rel} NAME_WE)
  source_lines(lines "${rel}")
  set(previous "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line STREQUAL "namespace {" AND NOT previous STREQUAL "namespace ${stem}_local {")
      list(APPEND faults "${rel}:${number}: unnamed namespace outside `namespace ${stem}_local {`")
    elseif(line MATCHES "^static " AND NOT line MATCHES "^static_assert")
      list(APPEND faults "${rel}:${number}: `static` at namespace scope (put it in namespace ${stem}_local)")
    endif()
    if(NOT line STREQUAL "")
      set(previous "${line}")
    endif()
  endforeach()
endforeach()

report_source_faults("${sources}" "${FOLDERS}" "${faults}" "Helpers a unity batch would share with its other files")
