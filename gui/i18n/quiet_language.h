#pragma once
// The language of the texts drawn before the window's state exists (the library check's and
// the upgrade's overlays), set without a word to what follows the interface language: the
// fonts were baked for the saved language before the first frame, and a change they saw
// would start a bake of their own and drop the one of the names under way. Undone with the
// language that was current before, which leaves everything as if it had never been set.
#include <string_view>

namespace quillmar::i18n {

void set_language_quietly(std::string_view code);

}  // namespace quillmar::i18n
