# Shared build rules: compiler options, one static library per directory, unit tests beside it,
# benchmarks and fuzz targets.

set(QUILM_SRC_DIR ${PROJECT_SOURCE_DIR}/src)
# The stand-in for the SDK's runner package that the tests of Python models run.
set(QUILM_FAKE_PYTHON_SDK ${QUILM_SRC_DIR}/python/tests/data/fake_sdk)

# ccache when present: rebuilds of unchanged units (another checkout, a clean build) are cache hits.
# Paths are made relative to the source tree so checkouts in other directories share the cache.
find_program(QUILM_CCACHE ccache)
if(QUILM_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_NOHASHDIR=1 ${QUILM_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# lld links the large test and fuzz binaries in a fraction of the time the default linker takes
# (scripts/deps.sh installs it; without it the default linker is used).
find_program(QUILM_LLD ld.lld)
if(QUILM_LLD)
  add_link_options(-fuse-ld=lld)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ moves a function's unlikely blocks into a `.cold` part with an unwind entry of its own,
    # and gives an empty cold part an entry of length zero. lld keeps that entry, and its lookup
    # table holds one entry per start address: when an empty cold part starts where another
    # function's cold part does, the unwinder finds the empty one, and an exception leaving the
    # other part's cleanups (a cancelled query freeing its locals) aborts the process in
    # _Unwind_Resume. Without the split no part is empty; scripts/check_unwind_tables guards it.
    add_compile_options(-fno-reorder-blocks-and-partition)
  endif()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
if(QUILM_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUILM_UNITY)
  # Only the path: find_package(Python3) would start the interpreter (a second each here) to ask
  # its version.
  find_program(QUILM_PYTHON python3 REQUIRED)
endif()
if(QUILM_BENCH)
  find_package(benchmark REQUIRED)
endif()

add_library(quilm_options INTERFACE)
target_compile_options(quilm_options INTERFACE -Wall -Wextra)
# The build is kept free of warnings: `make` configures every tree with QUILM_WERROR, so a new
# warning fails the build that CI runs instead of joining a log nobody reads.
if(QUILM_WERROR)
  target_compile_options(quilm_options INTERFACE -Werror)
endif()
# g++ 12 warns of an overlapping copy inside libstdc++'s own `"literal" + std::string&&` (an
# insert at position 0) wherever inlining lets it see one, an alarm of that release alone (fixed
# in 13): which call raises it changes with what the optimiser inlines around it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quilm_options INTERFACE -Wno-restrict)
endif()
target_link_libraries(quilm_options INTERFACE Threads::Threads)
# Standalone Asio, no Boost.
# Asio picks aligned_alloc or operator new per translation unit, depending on which standard headers
# came first; one choice everywhere keeps its allocate and free paths matched.
target_compile_definitions(quilm_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 with libstdc++ has C++20 coroutines, but Asio does not detect them.
  target_compile_definitions(quilm_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

if(QUILM_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information costs a quarter of the
  # compile time of these builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_debug_info -gline-tables-only)
  else()
    set(_debug_info -g1)
  endif()
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  set(_san_flags -fsanitize=${QUILM_SANITIZE} -fno-omit-frame-pointer ${_debug_info})
  if(QUILM_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=all)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # UBSan's function check cannot compile coroutine frames on clang 14.
      list(APPEND _san_flags -fno-sanitize=function)
    endif()
  endif()
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()

# QUILM_CORO_ASAN (g++ release tree): the coroutine libraries (QUILM_CORO_LIBS), their suites, the
# server and the end-to-end suite are compiled a second time with ASan+UBSan as twins named
# <target>_gasan; the twins link the optimised analysis libraries of the same tree. g++ generates
# its own coroutine code, so the release binary's coroutines get checked under g++ too, without
# compiling the analysis a second time. Mixing instrumented and plain static libraries is sound for
# ASan and UBSan as long as the final link pulls in their runtimes, which the twins' link options do.
set(QUILM_CORO_LIBS runtime lspfw lsp)
add_library(quilm_gasan_options INTERFACE)
if(QUILM_CORO_ASAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR QUILM_SANITIZE)
    message(FATAL_ERROR "QUILM_CORO_ASAN is for the unsanitized g++ build")
  endif()
  set(_gasan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  # -Og: g++ compiles the instrumented coroutine code in less than half the time it takes at -O1
  # (a suite's batch 17 s against 42 s), and the twins run the optimised analysis either way.
  target_compile_options(quilm_gasan_options INTERFACE ${_gasan_flags} -Og)
  target_link_options(quilm_gasan_options INTERFACE ${_gasan_flags})
endif()

# <out>: the libraries a twin links instead of <libs>: the twin of each coroutine library (and of
# the LSP client the suites drive the server with), the others as they are, and the sanitizers.
function(quilm_twin_libs out)
  set(libs)
  foreach(lib IN LISTS ARGN)
    string(REGEX REPLACE "^quilm_" "" name "${lib}")
    if(name IN_LIST QUILM_CORO_LIBS OR lib STREQUAL "quilm_lspclient")
      list(APPEND libs ${lib}_gasan)
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} quilm_gasan_options PARENT_SCOPE)
endfunction()

# QUILM_FUZZ: coverage instrumentation for the libraries the fuzz targets run, so the fuzzers see
# inside them; only the fuzz targets link libFuzzer's own main. The libraries no target reaches
# (QUILM_UNFUZZED_LIBS: the server's requests and features, its runtime, the Python runner) are
# left without it: it would only slow their compile and the suites that run them.
set(QUILM_UNFUZZED_LIBS analysis features lsp runtime python)

# quilm_library(<name> [FOLDERS <folder>...] [DEPS <quilm libs>...] [EXTERNAL <targets>...]
#               [TEST_LABELS <labels>...] [TEST_LIBS <targets>...] [THREAD_TESTS <tests/x.cpp>...])
#   Builds every *.cpp of the current directory, and of each src/<folder> named in FOLDERS, into the
#   static library quilm_<name> (an interface library while there is none). The tests/*.cpp beside
#   each of those folders make the test binary quilm_<name>_tests, registered as one CTest test.
#   Headers are included as "<folder>/<header>.hpp".
#   THREAD_TESTS names the test files (relative to the current directory) that exercise threads:
#   the thread-sanitizer build compiles those alone, all libraries' into one binary.
function(quilm_library name)
  cmake_parse_arguments(Q "" "" "FOLDERS;DEPS;EXTERNAL;TEST_LABELS;TEST_LIBS;THREAD_TESTS" ${ARGN})
  set(target quilm_${name})
  set(deps quilm_options)
  foreach(d IN LISTS Q_DEPS)
    list(APPEND deps quilm_${d})
  endforeach()
  list(APPEND deps ${Q_EXTERNAL})
  get_filename_component(own_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS Q_FOLDERS)
    list(APPEND dirs ${QUILM_SRC_DIR}/${folder})
  endforeach()
  # What the layering test checks includes against (cmake/check_layering.cmake).
  set(folders ${own_folder} ${Q_FOLDERS})
  string(REPLACE ";" "," folders "${folders}")
  string(REPLACE ";" "," declared "${Q_DEPS}")
  string(REPLACE ";" "," test_libs "${Q_TEST_LIBS}")
  set_property(GLOBAL APPEND PROPERTY QUILM_LAYERING "${name}:${folders}:${declared}:${test_libs}")
  set(srcs)
  set(tests)
  foreach(dir IN LISTS dirs)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB dir_tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    list(APPEND srcs ${dir_srcs})
    list(APPEND tests ${dir_tests})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    # What the link-level check reads: the archive and its declarations (scripts/check_links.sh).
    set_property(GLOBAL APPEND PROPERTY QUILM_LINK_LAYERING "${name}|$<TARGET_FILE:${target}>|${declared}")
    target_include_directories(${target} PUBLIC ${QUILM_SRC_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    quilm_unity(${target} ${QUILM_UNITY_LIBS})
    if(QUILM_FUZZ AND NOT name IN_LIST QUILM_UNFUZZED_LIBS)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(QUILM_CORO_ASAN AND name IN_LIST QUILM_CORO_LIBS)
      quilm_twin_libs(twin_deps ${deps})
      add_library(${target}_gasan STATIC ${srcs})
      target_include_directories(${target}_gasan PUBLIC ${QUILM_SRC_DIR})
      target_link_libraries(${target}_gasan PUBLIC ${twin_deps})
      quilm_unity_twin(${target} ${target}_gasan)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QUILM_SRC_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  list(TRANSFORM Q_THREAD_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  quilm_unit_tests(${name} SOURCES ${tests} THREAD_TESTS ${Q_THREAD_TESTS} LABELS ${Q_TEST_LABELS}
    LIBS ${Q_TEST_LIBS})
endfunction()

# Unity builds: a file's own code is often small next to the standard, GoogleTest and project
# headers it includes, so compiling a few of a target's files as one unit parses and instantiates
# those once per batch instead of once per file (about half the compile time of the tests, 40% of
# the libraries'). Files that define the same name at file scope go to different batches
# (cmake/unity_groups.py, one run for every target of a configure, again whenever a source
# changes). The batch files are written here, not by CMake's UNITY_BUILD: they include their
# sources by a path relative to the project root, so ccache shares their objects between
# checkouts. Editing one file recompiles its batch: QUILM_UNITY_LIBS=OFF (or QUILM_UNITY_TESTS=OFF)
# compiles file by file while iterating. Test batches hold QUILM_UNITY_TEST_BATCH files: the
# Makefile's sanitizer trees, built once per run and never iterated in, take 16 (a test file's own
# code is smallest next to its headers: 18% less compile time for the database's suite than with 8).
set(QUILM_UNITY_BATCH 8)
set(QUILM_UNITY_TEST_BATCH 8 CACHE STRING "Files per unity batch of a test binary")

# Batches <target>'s sources when <enabled>, [<size>] files a batch (QUILM_UNITY_BATCH if absent).
function(quilm_unity target enabled)
  if(enabled)
    set_property(GLOBAL APPEND PROPERTY QUILM_UNITY_TARGETS ${target})
    if(ARGN)
      set_property(TARGET ${target} PROPERTY QUILM_UNITY_BATCH ${ARGN})
    endif()
  endif()
endfunction()

# <twin> compiles the same sources as <target>, in the same batches.
function(quilm_unity_twin target twin)
  get_property(batched GLOBAL PROPERTY QUILM_UNITY_TARGETS)
  if(target IN_LIST batched)
    set_property(GLOBAL APPEND PROPERTY QUILM_UNITY_TWINS_${target} ${twin})
  endif()
endfunction()

# Works out every registered target's batches and compiles those instead of its sources. Called
# once, after every target is declared.
function(quilm_unity_batches)
  get_property(targets GLOBAL PROPERTY QUILM_UNITY_TARGETS)
  if(NOT targets)
    return()
  endif()
  set(args)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(size ${target} QUILM_UNITY_BATCH)
    if(NOT size)
      set(size ${QUILM_UNITY_BATCH})
    endif()
    list(APPEND args "${target}:${size}" ${sources})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py)
  execute_process(COMMAND ${QUILM_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${args}
    OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" lines "${lines}")
  # g++ takes an unnamed namespace of an #included file for one that a header shares between
  # units, and warns (-Wsubobject-linkage) of every type holding a type of it: a file's private
  # records, the coroutine frames of its lambdas. A batch is a unit of its own that includes each
  # of its files once, so the warning is a false alarm in batch files alone.
  set(prologue "#if defined(__GNUC__) && !defined(__clang__)\n#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"\n#endif\n")
  set(batches)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([^ ]+) ([0-9]+) (.+)$" _ "${line}")
    set(batch ${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_MATCH_3})
    if(NOT DEFINED content_${batch})
      list(APPEND batches ${batch})
      set(target_${batch} ${CMAKE_MATCH_1})
      set(content_${batch} "${prologue}")
    endif()
    string(APPEND content_${batch} "#include \"${rel}\"\n")
    set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${CMAKE_MATCH_1}
      PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  foreach(batch IN LISTS batches)
    set(target ${target_${batch}})
    set(file ${CMAKE_BINARY_DIR}/unity/${batch}.cpp)
    # Rewritten only when its list changes, so a reconfigure recompiles nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "${content_${batch}}")
    get_property(twins GLOBAL PROPERTY QUILM_UNITY_TWINS_${target})
    foreach(t IN ITEMS ${target} ${twins})
      target_sources(${t} PRIVATE ${file})
      target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    endforeach()
  endforeach()
endfunction()

# How every test binary is compiled. Test code is built at a low level whatever the build type: it
# compiles much faster than at -O3 and runs fast enough, while the libraries it tests keep the
# optimisation of the server they go into. g++ takes a tenth less at -Og than at -O1 and longer at
# -O0 (the uninlined templates make more code); clang under ASan takes half the time at -O0 that it
# takes at -O1. The thread-sanitizer tree keeps -O1: at -O0 every level of a deep query chain
# instantiated in a test is several uninlined calls, and the deep-chain tests overflow the
# sanitizer's shadow call stack.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT QUILM_SANITIZE STREQUAL "thread")
  set(QUILM_TEST_OPTIMIZE -O0)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUILM_TEST_OPTIMIZE -O1)
else()
  set(QUILM_TEST_OPTIMIZE -Og)
endif()
function(quilm_test_build_options target)
  target_compile_options(${target} PRIVATE ${QUILM_TEST_OPTIMIZE})
  quilm_unity(${target} ${QUILM_UNITY_TESTS} ${QUILM_UNITY_TEST_BATCH})
endfunction()

# A test binary <target> of <sources> linked with <libs>, registered as one CTest test; under
# QUILM_CORO_ASAN, when <twin> is set, its twin <target>_gasan too (label gasan).
function(quilm_test_binary target twin)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS;LABELS;DEFINITIONS" ${ARGN})
  set(targets ${target})
  if(QUILM_CORO_ASAN AND twin)
    list(APPEND targets ${target}_gasan)
  endif()
  foreach(t IN LISTS targets)
    add_executable(${t} ${Q_SOURCES})
    if(NOT t STREQUAL "${target}_gasan")
      # A twin takes the level of its sanitizer options.
      target_compile_options(${t} PRIVATE ${QUILM_TEST_OPTIMIZE})
    endif()
    set(libs ${Q_LIBS})
    set(labels ${Q_LABELS})
    if(t STREQUAL "${target}_gasan")
      quilm_twin_libs(libs ${Q_LIBS})
      set(labels gasan)
      quilm_unity_twin(${target} ${t})
    else()
      quilm_unity(${t} ${QUILM_UNITY_TESTS} ${QUILM_UNITY_TEST_BATCH})
    endif()
    target_link_libraries(${t} PRIVATE ${libs} GTest::gmock_main GTest::gmock GTest::gtest)
    target_compile_definitions(${t} PRIVATE ${Q_DEFINITIONS})
    add_test(NAME ${t} COMMAND ${t})
    set_tests_properties(${t} PROPERTIES LABELS "${labels}" TIMEOUT 900)
    if(t STREQUAL "${target}_gasan")
      # The leak check, and a report stops the suite at once.
      set_property(TEST ${t} PROPERTY ENVIRONMENT
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)
    endif()
  endforeach()
endfunction()

# Unit tests of quilm_<name>: GoogleTest + GMock. Fixture files go in tests/data beside the
# library's own folder, reachable through the QUILM_TEST_DATA_DIR macro.
function(quilm_unit_tests name)
  cmake_parse_arguments(Q "" "" "SOURCES;THREAD_TESTS;LABELS;LIBS" ${ARGN})
  if(NOT QUILM_TESTS)
    return()
  endif()
  set(target quilm_${name}_tests)
  if(QUILM_SANITIZE STREQUAL "thread")
    # One binary for every library's threaded tests: quilm_tsan_tests (see quilm_thread_tests).
    if(Q_THREAD_TESTS)
      set_property(GLOBAL APPEND PROPERTY QUILM_THREAD_TEST_SOURCES ${Q_THREAD_TESTS})
      set_property(GLOBAL APPEND PROPERTY QUILM_THREAD_TEST_LIBS quilm_${name} ${Q_LIBS})
    endif()
    return()
  endif()
  if(QUILM_SANITIZE MATCHES "address" AND name IN_LIST QUILM_CORO_LIBS)
    # The coroutine libraries' suites run under ASan+UBSan as the g++ release tree's twins
    # (QUILM_CORO_ASAN), on the coroutine code g++ generates for the server that ships; here they
    # would run a second time on clang's, which ships nowhere.
    return()
  endif()
  if(NOT Q_SOURCES)
    return()
  endif()
  set(twin OFF)
  if(name IN_LIST QUILM_CORO_LIBS)
    set(twin ON)
  endif()
  quilm_test_binary(${target} ${twin} SOURCES ${Q_SOURCES} LABELS unit ${Q_LABELS}
    LIBS quilm_${name} ${Q_LIBS}
    DEFINITIONS QUILM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      QUILM_FAKE_PYTHON_SDK="${QUILM_FAKE_PYTHON_SDK}")
endfunction()

# The thread-sanitizer build's one test binary: the THREAD_TESTS of every library, linked with
# those libraries. Called once, after every library is declared.
function(quilm_thread_tests)
  if(NOT QUILM_TESTS OR NOT QUILM_SANITIZE STREQUAL "thread")
    return()
  endif()
  get_property(sources GLOBAL PROPERTY QUILM_THREAD_TEST_SOURCES)
  get_property(libs GLOBAL PROPERTY QUILM_THREAD_TEST_LIBS)
  list(REMOVE_DUPLICATES libs)
  quilm_test_binary(quilm_tsan_tests OFF SOURCES ${sources} LIBS ${libs} LABELS unit tsan)
  # Two batches, not one: that tree compiles little else, and one batch of all of them was its
  # longest step, with the second core idle.
  list(LENGTH sources count)
  math(EXPR half "(${count} + 1) / 2")
  set_property(TARGET quilm_tsan_tests PROPERTY QUILM_UNITY_BATCH ${half})
  # Started before the end-to-end shards (COST 1000), which then fill the other core: as the last
  # test to start, its 25 s ended `make test` with one core idle.
  set_tests_properties(quilm_tsan_tests PROPERTIES COST 2000)
endfunction()

# The architecture's invariants (cmake/check_layering.cmake) as a test in every flavour (label
# invariants), over the libraries as quilm_library() declared them. Called once, at the end.
function(quilm_layering_test)
  if(NOT QUILM_TESTS)
    return()
  endif()
  get_property(layering GLOBAL PROPERTY QUILM_LAYERING)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering.cmake
    CONTENT "set(QUILM_LAYERING \"${layering}\")\n")
  add_test(NAME quilm_layering COMMAND ${CMAKE_COMMAND} -DSRC=${QUILM_SRC_DIR}
    -DLIBRARIES=${CMAKE_BINARY_DIR}/layering.cmake -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake)
  set_tests_properties(quilm_layering PROPERTIES LABELS invariants)
  # The same declarations against what each library's objects need from the others.
  get_property(link_layering GLOBAL PROPERTY QUILM_LINK_LAYERING)
  string(REPLACE ";" "\n" link_layering "${link_layering}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link_layering.txt CONTENT "${link_layering}\n")
  add_test(NAME quilm_links COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_links.sh
    ${CMAKE_BINARY_DIR}/link_layering.txt)
  # Both checks fail on each break of the rules in a table (scripts/check_layering_mutations.sh).
  add_test(NAME quilm_layering_mutations COMMAND bash
    ${PROJECT_SOURCE_DIR}/scripts/check_layering_mutations.sh ${CMAKE_COMMAND}
    ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake ${QUILM_SRC_DIR} ${CMAKE_BINARY_DIR}/layering.cmake
    ${CMAKE_BINARY_DIR}/link_layering.txt ${CMAKE_CXX_COMPILER} ${CMAKE_AR})
  set_tests_properties(quilm_links quilm_layering_mutations PROPERTIES LABELS invariants)
endfunction()
