/*
 * Fills the bar's labels from an embedded JSON table chosen by language code; whenever no usable
 * table turns up, the result is BarTexts' own Chinese defaults.
 */
#include "plugin-host/editor_texts.h"

#include <nlohmann/json.hpp>

#include "quillmar_resources/embedded.h"

namespace quillmar::editor {

namespace {

// A key with a context after "|" falls back to the text before it, as in the window.
std::string translated(const nlohmann::json& table, const std::string& key) {
  if (const auto found = table.find(key); found != table.end() && found->is_string()) return found->get<std::string>();
  // A key without "|" comes back whole: find gives npos, which substr takes as the full length.
  return key.substr(0, key.find('|'));
}

}  // namespace

BarTexts bar_texts_for(const char* language) {
  BarTexts texts;
  const std::string code = language ? language : "";
  if (code != "en" && code != "ja") return texts;
  const auto document = resources::find("i18n/" + code + ".json");
  if (!document) return texts;
  // With exceptions off, broken JSON gives a discarded value, which the is_object test below turns
  // away.
  const nlohmann::json table = nlohmann::json::parse(*document, nullptr, false);
  if (!table.is_object()) return texts;
  texts.preview = translated(table, "预览|editor button");
  texts.render = translated(table, "渲染|editor button");
  texts.rendering = translated(table, "渲染中…");
  texts.target_prefix = translated(table, "目标音频：");
  texts.no_target = translated(table, "未选择音频");
  return texts;
}

}  // namespace quillmar::editor
