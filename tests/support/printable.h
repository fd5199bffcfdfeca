#pragma once
// Case texts for test names and messages: ctest shows a parameter's printed value in the
// test's name, so only plain ASCII letters, digits and a few marks are kept and every
// other byte is written as \xNN.
#include <string>
#include <string_view>

namespace quillmar::testing {

std::string printable(std::string_view text);

}  // namespace quillmar::testing
