# cmake -P cmake/tests/web_pages_test.cmake: which pages the program's build embeds
# (cmake/WebPages.cmake), for each way a checkout can stand.
include(${CMAKE_CURRENT_LIST_DIR}/../WebPages.cmake)

set(work ${CMAKE_CURRENT_BINARY_DIR}/web-pages-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/bare/dist ${work}/built/dist ${work}/fixture ${work}/other)
file(WRITE ${work}/built/dist/app.html "<html></html>")
file(WRITE ${work}/fixture/app.html "<html>fixture</html>")
file(WRITE ${work}/other/app.html "<html>other</html>")

set(failures 0)
# expect(<case> <web> <expected dir> <expected build> <error part, or "-"> <arguments...>)
function(expect name web want_dir want_build want_error)
  tdw_web_pages(OUT_DIR dir OUT_BUILD build OUT_ERROR error WEB ${work}/${web}
                FIXTURE_DIR ${work}/fixture ${ARGN})
  set(bad "")
  if(want_error STREQUAL "-")
    if(error)
      set(bad "stops with: ${error}")
    elseif(NOT dir STREQUAL want_dir OR NOT build STREQUAL want_build)
      set(bad "embeds ${dir} (built first: ${build}), not ${want_dir} (built first: ${want_build})")
    endif()
  elseif(NOT error MATCHES "${want_error}")
    set(bad "says \"${error}\", not one with \"${want_error}\"")
  endif()
  if(bad)
    message(SEND_ERROR "${name}: ${bad}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

# A clone with neither pages nor tools, as a packager or a bench configures it: no placeholder.
expect("a bare clone stops" bare "" OFF "holds none.*run scripts/setup" TESTS)
expect("a bare clone without tests stops" bare "" OFF "-DTDW_WEB_DIST=" "")
# With the pages' tools the build builds the pages, whether they are there yet or not.
expect("tools, no pages: built first" bare ${work}/bare/dist ON - TESTS TOOLS)
expect("tools and pages: built first when stale" built ${work}/built/dist ON - TOOLS)
# Built pages without the tools are taken as they stand.
expect("pages, no tools" built ${work}/built/dist OFF - TESTS)
# The fixture only when a test build asks for it by name.
expect("a test build asking for the fixture" bare ${work}/fixture OFF - FIXTURE TESTS TOOLS)
expect("the fixture in a build without tests" built "" OFF "for builds with their tests only" FIXTURE)
# A folder named by the configuration, as it stands.
expect("a named folder" bare ${work}/other OFF - DIST ${work}/other TOOLS TESTS)
expect("a named folder without pages" built "" OFF "holds no app.html" DIST ${work}/bare/dist)

file(REMOVE_RECURSE ${work})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} cases failed")
endif()
message(STATUS "web pages: every case embeds what it should")
