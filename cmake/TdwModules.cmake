# Helpers shared by the libraries. A library is every .cpp under its src/ folder; its tests are
# tests/<module>_test.cpp, one executable each; its fuzz targets are fuzz/<name>_fuzz.cpp with a
# corpus in fuzz/corpus/<name>/. New files are picked up at the next build, no list to edit.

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

# tdw_tests(<library> <prefix> [DEPS <libs>...])
# Every tests/*_test.cpp becomes <prefix>_<name>_test, linked with the library and GoogleTest.
# Files in tests/support/ are shared helpers compiled into every test of the library.
# A test named *_desktop_test.cpp runs as one test inside scripts/with-desktop (private session bus,
# unlocked Secret Service, Xvfb display).
function(tdw_tests lib prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(support)
    add_library(${prefix}_test_support STATIC ${support})
    target_include_directories(${prefix}_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${prefix}_test_support PUBLIC ${lib} ${ARG_DEPS} GTest::gmock)
    set(support_lib ${prefix}_test_support)
  endif()
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    if(TDW_SANITIZE AND name MATCHES "_desktop_test$")
      # The sanitizer build runs no desktop test (scripts/test): building them there costs CI time.
      continue()
    endif()
    set(exe ${prefix}_${name})
    add_executable(${exe} ${test})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                              ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} ${ARG_DEPS} GTest::gmock_main)
    target_compile_definitions(${exe} PRIVATE
      TDW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TDW_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(name MATCHES "_desktop_test$")
      # Needs the session bus, the Secret Service or a display: runs whole inside a private desktop.
      add_test(NAME ${exe} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-desktop $<TARGET_FILE:${exe}>)
      set_tests_properties(${exe} PROPERTIES LABELS "${prefix};desktop")
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${prefix})
    endif()
  endforeach()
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
