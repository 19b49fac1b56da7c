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

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
if(QUILM_TESTS)
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(QUILM_BENCH)
  find_package(benchmark REQUIRED)
endif()

add_library(quilm_options INTERFACE)
target_compile_options(quilm_options INTERFACE -Wall -Wextra)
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

if(QUILM_FUZZ)
  # Coverage instrumentation for all code, so the fuzzers see inside the libraries; only the fuzz
  # targets link libFuzzer's own main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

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
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS Q_FOLDERS)
    list(APPEND dirs ${QUILM_SRC_DIR}/${folder})
  endforeach()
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
    target_include_directories(${target} PUBLIC ${QUILM_SRC_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QUILM_SRC_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  list(TRANSFORM Q_THREAD_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  quilm_unit_tests(${name} SOURCES ${tests} THREAD_TESTS ${Q_THREAD_TESTS} LABELS ${Q_TEST_LABELS}
    LIBS ${Q_TEST_LIBS})
endfunction()

# How every test binary is compiled. Test code is built at -O1 whatever the build type: it compiles
# much faster than at -O3 and runs fast enough, while the libraries it tests keep the optimisation of
# the server they go into.
# Unity builds: a test file's own code is small next to the GoogleTest and project headers it
# includes, so compiling a few of a binary's test files as one unit parses and instantiates those
# once per batch instead of once per file (about half the compile time of the tests). Files that
# define the same name at file scope go to different batches (cmake/unity_groups.py), and the
# batches are worked out again whenever a test file changes. A unity file names its sources by
# absolute path, so ccache shares these objects only within one checkout: QUILM_UNITY_TESTS=OFF
# compiles file by file for a cache shared between checkouts.
set(QUILM_UNITY_BATCH 8)
function(quilm_test_build_options target)
  target_compile_options(${target} PRIVATE -O1)
  if(NOT QUILM_UNITY_TESTS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py
      ${QUILM_UNITY_BATCH} ${sources}
    OUTPUT_VARIABLE groups COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" groups "${groups}")
  foreach(line IN LISTS groups)
    string(REGEX MATCH "^([0-9]+) (.+)$" _ "${line}")
    set_source_files_properties(${CMAKE_MATCH_2} PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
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
  if(NOT Q_SOURCES)
    return()
  endif()
  add_executable(${target} ${Q_SOURCES})
  quilm_test_build_options(${target})
  target_link_libraries(${target} PRIVATE quilm_${name} ${Q_LIBS} GTest::gmock_main GTest::gmock GTest::gtest)
  target_compile_definitions(${target} PRIVATE
    QUILM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    QUILM_FAKE_PYTHON_SDK="${QUILM_FAKE_PYTHON_SDK}")
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "unit;${Q_LABELS}" TIMEOUT 900)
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
  add_executable(quilm_tsan_tests ${sources})
  quilm_test_build_options(quilm_tsan_tests)
  target_link_libraries(quilm_tsan_tests PRIVATE ${libs} GTest::gmock_main GTest::gmock GTest::gtest)
  add_test(NAME quilm_tsan_tests COMMAND quilm_tsan_tests)
  set_tests_properties(quilm_tsan_tests PROPERTIES LABELS "unit;tsan" TIMEOUT 900)
endfunction()
