# The declared library graph: every library and program of ours names the libraries it
# uses, by folder, and links exactly those. The whole graph is written at configure time to
# include_graph.json in the build tree, which tests/include_direction checks every
# #include against (a file includes only its own folder, its library's uses and core/base).
#
# A folder's library is named after it: core/db -> quillmar_core_db, gui/views/player ->
# quillmar_gui_views_player, metadata-probe -> quillmar_metadata_probe.
#
#   quillmar_library(<folder> [USES <folder>...])
#       a static library of the folder's *.cpp files (an interface library while it has
#       none), linking its uses PUBLIC
#   quillmar_program(<target> FOLDER <folder> [USES <folder>...])
#       a program of the folder's *.cpp files, linking its uses
# Third-party libraries are linked beside the call with target_link_libraries.

set(QUILLMAR_LIBRARY_GRAPH_FILE "${CMAKE_BINARY_DIR}/include_graph.json")

function(quillmar_library_target folder out)
  string(REGEX REPLACE "[/-]" "_" name "${folder}")
  set(${out} "quillmar_${name}" PARENT_SCOPE)
endfunction()

# Records one node of the graph and links its uses.
function(_quillmar_declare target kind folder scope)
  set(links "")
  foreach(use IN LISTS ARGN)
    quillmar_library_target("${use}" use_target)
    list(APPEND links ${use_target})
  endforeach()
  if(links)
    target_link_libraries(${target} ${scope} ${links})
  endif()
  list(JOIN ARGN "\", \"" uses)
  if(uses)
    set(uses "\"${uses}\"")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLMAR_LIBRARY_FOLDERS "${folder}")
  set_property(GLOBAL APPEND PROPERTY QUILLMAR_LIBRARY_GRAPH
    "  \"${folder}\": {\"target\": \"${target}\", \"kind\": \"${kind}\", \"uses\": [${uses}]}")
  set_property(GLOBAL PROPERTY "QUILLMAR_USES_${folder}" ${ARGN})
endfunction()

function(quillmar_library folder)
  cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
  quillmar_library_target("${folder}" target)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  _quillmar_declare(${target} library "${folder}" ${scope} ${ARG_USES})
endfunction()

function(quillmar_program target)
  cmake_parse_arguments(ARG "" "FOLDER" "USES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp")
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  _quillmar_declare(${target} program "${ARG_FOLDER}" PRIVATE ${ARG_USES})
endfunction()

# Runs once every folder has declared itself (deferred to the end of the top directory).
# A use of an undeclared folder stops the configure here, rather than as a missing
# -lquillmar_... at link time.
function(_quillmar_write_library_graph)
  get_property(folders GLOBAL PROPERTY QUILLMAR_LIBRARY_FOLDERS)
  foreach(folder IN LISTS folders)
    get_property(uses GLOBAL PROPERTY "QUILLMAR_USES_${folder}")
    foreach(use IN LISTS uses)
      if(NOT use IN_LIST folders)
        message(FATAL_ERROR "${folder} uses ${use}, which no quillmar_library() declares")
      endif()
    endforeach()
  endforeach()
  get_property(nodes GLOBAL PROPERTY QUILLMAR_LIBRARY_GRAPH)
  list(JOIN nodes ",\n" body)
  # Rewritten only when the graph changes, so an unchanged configure reruns nothing.
  file(CONFIGURE OUTPUT "${QUILLMAR_LIBRARY_GRAPH_FILE}" CONTENT "{\n${body}\n}\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quillmar_write_library_graph)
