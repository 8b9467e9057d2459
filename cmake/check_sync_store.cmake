# The storage boundary check: fails when the sync code (engine/sync, its
# tests and test support left out) reaches the workspace database past the
# repository, through the connection (`db()`, `store::Db`) or through the
# repository's open pages and repair flags, rather than through the
# repository's sync interface (engine/repo/syncstore.h, engine/repo/rows.h).
#
#   cmake -DROOT=<source folder> -P cmake/check_sync_store.cmake

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_sync_store.cmake")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/source_checks.cmake")

set(forbidden
  "[.>]db\\(\\)"
  "store::Db[^a-zA-Z_]"
  "store::Savepoint"
  "store::Query"
  "open_docs\\(\\)"
  "dirty_dbs\\(\\)"
  "db_projection_built\\(\\)"
  "db_mark_dirty\\(\\)")

set(faults "")
product_sources(sources "${ROOT}/engine/sync/*.cpp" "${ROOT}/engine/sync/*.h")
foreach(rel IN LISTS sources)
  source_lines(lines "${rel}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^ *//")
      continue()
    endif()
    foreach(pattern IN LISTS forbidden)
      if(line MATCHES "${pattern}")
        list(APPEND faults "${rel}:${number}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

report_source_faults("${sources}" "engine/sync" "${faults}"
                     "The sync code reaches the store past the repository's sync interface")
