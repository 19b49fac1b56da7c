cmake_minimum_required(VERSION 3.25)
# The architecture's invariants, checked over the sources of src/ (a CTest test in every flavour).
# usage: cmake -DSRC=<src dir> -DLIBRARIES=<file setting QUILM_LAYERING> -P check_layering.cmake
#   QUILM_LAYERING holds one "<library>:<folders>:<declared libraries>:<test libraries>" entry per
#   quilm_library() (comma-separated lists), recorded when the build is configured.
# 0. The declared dependencies between libraries form no cycle.
# 1. A file of folder A includes "B/..." only when B's library is A's or one A declares (DEPS);
#    the tests/ of a folder may also include what its TEST_LIBS provide.
# 2. An internal header is included only from its own folder.
#    The folder an include names is the one its path resolves to ("../checks/x.hpp" from
#    features/ is checks/), as the compiler finds it: beside the includer first, then under src/.
# 1c. A library declares no library whose headers none of its files include (its tests' needs are
#    TEST_LIBS): with 1, DEPS are exactly what its code includes. What its objects need at link
#    time is checked against the same declarations by scripts/check_links.sh.
# 1d. Folders of one library that call in one direction only (the folder rules below).
# 2. An internal header is included only from its own folder.
# 3. Third-party headers and file access appear only where the allow-lists below say; file access
#    is found however it is spelt: through a namespace alias of std::filesystem, a using-declaration
#    of a reader of core, a POSIX call.
# Prints every violation as path:line: message, and fails if there is any that is not among the
# known findings below.

# The tables: fields separated by "@", a reason beside each entry (no ";" in them: it splits lists).
# Internal headers: the public face of their library is another header.
set(internal_headers
  "incremental/engine.hpp@the untyped core that incremental.hpp wraps: code outside includes incremental.hpp"
  "incremental/engine_state.hpp@the records the engine's own files share: memos, tables, the gate, a thread's evaluation"
  "lspfw/ascii.hpp@ASCII case folding for the framework's own files: the framework stands on no library of the server's"
  "parser/grammar.hpp@the state of one parse and the productions, shared by the parser's own files"
  "types/invariant.hpp@stops the process on a broken invariant of the type tables, for their own files")

# Libraries with one door: code of another library includes only that header of theirs, or the
# light one beside it that only declares the names the door defines.
# <library>@<header>[,<light header>]@<why>
set(doors
  "analysis@analysis/analysis.hpp,analysis/analysis_fwd.hpp,analysis/analysis_host.hpp@the edge asks the analysis through its host and snapshots alone, and names them elsewhere without the database behind them")
# Headers of a door's library that only the tests of other libraries (and the benchmarks) include:
# <header>@<why>.
set(test_doors
  "analysis/analysis_testing.hpp@the analysis' conversions of the features' own answers, for tests that ask the features themselves")

# Folders that share a library but call in one direction: <folder>@<folder it never includes>@
# <names its code never mentions (regex)>@<why>.
set(folder_rules
  "features@analysis@AnalysisHost|AnalysisHandle|apply_change|WorkspaceLoad@a feature is a function over a snapshot that the host calls: it never reaches back into the host or its bookkeeping"
  "features@lsp@db::line_index|PathLineIndexes|protocol_position|protocol_offset|EditorPosition|EditorRange@a feature answers in byte spans of registered texts: lines and the editor's unit are counted once, by the analysis, over the index of the file the editor shows (a section's host), never over a registered text's own"
  "lsp@python@(analysis|features|python|core|db|checks|functions|typing|inc)::[a-z][a-z0-9_]*@the edge asks the analysis through its host, its snapshots and the warm-up: it calls no free function of the analysis or of what lies behind it (what a file is and what the disk holds are the host's to decide)"
  "lsp@typing@(typing|features|python|inc)::[A-Z][A-Za-z0-9_]*@the edge speaks the door's own value types (analysis/editor_forms.hpp, the host's changes): what the checks, the features, the Python runner and the engine hold stays behind the door"
  "server@typing@(typing|features|python|inc)::[A-Za-z_][A-Za-z0-9_]*@the server's entry point speaks the door's own value types, as the rest of the edge does")

