# The layer check: fails when a source file includes a header of a layer
# above its own (or of a sibling on the same level).
#
#   cmake -DROOT=<source folder> -P cmake/check_layers.cmake
#
# Top folders may include only what the table below lets them. Inside crdt/,
# engine/ and desktop/ each subfolder is a module on one level, lowest first;
# a module includes its own files and those of lower levels only. Files
# directly in crdt/ or desktop/ sit above every module and may include any of
# them; so may their test support (crdt/tests/, desktop/tests/,
# desktop/testing/). A tests/ folder belongs to
# the module it sits in, and a test may also include the test support (files
# under tests/ or testing/) of its top folder. engine/sync has levels of its
# own: inside it each subfolder is a module of the same kind, and its files
# may include the rest of the engine as the sync module does. A subfolder that
# is on no level fails the check until it is given one.

set(top_folders common crdt link engine desktop)
set(allowed_common "")
set(allowed_crdt common)
set(allowed_link common crdt)
set(allowed_engine common crdt)
set(allowed_desktop common crdt link engine frontend)

# One entry per level, lowest first; modules of a level are separated by spaces.
# crdt: ids, counters and text units; the JSON library; the sequence and rich
# text; paths, operations, changes, the merge state and its snapshots; the
# page model (block records, the derived page and its cache, the editor); the
# database model.
set(levels_crdt
  "units"
  "json"
  "sequence"
  "doc"
  "page"
  "database")
set(levels_engine
  "io crypto media"
  "proto"
  "db"
  "store"
  "repo"
  "sticky database avatar"
  "app sync import export"
  "legacy update")
# engine/sync, lowest first: the shared types of sync (errors, endpoints, the
# sync context's plain data), the server client, the account, the keys
# (space and document keys, certificates, rosters, the write check), the
# steps' material, the space-level steps, the live side, the pass and its
# scheduler, the team command bodies; the test server and its support on top.
set(levels_engine_sync
  "base"
  "transport"
  "account"
  "keys"
  "blobs"
  "teams"
  "docs directory avatars"
  "spaces"
  "live"
  "pass"
  "team_commands"
  "testing")
set(levels_desktop
  "base"
  "platform json front pickers"
  "shell"
  "state"
  "lib link notify suggest tray"
  "background cmd_db cmd_page cmd_files cmd_io"
  "cmd_app"
  "cmd_link")

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()

foreach(top crdt engine desktop engine_sync)
  set(n 0)
  foreach(level IN LISTS levels_${top})
    string(REPLACE " " ";" modules "${level}")
    foreach(m IN LISTS modules)
      set(level_${top}_${m} ${n})
    endforeach()
    math(EXPR n "${n} + 1")
  endforeach()
  # The top folder's own files sit above every module.
  set(level_${top}_ ${n})
endforeach()

# Sets OUT_TOP and OUT_MOD (the module inside crdt/, engine/ or desktop/,
# empty for files directly in them) of a path relative to ROOT, and OUT_SUB
# (the module inside engine/sync, empty for files directly in it and outside
# it).
function(module_of path)
  string(REGEX MATCH "^[^/]+" top "${path}")
  set(mod "")
  set(sub "")
  if(top MATCHES "^(crdt|engine|desktop)$")
    string(REGEX MATCH "^[^/]+/([^/]+)/" m "${path}")
    set(mod "${CMAKE_MATCH_1}")
    if(top MATCHES "^(crdt|desktop)$" AND mod MATCHES "^(tests|testing)$")
      set(mod "")
    endif()
    if(top STREQUAL "engine" AND mod STREQUAL "sync" AND path MATCHES "^engine/sync/([^/]+)/")
      set(sub "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(OUT_TOP "${top}" PARENT_SCOPE)
  set(OUT_MOD "${mod}" PARENT_SCOPE)
  set(OUT_SUB "${sub}" PARENT_SCOPE)
endfunction()

set(problems "")
set(files "")
foreach(top IN LISTS top_folders)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.cpp")
  list(APPEND files ${found})
endforeach()

foreach(file IN LISTS files)
  module_of("${file}")
  set(from_top "${OUT_TOP}")
  set(from_mod "${OUT_MOD}")
  set(from_sub "${OUT_SUB}")
  if(DEFINED level_${from_top}_ AND NOT DEFINED level_${from_top}_${from_mod})
    list(APPEND problems "${file}: ${from_top}/${from_mod} is on no level of cmake/check_layers.cmake")
    continue()
  endif()
  if(from_mod STREQUAL "sync" AND from_top STREQUAL "engine" AND NOT DEFINED level_engine_sync_${from_sub})
    list(APPEND problems "${file}: engine/sync/${from_sub} is on no level of cmake/check_layers.cmake")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
    set(target "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]+" to_top "${target}")
    if(NOT to_top MATCHES "^(common|crdt|link|engine|desktop|frontend)$")
      continue()  # a system header or one next to the file
    endif()
    module_of("${target}")
    set(to_mod "${OUT_MOD}")
    set(to_sub "${OUT_SUB}")
    if(NOT to_top STREQUAL from_top)
      if(NOT to_top IN_LIST allowed_${from_top})
        list(APPEND problems "${file} includes ${target}: ${from_top} may not include ${to_top}")
      endif()
      continue()
    endif()
    if(NOT DEFINED level_${from_top}_)
      continue()
    endif()
    if(file MATCHES "(^|/)tests/" AND target MATCHES "(^|/)(tests|testing)/")
      continue()  # test support
    endif()
    if(to_mod STREQUAL from_mod)
      if(from_top STREQUAL "engine" AND from_mod STREQUAL "sync" AND NOT to_sub STREQUAL from_sub)
        if(NOT DEFINED level_engine_sync_${to_sub})
          list(APPEND problems "${file} includes ${target}: engine/sync/${to_sub} is on no level")
        elseif(NOT level_engine_sync_${to_sub} LESS level_engine_sync_${from_sub})
          list(APPEND problems "${file} includes ${target}: engine/sync/${from_sub} is not above engine/sync/${to_sub}")
        endif()
      endif()
      continue()
    endif()
    if(NOT DEFINED level_${to_top}_${to_mod})
      list(APPEND problems "${file} includes ${target}: ${to_top}/${to_mod} is on no level")
    elseif(NOT level_${to_top}_${to_mod} LESS level_${from_top}_${from_mod})
      set(from_name "${from_top}/${from_mod}")
      if(from_mod STREQUAL "")
        set(from_name "${from_top}")
      endif()
      list(APPEND problems "${file} includes ${target}: ${from_name} is not above ${to_top}/${to_mod}")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(problems)
  foreach(p IN LISTS problems)
    message(NOTICE "${p}")
  endforeach()
  list(LENGTH problems count)
  message(FATAL_ERROR "${count} includes run against the layers (their levels are in cmake/check_layers.cmake)")
endif()
message(STATUS "layers hold in ${checked} files")
