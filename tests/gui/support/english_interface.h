#pragma once
// A test fixture's member that shows the interface in English while the test runs (its
// assertions read the English texts) and puts the previous language back afterwards.
#include <string>
#include <string_view>

#include "gui/i18n/i18n.h"

namespace quillmar::testing {

class EnglishInterface {
 public:
  EnglishInterface() : previous_(i18n::current_language()) { i18n::set_language("en"); }
  ~EnglishInterface() { i18n::set_language(previous_); }
  EnglishInterface(const EnglishInterface&) = delete;
  EnglishInterface& operator=(const EnglishInterface&) = delete;

 private:
  std::string previous_;
};

// Whether the text has characters of the CJK blocks (U+3000..U+9FFF, U+FF00..U+FFEF): an
// interface text left untranslated in an English window.
inline bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && next >= 0xBC && next <= 0xBF)) return true;
  }
  return false;
}

}  // namespace quillmar::testing
