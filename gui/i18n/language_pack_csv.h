#pragma once
// Reading one user language pack: a CSV table of source texts and translations with
// "# language-code: …" / "# language-name: …" metadata lines anywhere in the file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::i18n {

struct LanguagePack {
  std::string code;          // accepted language code, e.g. "en"
  std::string display_name;  // the language-name, or the code when that is empty
  // (source, translation) in file order; a later repeat of a source wins.
  std::vector<std::pair<std::string, std::string>> entries;
};

// The language code a "language-code" value stands for ("pt_BR" → "pt"), or "" when the
// value is not accepted.
std::string accepted_language_code(std::string_view value);

// The pack in `content`, or the user-facing reason it cannot be used.
Result<LanguagePack> parse_language_pack(std::string_view content);

}  // namespace quillmar::i18n
