# Run by CTest before the tests (cmake/QuillmarTestSuites.cmake): asks a test program for
# its tests and writes one add_test per suite into QUILLMAR_SUITES_FILE.
execute_process(
  COMMAND "${QUILLMAR_SUITES_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${QUILLMAR_SUITES_WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR
    "Listing the tests of ${QUILLMAR_SUITES_PROGRAM} failed (${result}):\n${listing}${errors}")
endif()

# Suite lines start at the margin and end with a dot (a typed suite adds a comment); the
# tests below them are indented. Parameter texts may hold list separators and brackets,
# which must not split or join lines here.
string(REPLACE ";" "_" listing "${listing}")
string(REPLACE "[" "_" listing "${listing}")
string(REPLACE "]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suites 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.(  #.*)?$")
    set(name "${QUILLMAR_SUITES_PREFIX}${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${QUILLMAR_SUITES_PROGRAM}]==] [==[--gtest_filter=${CMAKE_MATCH_1}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES\n"
      "  WORKING_DIRECTORY [==[${QUILLMAR_SUITES_WORKING_DIRECTORY}]==]\n"
      "  ENVIRONMENT [==[${QUILLMAR_SUITES_ENVIRONMENT}]==])\n")
    # Suites that start a stand-in Reaper process: `pgrep` finds it machine-wide, so they
    # take turns.
    if(name MATCHES "/ReaperProcess")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK reaper_process)\n")
    endif()
    math(EXPR suites "${suites} + 1")
  endif()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "${QUILLMAR_SUITES_PROGRAM} listed no test suite:\n${listing}")
endif()
file(WRITE "${QUILLMAR_SUITES_FILE}" "${script}")