# Findings that stand until a change in flight lands: "<path:line: message regex>@<why>". Each is
# printed and not counted; an entry that matches nothing in the whole tree fails: remove it.
set(known_findings)

# <name>@<include regex>@<where it may appear: regex on the path under src/>@<why there>
set(third_party
  "nlohmann@^nlohmann/@^(lspfw|lsp)/@the protocol is JSON: the framework and the edge convert it"
  "nlohmann@^nlohmann/@^python/.*[.]cpp$@the JSON documents of Python models, inside python's .cpp files"
  "Asio@^asio[./]@^(runtime|lspfw|lsp)/@the runtime, the protocol framework and the edge run on Asio"
  "Asio@^asio[./]@/tests/@tests drive coroutines and pools themselves"
  "uriparser@^uriparser/@^lspfw/[^/]*[.]cpp$@file URI <-> path, converted once in the framework"
  "ICU@^unicode/@^base/[^/]*[.]cpp$@the one set of Unicode helpers wraps ICU"
  "OpenSSL@^openssl/@^python/[^/]*[.]cpp$@SHA-256 keys of the Python model cache"
  "libyaml@^yaml[.]h$@^yaml/[^/]*[.]cpp$@the YAML record layer wraps libyaml")

# Reading or probing the disk: the file readers and the scans. FS stands for the names that reach
# std::filesystem in the file (fs, filesystem and the file's own namespace aliases of it). Matched
# against the line with a space in front, so a name at its start has a character before it. (CMake
# takes at most nine groups in an expression.)
set(disk_calls "exists|is_directory|is_regular_file|is_symlink|is_empty|is_other|is_fifo|is_socket|is_block_file|is_character_file|file_size|last_write_time|status|symlink_status|canonical|weakly_canonical|read_symlink|equivalent|directory_iterator|recursive_directory_iterator|directory_entry|create_directory|create_directories|create_symlink|create_hard_link|remove|remove_all|rename|copy|copy_file|copy_symlink|resize_file|permissions|space|hard_link_count|current_path|temp_directory_path")
set(file_io_pattern
  "<fstream>|[^A-Za-z0-9][io]?fstream[^A-Za-z0-9_]|[^A-Za-z0-9]filebuf[^A-Za-z0-9_]|[^A-Za-z0-9_]FILE[ \t]*[*]|[^A-Za-z0-9_.>](fopen|freopen|popen|opendir|fdopendir|scandir|stat|lstat|fstat|fstatat|statx|statvfs|access|faccessat|realpath|readlink|readlinkat|nftw)[ \t]*[(]|[^A-Za-z0-9_>]::(open|openat|creat|unlink|unlinkat|rename|mkdir|rmdir|chdir|getcwd)[ \t]*[(]|using[ \t]+namespace[ \t]+[:a-z]*filesystem([^A-Za-z0-9:]|$)|[^A-Za-z0-9_](FS)::(${disk_calls})([^A-Za-z0-9_]|$)")
# <where: regex on the path under src/>@<why there>
set(file_io
  "^core/file_io[.]cpp$@reads whole files: the one reader the loader and the queries call"
  "^core/dir_walk[.]cpp$@walks a project's scan paths"
  "^core/project_discovery[.]cpp$@finds quilm.yml and a file's owning project on disk"
  "^core/scan_paths[.]cpp$@where a scan path that climbs with .. lands on disk, and the scan below it"
  "^analysis/workspace_load[.]cpp$@probes a workspace folder while loading it"
  "^python/[^/]*[.]cpp$@finds interpreters and the SDK, writes the model cache"
  "/tests/@tests build their fixtures in temporary trees")

