/*
 * Turns the text of one pack into a language code, a display name and a list of translation pairs.
 * Lines are sorted first: blank ones are dropped, those starting with '#' feed the metadata, and
 * the rest are joined again for the CSV parser. The code is required and is checked before the
 * table, then the header row must name both columns, in any order and among any others.
 */
#include "gui/i18n/language_pack_csv.h"

#include <algorithm>
#include <optional>

#include "core/base/csv.h"
#include "core/base/text.h"

namespace quillmar::i18n {
namespace {

using csv::Record;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// The file's lines without "\r\n" ends; a last line without "\n" counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a '\r' before a '\n' is removed; one at the very end of an unterminated last line
    // stays.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Metadata {
  std::string code;
  std::optional<std::string> name;
};

// `body` is a metadata line after its leading white space.
void read_metadata_line(std::string_view body, Metadata& metadata) {
  // For a line of nothing but '#' the search gives npos, which min() cuts to the length, leaving
  // an empty body.
  body.remove_prefix(std::min(body.find_first_not_of('#'), body.size()));
  const std::string_view rest = text::trim_unicode_white_space(body);
  // The first colon divides, so a value may contain colons itself.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view field = text::trim_unicode_white_space(rest.substr(0, colon));
  const std::string_view value = text::trim_unicode_white_space(rest.substr(colon + 1));
  if (text::eq_ignore_ascii_case(field, "language-code")) {
    // An unusable code leaves an earlier good one in force.
    if (std::string code = accepted_language_code(value); !code.empty()) metadata.code = std::move(code);
  } else if (text::eq_ignore_ascii_case(field, "language-name")) {
    // The last name wins even when empty, and an empty one makes the code the display name.
    metadata.name = std::string(value);
  }
}

std::optional<std::size_t> column_named(const Record& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    // With repeated column names the first one counts.
    if (text::eq_ignore_ascii_case(text::trim_unicode_white_space(header[i]), name)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string accepted_language_code(std::string_view value) {
  std::string code = text::ascii_lowercase(value);
  // Cuts at the first '-' or '_': "zh-Hans" is lowercased to "zh-hans" and becomes "zh". "-en"
  // becomes empty and fails the length check below.
  code.resize(std::min(code.find_first_of("-_"), code.size()));
  if (code.size() < 2 || code.size() > 8 || !std::all_of(code.begin(), code.end(), is_ascii_letter)) return {};
  return code;
}

Result<LanguagePack> parse_language_pack(std::string_view content) {
  // Left in place, the mark would hide a '#' or become part of the first column name.
  if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  Metadata metadata;
  std::string data;
  bool first_data_line = true;
  for (std::string_view line : split_lines(content)) {
    const std::string_view body = text::trim_unicode_white_space(line);
    if (body.empty()) continue;
    if (body.starts_with('#')) {
      read_metadata_line(body, metadata);
      continue;
    }
    if (!first_data_line) data += '\n';
    // The untrimmed line goes in, so white space inside the row reaches the CSV parser as written.
    data += line;
    first_data_line = false;
  }
  if (metadata.code.empty()) return err("缺少有效的 language-code 元数据头。");
  const std::vector<Record> records = csv::parse(data);
  if (records.empty()) return err("缺少 CSV 字段头。");
  const auto source_column = column_named(records.front(), "source_text");
  if (!source_column) return err("缺少 source_text 字段。");
  const auto translation_column = column_named(records.front(), "translation");
  if (!translation_column) return err("缺少 translation 字段。");

  LanguagePack pack;
  pack.code = metadata.code;
  pack.display_name = metadata.name && !metadata.name->empty() ? *metadata.name : metadata.code;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    // A row may be shorter than the header; its missing cells read as empty, and the row is then
    // skipped like an untranslated one. A pack with no usable row is still a valid pack without
    // entries.
    auto cell = [&](std::size_t column) { return column < record.size() ? text::trimmed(record[column]) : std::string(); };
    std::string source = cell(*source_column);
    std::string translation = cell(*translation_column);
    if (source.empty() || translation.empty()) continue;
    pack.entries.emplace_back(std::move(source), std::move(translation));
  }
  return pack;
}

}  // namespace quillmar::i18n
