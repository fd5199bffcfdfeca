# One CTest test per GoogleTest suite of a test program: the program runs once per suite
# (--gtest_filter=<suite>.*) instead of once per test. Starting a test program costs about
# a tenth of a second (it loads some 160 shared libraries: FFmpeg's codecs and their
# dependencies), more than most tests take, so one process per test spent more than half
# of a test run starting processes. The suites are listed just before the tests run, so a
# new test needs no new configure.
#
#   quillmar_add_test_suites(<target> PREFIX <name prefix> [ENVIRONMENT <VAR=value>...])
#
# Tests are named <prefix><suite>, e.g. core/PlaybackManagerTest. One test of a suite:
# run the program itself with --gtest_filter=<suite>.<test>.
set(_QUILLMAR_LIST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake")

function(quillmar_add_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX" "ENVIRONMENT" ${ARGN})
  set(program "$<TARGET_FILE:${target}>")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${program}]==])
  if(NOT EXISTS [==[${list_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${program}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(QUILLMAR_SUITES_PROGRAM [==[${program}]==])
    set(QUILLMAR_SUITES_PREFIX [==[${ARG_PREFIX}]==])
    set(QUILLMAR_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
    set(QUILLMAR_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(QUILLMAR_SUITES_FILE [==[${list_file}]==])
    include([==[${_QUILLMAR_LIST_SUITES_SCRIPT}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
