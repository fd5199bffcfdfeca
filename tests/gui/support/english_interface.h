#pragma once
// A test fixture's member that shows the interface in English while the test runs (its
// assertions read the English texts) and puts the previous language back afterwards.
#include <string>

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

}  // namespace quillmar::testing
