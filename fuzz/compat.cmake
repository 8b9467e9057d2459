# What the fuzz build needs of a clang older than 16, which cannot read two
# things of the GCC 12 standard library the code base relies on:
# - <expected> (it needs conditionally trivial special members): fuzz/compat
#   holds an equivalent header;
# - members of std::vector that are constexpr, which this clang instantiates
#   where crdt/json.h calls them in its class body, before `Member` is
#   complete: the build reads a copy of crdt/json.h whose four such bodies
#   stand below `Member` instead.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16))
  return()
endif()

set(json_header ${PROJECT_SOURCE_DIR}/crdt/json.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_header})
file(READ ${json_header} text)
# Replaces `from` (which must be present) by `to` in `text`; "@S@" stands for
# a semicolon, which CMake arguments cannot carry.
string(ASCII 59 semicolon)
function(json_copy_edit from to)
  string(REPLACE "@S@" "${semicolon}" from "${from}")
  string(REPLACE "@S@" "${semicolon}" to "${to}")
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fuzz/compat.cmake: crdt/json.h no longer holds `${from}`; update the copy's edits")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(text "${text}" PARENT_SCOPE)
endfunction()

json_copy_edit("  std::size_t size() const { return members_.size()@S@ }" "  std::size_t size() const@S@")
json_copy_edit("  bool empty() const { return members_.empty()@S@ }" "  bool empty() const@S@")
json_copy_edit("  const Member& at_index(std::size_t i) const { return members_[i]@S@ }"
               "  const Member& at_index(std::size_t i) const@S@")
json_copy_edit("  Member& at_index(std::size_t i) { return members_[i]@S@ }" "  Member& at_index(std::size_t i)@S@")
json_copy_edit("inline Member::Member("
               "inline std::size_t Object::size() const { return members_.size()@S@ }
inline bool Object::empty() const { return members_.empty()@S@ }
inline const Member& Object::at_index(std::size_t i) const { return members_[i]@S@ }
inline Member& Object::at_index(std::size_t i) { return members_[i]@S@ }
inline Member::Member(")
set(copy ${CMAKE_BINARY_DIR}/fuzz_include/crdt/json.h)
set(old "")
if(EXISTS ${copy})
  file(READ ${copy} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${copy} "${text}")
endif()

include_directories(BEFORE ${PROJECT_SOURCE_DIR}/fuzz/compat ${CMAKE_BINARY_DIR}/fuzz_include)
