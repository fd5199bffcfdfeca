#pragma once
// One candidate user language pack as the pack listing hands it to the localisation.
#include <string>

namespace quillmar {

struct LanguagePackFileDto {
  std::string file_name;  // the entry's name, or "language.csv" when it is not valid UTF-8
  std::string content;    // the whole file, valid UTF-8
  bool secondary = false; // from the read-only secondary folder rather than the primary one
};

}  // namespace quillmar
