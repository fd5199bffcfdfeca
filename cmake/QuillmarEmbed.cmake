# Embeds data files into a static library as byte arrays, so the programs never read
# their resources from the source tree at run time.
#
#   quillmar_embed_resources(<target> NAMESPACE <c++ namespace>
#                            FILES <name>=<absolute path> ...)
#
# Each entry is reachable by <name> through
#   std::optional<std::string_view> <namespace>::find(std::string_view name)
# declared in the generated header <target>/embedded.h.
set(_QUILLMAR_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(quillmar_embed_resources target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_gen")
  file(MAKE_DIRECTORY "${gen_dir}/${target}")
  set(sources "")
  set(decls "")
  set(entries "")
  set(index 0)
  foreach(entry IN LISTS ARG_FILES)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${entry}" ${after} -1 path)
    set(symbol "quillmar_embedded_${target}_${index}")
    string(MAKE_C_IDENTIFIER "${symbol}" symbol)
    set(out "${gen_dir}/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${out} -DSYMBOL=${symbol}
              -P "${_QUILLMAR_EMBED_SCRIPT}"
      DEPENDS "${path}" "${_QUILLMAR_EMBED_SCRIPT}"
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND sources "${out}")
    string(APPEND decls "extern const unsigned char ${symbol}[];\nextern const std::size_t ${symbol}_size;\n")
    string(APPEND entries "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(${symbol}), ${symbol}_size)},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(REPLACE "::" "_" guard "${ARG_NAMESPACE}")
  file(CONFIGURE OUTPUT "${gen_dir}/${target}/embedded.h" CONTENT
"#pragma once
#include <optional>
#include <string_view>

namespace ${ARG_NAMESPACE} {
// The embedded file registered under `name`, or nothing.
std::optional<std::string_view> find(std::string_view name);
}
" @ONLY)
  file(CONFIGURE OUTPUT "${gen_dir}/${target}_index.cpp" CONTENT
"#include \"${target}/embedded.h\"
#include <cstddef>
#include <utility>

${decls}
namespace ${ARG_NAMESPACE} {
std::optional<std::string_view> find(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> table[] = {
${entries}    {std::string_view(), std::string_view()}};
  for (const auto& [key, data] : table) {
    if (!key.empty() && key == name) return data;
  }
  return std::nullopt;
}
}
" @ONLY)
  add_library(${target} STATIC ${sources} "${gen_dir}/${target}_index.cpp")
  target_include_directories(${target} PUBLIC "${gen_dir}")
endfunction()
