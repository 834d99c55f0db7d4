# Which pages the program embeds (apps/companion/CMakeLists.txt), kept apart so that
# cmake/tests/web_pages_test.cmake can try every case in script mode.
#
# tdw_web_pages(OUT_DIR <var> OUT_BUILD <var> OUT_ERROR <var>
#               WEB <apps/web> FIXTURE_DIR <folder> [DIST <folder>] [FIXTURE] [TESTS] [TOOLS])
#   FIXTURE  the tests' small fixture pages of FIXTURE_DIR, only in a build with its tests (TESTS);
#   DIST     that folder of built pages, as it stands;
#   else     <WEB>/dist: built by the build (scripts/web-build) when they are missing or stale if
#            the pages' tools are installed (TOOLS), else as they stand when they are there; without
#            either there is nothing to embed.
# OUT_DIR is the folder to embed, OUT_BUILD whether the build runs scripts/web-build first, and
# OUT_ERROR, when not empty, the sentence the configuration stops with.
function(tdw_web_pages)
  cmake_parse_arguments(ARG "FIXTURE;TESTS;TOOLS" "OUT_DIR;OUT_BUILD;OUT_ERROR;WEB;FIXTURE_DIR;DIST" ""
                        ${ARGN})
  set(dir "")
  set(build OFF)
  set(error "")
  if(ARG_FIXTURE)
    if(ARG_TESTS)
      set(dir ${ARG_FIXTURE_DIR})
    else()
      set(error "TDW_WEB_FIXTURE embeds the tests' placeholder pages and is for builds with their \
tests only (BUILD_TESTING=ON): a build without them embeds the built pages")
    endif()
  elseif(ARG_DIST)
    set(dir ${ARG_DIST})
    if(NOT EXISTS ${dir}/app.html)
      set(error "TDW_WEB_DIST names ${dir}, which holds no app.html: name a folder of built pages \
(apps/web/dist after scripts/web-build)")
    endif()
  else()
    set(dir ${ARG_WEB}/dist)
    if(ARG_TOOLS)
      set(build ON)
    elseif(NOT EXISTS ${dir}/app.html)
      set(error "the program embeds the built pages, and ${dir} holds none while the pages' tools \
are not installed to build them: run scripts/setup (it installs them, and the build then builds the \
pages), or configure with -DTDW_WEB_DIST=<a folder of built pages>")
    endif()
  endif()
  set(${ARG_OUT_DIR} ${dir} PARENT_SCOPE)
  set(${ARG_OUT_BUILD} ${build} PARENT_SCOPE)
  set(${ARG_OUT_ERROR} "${error}" PARENT_SCOPE)
endfunction()