# Calls of core's readers and probes from outside core: the places below the edge that touch the
# disk. The queries are not among them: they read what the loader stored.
# Matched by name, however it is reached (core::f(, using core::f, &core::f, after a using-directive).
set(reader_pattern
  "[^A-Za-z0-9_.>](read_file_bytes|read_file_utf8|read_seed_csv|read_config_text|load_project_config|read_project_files|project_scan_paths_on_disk|walk_tree|scan_seed_and_source_files|entry_exists|entry_present|find_sources_file|find_config_file|enclosing_project_root|find_project_roots|infer_csv_columns|parse_source_yaml|discover_seeds|scan_source_yaml_files)([^A-Za-z0-9_]|$)")
# <where: regex on the path under src/>@<why there>
set(reader_calls
  "^analysis/workspace_load[.]cpp$@the loader: a project's files, seeds, sidecars, sources and quilm.yml when it is registered"
  "^analysis/document_sync[.]cpp$@an enclosing project, a sources file and a seed's sidecar, read on the blocking pool before the write"
  "^analysis/analysis_host[.]cpp$@what the host's prepared changes read (texts, moves made), on the blocking pool before the write"
  "^analysis/python_sync[.]cpp$@the configuration and model files a Python run needs, off the handler thread"
  "^python/@the model runner's own files"
  "^features/(code_actions|rename)[.]cpp$@edits never overwrite: a new file's name is checked on disk before it is offered"
  "/tests/@tests build their fixtures in temporary trees")

include(${LIBRARIES})

# folder -> library, library -> what its files and its tests may include.
foreach(entry IN LISTS QUILM_LAYERING)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 lib)
  list(GET fields 1 folders)
  list(GET fields 2 deps)
  list(GET fields 3 test_libs)
  string(REPLACE "," ";" folders "${folders}")
  string(REPLACE "," ";" deps "${deps}")
  string(REPLACE "," ";" test_libs "${test_libs}")
  foreach(folder IN LISTS folders)
    set(lib_of_${folder} ${lib})
  endforeach()
  list(APPEND all_libs ${lib})
  set(reach_${lib} ${deps})
  set(deps_of_${lib} ${lib} ${deps})
  set(test_deps_of_${lib})
  foreach(t IN LISTS test_libs)
    string(REGEX REPLACE "^quilm_" "" t "${t}")
    list(APPEND test_deps_of_${lib} ${t})
    if(NOT DEFINED lib_of_${t})
      # A library outside src/ (the LSP client): its headers are "<name>/...".
      set(lib_of_${t} ${t})
    endif()
  endforeach()
endforeach()

set(errors 0)
set(known 0)
# Sets `allowed` when `file` matches the path of an entry of the named "<where>@<why>" list.
macro(allowed_by rules)
  set(allowed OFF)
  foreach(rule IN LISTS ${rules})
    string(REGEX MATCH "^[^@]+" path_re "${rule}")
    if(file MATCHES "${path_re}")
      set(allowed ON)
    endif()
  endforeach()
endmacro()
macro(violation where message)
  set(is_known OFF)
  set(finding_index 0)
  foreach(rule IN LISTS known_findings)
    string(REGEX MATCH "^[^@]+" finding_re "${rule}")
    if("${where}: ${message}" MATCHES "${finding_re}")
      set(is_known ON)
      set(known_seen_${finding_index} ON)
    endif()
    math(EXPR finding_index "${finding_index} + 1")
  endforeach()
  if(is_known)
    message("${where}: ${message} (known finding)")
    math(EXPR known "${known} + 1")
  else()
    message("${where}: ${message}")
    math(EXPR errors "${errors} + 1")
  endif()
endmacro()

# 0. What each library reaches through its declared dependencies, to a fixed point: a library that
# reaches itself sits on a cycle, and includes that follow the declarations could then go both ways.
set(changed ON)
while(changed)
  set(changed OFF)
  foreach(lib IN LISTS all_libs)
    foreach(dep IN LISTS reach_${lib})
      foreach(next IN LISTS reach_${dep})
        if(NOT next IN_LIST reach_${lib})
          list(APPEND reach_${lib} ${next})
          set(changed ON)
        endif()
      endforeach()
    endforeach()
  endforeach()
endwhile()
foreach(lib IN LISTS all_libs)
  if(lib IN_LIST reach_${lib})
    violation("quilm_${lib}" "its declared DEPS lead back to itself: the libraries must form one direction")
  endif()
