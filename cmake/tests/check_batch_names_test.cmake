# Runs the batch check over the sources in batch_names/ and compares the
# names it reports with the ones that are shared there.
#
#   cmake -DROOT=<source folder> -P cmake/tests/check_batch_names_test.cmake

set(fixture "${ROOT}/cmake/tests/batch_names")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DFOLDERS=same,other -P ${ROOT}/cmake/check_batch_names.cmake
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\n]+" " " report "${out}${err}")
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed over sources that share names")
endif()
string(REGEX MATCHALL "`[A-Za-z_0-9]+` is declared in both [^ ]+ and [^ ,]+" found "${report}")
list(SORT found)
set(expected "")
foreach(name Other counted_static green kLimit kShared parse)
  list(APPEND expected "`${name}` is declared in both same/first.cpp and same/second.cpp")
endforeach()
list(SORT expected)
if(NOT found STREQUAL expected)
  list(JOIN found "\n" found_text)
  list(JOIN expected "\n" expected_text)
  message(FATAL_ERROR "reported:\n${found_text}\nexpected:\n${expected_text}\n\nwhole report: ${report}")
endif()
