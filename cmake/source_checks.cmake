# What the source checks run as `cmake -P` scripts share: the product
# sources of a folder, their lines, and the verdict. A check includes it and
# sets ROOT (the source folder) first.

# The sources below ROOT matching the globs that follow OUT, tests and test
# support (folders named tests or testing) left out; into OUT.
function(product_sources out)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" ${ARGN})
  set(kept "")
  foreach(rel IN LISTS found)
    if(NOT rel MATCHES "(^|/)(tests|testing)/")
      list(APPEND kept "${rel}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# The lines of the source REL, read whole so that a ";" in the code neither
# splits a line nor shifts the line numbers (it reads as ","); into OUT.
function(source_lines out rel)
  file(READ "${ROOT}/${rel}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Ends a check: it fails when SOURCES is empty (nothing found under WHERE),
# and when FAULTS holds any, listed one a line after TITLE.
function(report_source_faults sources where faults title)
  if(NOT sources)
    message(FATAL_ERROR "no sources found under ${where}")
  endif()
  if(faults)
    list(JOIN faults "\n" report)
    message(FATAL_ERROR "${title}:\n${report}")
  endif()
endfunction()