endforeach()

# Every file a compiler could be handed or include, whatever its extension.
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.hpp ${SRC}/*.cpp ${SRC}/*.h ${SRC}/*.hh ${SRC}/*.cc
  ${SRC}/*.cxx ${SRC}/*.ipp ${SRC}/*.inl ${SRC}/*.inc ${SRC}/*.tpp)
foreach(file IN LISTS files)
  if(file MATCHES "/tests/data/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${file}")
  get_filename_component(dir "${file}" DIRECTORY)
  set(is_test OFF)
  if(file MATCHES "^[^/]+/tests/")
    set(is_test ON)
  endif()
  set(lib ${lib_of_${folder}})
  # The names that reach std::filesystem here; a namespace alias adds its own.
  set(fs_names "fs|filesystem")
  string(REPLACE "FS" "${fs_names}" io_pattern "${file_io_pattern}")
  # One list element per line: list separators and brackets would split or join lines.
  file(READ ${SRC}/${file} text)
  string(REGEX REPLACE "[][;]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  set(io_reported OFF)
  set(readers_reported OFF)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    set(where "src/${file}:${n}")
    set(line " ${line}")
    if(line MATCHES "namespace[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*(::)?(std::)?(experimental::)?(${fs_names})([^A-Za-z0-9:]|$)")
      string(APPEND fs_names "|${CMAKE_MATCH_1}")
      string(REPLACE "FS" "${fs_names}" io_pattern "${file_io_pattern}")
    endif()
    if(NOT readers_reported AND NOT folder STREQUAL "core" AND line MATCHES "${reader_pattern}")
      set(what ${CMAKE_MATCH_1})
      allowed_by(reader_calls)
      if(NOT allowed)
        violation(${where} "reads the disk outside the loader and the edge: ${what} (cmake/check_layering.cmake)")
        set(readers_reported ON)
      endif()
    endif()
    if(NOT io_reported AND line MATCHES "${io_pattern}")
      string(STRIP "${CMAKE_MATCH_0}" what)
      allowed_by(file_io)
      if(NOT allowed)
        violation(${where} "file access outside the readers and scans: ${what} (cmake/check_layering.cmake)")
        set(io_reported ON)
      endif()
    endif()
    # 1d. Names a folder never mentions.
    foreach(rule IN LISTS folder_rules)
      string(REPLACE "@" ";" fields "${rule}")
      list(GET fields 0 rule_folder)
      list(GET fields 2 names_re)
      if(folder STREQUAL rule_folder AND NOT is_test
         AND line MATCHES "[^A-Za-z0-9_](${names_re})([^A-Za-z0-9_]|$)")
        list(GET fields 3 why)
        violation(${where} "${folder} mentions ${CMAKE_MATCH_1}: ${why}")
      endif()
    endforeach()
    if(NOT line MATCHES "^ [ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(header ${CMAKE_MATCH_2})
    # Where the compiler finds it: a quoted include beside the includer when it is there (or climbs
    # with ".."), else under src/, the one include root.
    set(resolved "${header}")
    if(quote STREQUAL "\"" AND (header MATCHES "(^|/)[.][.]?/" OR EXISTS "${SRC}/${dir}/${header}"))
      set(resolved "${dir}/${header}")
    endif()
    cmake_path(SET resolved NORMALIZE "${resolved}")
    if(resolved MATCHES "^[.][.]/")
      violation(${where} "${header} climbs out of src/: include it by its path under src/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${resolved}")
    # 1. Layering between folders.
    if(resolved MATCHES "/" AND DEFINED lib_of_${target} AND NOT target STREQUAL folder)
      set(target_lib ${lib_of_${target}})
      if(NOT is_test)
        list(APPEND included_by_${lib} ${target_lib})
      endif()
      if(NOT lib)
        violation(${where} "folder ${folder} has no quilm_library() declaring what it uses")
      elseif(NOT target_lib IN_LIST deps_of_${lib}
             AND NOT (is_test AND target_lib IN_LIST test_deps_of_${lib}))
        violation(${where} "${folder} (quilm_${lib}) includes ${resolved}, but quilm_${lib} does not declare quilm_${target_lib}")
      endif()
    endif()
    # 1b. One door into a library that has one.
    if(resolved MATCHES "/" AND DEFINED lib_of_${target} AND NOT lib STREQUAL lib_of_${target})
      foreach(rule IN LISTS doors)
        string(REPLACE "@" ";" fields "${rule}")
        list(GET fields 0 door_lib)
        list(GET fields 1 door)
        string(REPLACE "," ";" door_headers "${door}")
        list(GET door_headers 0 door)
        set(test_door OFF)
        foreach(test_rule IN LISTS test_doors)
          string(REGEX MATCH "^[^@]+" test_header "${test_rule}")
          if(is_test AND resolved STREQUAL test_header)
            set(test_door ON)
          endif()
        endforeach()
        if(lib_of_${target} STREQUAL door_lib AND NOT resolved IN_LIST door_headers
           AND NOT test_door)
          violation(${where} "${resolved}: quilm_${door_lib} is entered through ${door} only")
        endif()
      endforeach()
    endif()
    # 1d. Folders of one library that call in one direction.
    foreach(rule IN LISTS folder_rules)
      string(REPLACE "@" ";" fields "${rule}")
      list(GET fields 0 rule_folder)
      list(GET fields 1 other)
      if(folder STREQUAL rule_folder AND target STREQUAL other)
        violation(${where} "${folder} includes ${resolved}: ${folder} never includes ${other}/")
      endif()
    endforeach()
    # 2. Internal headers.
    foreach(rule IN LISTS internal_headers)
      string(REGEX MATCH "^[^@]+" internal "${rule}")
      if(resolved STREQUAL internal AND NOT target STREQUAL folder)
        violation(${where} "${resolved} is internal to ${target}/; include its public header")
      endif()
    endforeach()
    # 3. Third-party headers.
    set(third_known OFF)
    set(allowed OFF)
    foreach(rule IN LISTS third_party)
      string(REPLACE "@" ";" fields "${rule}")
      list(GET fields 1 header_re)
      list(GET fields 2 path_re)
      if(header MATCHES "${header_re}")
        set(third_known ON)
        list(GET fields 0 name)
        if(file MATCHES "${path_re}")
          set(allowed ON)
        endif()
      endif()
    endforeach()
    if(third_known AND NOT allowed)
      violation(${where} "${name} (${header}) is not allowed here (cmake/check_layering.cmake)")
    endif()
    # The runtime's headers name Asio's awaitable and nothing more of it.
    if(file MATCHES "^runtime/[^/]*[.]hpp$" AND header MATCHES "^asio" AND NOT header STREQUAL "asio/awaitable.hpp")
      violation(${where} "runtime headers include only asio/awaitable.hpp, not ${header}")
    endif()
  endforeach()
endforeach()

# 1c. Declared and never included: over a part of the tree (PARTIAL, the mutation test's one file)
# most declarations would look unused, so only a whole tree is checked for them, and for known
# findings that no longer hold.
if(NOT PARTIAL)
  set(finding_index 0)
  foreach(rule IN LISTS known_findings)
    if(NOT known_seen_${finding_index})
      string(REGEX MATCH "^[^@]+" finding_re "${rule}")
      violation("cmake/check_layering.cmake" "the known finding ${finding_re} no longer holds: remove it")
    endif()
    math(EXPR finding_index "${finding_index} + 1")
  endforeach()
  foreach(lib IN LISTS all_libs)
    foreach(dep IN LISTS deps_of_${lib})
      if(NOT dep STREQUAL lib AND NOT dep IN_LIST included_by_${lib})
        violation("quilm_${lib}" "declares quilm_${dep}, but none of its files includes a header of it")
      endif()
    endforeach()
  endforeach()
endif()

if(errors GREATER 0)
  message(FATAL_ERROR "${errors} architecture violation(s), ${known} known finding(s)")
endif()
list(LENGTH files count)
message("${count} files, ${known} known finding(s): the layering, the internal headers and the allow-lists hold")
