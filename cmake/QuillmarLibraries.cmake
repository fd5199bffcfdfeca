# The declared library graph: every library and program of ours names the libraries it
# uses, by folder, and links exactly those. The whole graph is written at configure time to
# include_graph.json in the build tree, with what each links besides our libraries, which
# tests/include_direction checks every #include against (a file includes only its own
# folder, its library's uses and core/base) and the audio stack's links (no SQLite).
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
  set_property(GLOBAL APPEND PROPERTY QUILLMAR_LIBRARY_FOLDERS "${folder}")
  set_property(GLOBAL PROPERTY "QUILLMAR_TARGET_${folder}" ${target})
  set_property(GLOBAL PROPERTY "QUILLMAR_KIND_${folder}" ${kind})
  set_property(GLOBAL PROPERTY "QUILLMAR_USES_${folder}" ${ARGN})
endfunction()

# The items of a list as JSON strings joined with ", " (quotes and backslashes escaped).
function(_quillmar_json_strings out)
  set(items "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# What a target links besides our own libraries (third-party targets, system libraries),
# once every call has linked what it needs.
function(_quillmar_outside_links target out)
  get_target_property(type ${target} TYPE)
  set(all "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND all ${own})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND all ${interface})
  endif()
  set(links "")
  foreach(link IN LISTS all)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(NOT link MATCHES "^quillmar_")
      list(APPEND links "${link}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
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
  quillmar_split_debug(${target})
endfunction()

# With QUILLMAR_SPLIT_DEBUG a program's debug information moves to <program>.debug beside
# it after the link, and the program keeps a link to that file (gdb and addr2line follow
# it): the program a user runs stays small, and a crash log's addresses still resolve.
function(quillmar_split_debug target)
  if(NOT QUILLMAR_SPLIT_DEBUG)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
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
  set(nodes "")
  foreach(folder IN LISTS folders)
    get_property(target GLOBAL PROPERTY "QUILLMAR_TARGET_${folder}")
    get_property(kind GLOBAL PROPERTY "QUILLMAR_KIND_${folder}")
    get_property(uses GLOBAL PROPERTY "QUILLMAR_USES_${folder}")
    _quillmar_outside_links(${target} links)
    _quillmar_json_strings(uses_json ${uses})
    _quillmar_json_strings(links_json ${links})
    list(APPEND nodes "  \"${folder}\": {\"target\": \"${target}\", \"kind\": \"${kind}\", \"uses\": [${uses_json}], \"links\": [${links_json}]}")
  endforeach()
  list(JOIN nodes ",\n" body)
  # Rewritten only when the graph changes, so an unchanged configure reruns nothing.
  file(CONFIGURE OUTPUT "${QUILLMAR_LIBRARY_GRAPH_FILE}" CONTENT "{\n${body}\n}\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quillmar_write_library_graph)
