# Helpers shared by the libraries. A library is every .cpp under its src/ folder; its tests are
# tests/<module>_test.cpp, built into one test program per folder; its fuzz targets are
# fuzz/<name>_fuzz.cpp with a corpus in fuzz/corpus/<name>/. New files are picked up at the next
# build, no list to edit.

set(TDW_FUZZ_DRIVER ${CMAKE_CURRENT_LIST_DIR}/fuzz_driver.cpp)

# tdw_library(<target> [DEPS <libs>...])
function(tdw_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# tdw_tests(<library> <prefix> [LABEL <label>] [SANITIZE_SHARDS <n>] [DEPS <libs>...]
#           [DEFINES <defs>...] [DEPENDS <targets>...])
# The tests of a folder, tests/*_test.cpp, linked with the library and GoogleTest. They build into one
# test program, <prefix>_tests, so the folder's large static libraries are linked once, not once a
# file. Two kinds of file get a program of their own, <prefix>_<name>: a file with its own main()
# (it starts itself again as a child process, say), and a *_desktop_test.cpp, which needs the session
# bus, the Secret Service or a display and runs whole inside scripts/with-desktop (private session
# bus, unlocked Secret Service, Xvfb display). Files in tests/support/ are shared helpers, compiled
# once into <prefix>_test_support. Every test program gets DEFINES, DEPS and DEPENDS; LABEL (the
# prefix by default) labels its tests in CTest. The function leaves the list of desktop programs it
# made in <prefix>_DESKTOP_TESTS in the caller's scope, for their test properties. SANITIZE_SHARDS
# (TDW_SANITIZE_SHARDS by default) is how many shards the folder's shared test program runs as in
# the sanitizer build: a folder of long tests takes more, so that no shard of it ends long after the
# others.
function(tdw_tests lib prefix)
  cmake_parse_arguments(ARG "" "LABEL;SANITIZE_SHARDS" "DEPS;DEFINES;DEPENDS" ${ARGN})
  set(${prefix}_DESKTOP_TESTS "" PARENT_SCOPE)
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${prefix})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(support_lib)
  if(support)
    add_library(${prefix}_test_support STATIC ${support})
    target_include_directories(${prefix}_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${prefix}_test_support PUBLIC ${lib} ${ARG_DEPS} GTest::gmock)
    tdw_test_code_options(${prefix}_test_support)
    set(support_lib ${prefix}_test_support)
  endif()
  set(shared)
  set(alone)
  set(desktop)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    if(name MATCHES "_desktop_test$")
      # The sanitizer build runs no desktop test (scripts/test): building them there costs CI time.
      if(NOT TDW_SANITIZE)
        list(APPEND desktop ${test})
      endif()
    else()
      file(STRINGS ${test} own_main REGEX "^int main\\(")
      if(own_main)
        list(APPEND alone ${test})
      else()
        list(APPEND shared ${test})
      endif()
    endif()
  endforeach()

  set(programs)
  if(shared)
    add_executable(${prefix}_tests ${shared})
    list(APPEND programs ${prefix}_tests)
    # The headers every test reads, parsed once for the whole program.
    target_precompile_headers(${prefix}_tests PRIVATE ${TDW_TEST_PCH})
  endif()
  foreach(test ${alone} ${desktop})
    get_filename_component(name ${test} NAME_WE)
    add_executable(${prefix}_${name} ${test})
    list(APPEND programs ${prefix}_${name})
  endforeach()
  foreach(exe ${programs})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                              ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} ${ARG_DEPS} GTest::gmock_main)
    target_compile_definitions(${exe} PRIVATE
      TDW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TDW_BINARY_DIR="${CMAKE_BINARY_DIR}" ${ARG_DEFINES})
    tdw_test_code_options(${exe})
    if(ARG_DEPENDS)
      add_dependencies(${exe} ${ARG_DEPENDS})
    endif()
  endforeach()
  set(desktop_programs)
  foreach(test ${desktop})
    get_filename_component(name ${test} NAME_WE)
    set(exe ${prefix}_${name})
    add_test(NAME ${exe} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-desktop $<TARGET_FILE:${exe}>)
    set_tests_properties(${exe} PROPERTIES LABELS "${ARG_LABEL};desktop")
    list(APPEND desktop_programs ${exe})
  endforeach()
  foreach(exe ${programs})
    if(exe IN_LIST desktop_programs)
    elseif(TDW_SANITIZE)
      # Under the sanitizers a test program's start (the sanitizers' own set-up and, at the end, the
      # leak check) costs about a second of processor: each program runs as a few shards of its
      # tests, side by side, rather than once per test. The shards of the programs cut finer start
      # first (their cost), so that the longest do not start last.
      set(shards ${TDW_SANITIZE_SHARDS})
      if(ARG_SANITIZE_SHARDS AND exe STREQUAL "${prefix}_tests")
        set(shards ${ARG_SANITIZE_SHARDS})
      endif()
      foreach(shard RANGE 1 ${shards})
        math(EXPR index "${shard} - 1")
        add_test(NAME ${exe}.shard-${shard}-of-${shards} COMMAND ${exe})
        set_tests_properties(${exe}.shard-${shard}-of-${shards} PROPERTIES
          LABELS ${ARG_LABEL} TIMEOUT 1200 COST ${shards}
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      endforeach()
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABEL})
    endif()
  endforeach()
  set(${prefix}_DESKTOP_TESTS ${desktop_programs} PARENT_SCOPE)
endfunction()

# The headers nearly every test file reads: parsing them is most of a test file's compile time.
set(TDW_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h> <algorithm>
    <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional> <string> <string_view>
    <thread> <vector>)

# tdw_test_code_options(<target>)
# Test code (not the code it tests, which keeps the build's own flags) is compiled without
# optimisation, with line tables: the assertions' expansions and the tables of cases are most of a
# test file, they run once, and optimising them cost about a third of a test file's compile time in
# the plain build and close to half in the sanitizer build. Every failure still names its file and
# line. A Debug build keeps its own flags.
function(tdw_test_code_options target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
endfunction()

# tdw_fuzzers(<library>)
# With TDW_FUZZ (clang), each fuzz/<name>_fuzz.cpp builds a libFuzzer binary <name>_fuzz.
# Without it, the same file is linked with a small driver that replays fuzz/corpus/<name>/ as a
# regression test, so every stored finding keeps being checked by the ordinary test run.
function(tdw_fuzzers lib)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzzers})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    if(TDW_FUZZ)
      add_executable(${stem} ${src})
      target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_include_directories(${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${stem} PRIVATE ${lib})
    elseif(BUILD_TESTING)
      add_executable(${stem}_replay ${src} ${TDW_FUZZ_DRIVER})
      target_include_directories(${stem}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${stem}_replay PRIVATE ${lib})
      add_test(NAME fuzz_corpus.${name}
               COMMAND ${stem}_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS fuzz)
    endif()
  endforeach()
endfunction()
