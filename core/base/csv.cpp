#include "core/base/csv.h"

#include <utility>

namespace quillmar::csv {

std::vector<Record> parse(std::string_view text) {
  std::vector<Record> records;
  Record record;
  std::string current;
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        current.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    switch (c) {
      case '\n':
        record.push_back(std::move(current));
        current.clear();
        records.push_back(std::move(record));
        record.clear();
        break;
      case '\r':
        break;
      case '"':
        in_quotes = true;
        break;
      case ',':
        record.push_back(std::move(current));
        current.clear();
        break;
      default:
        current.push_back(c);
    }
  }
  if (!current.empty() || !record.empty()) {
    record.push_back(std::move(current));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace quillmar::csv
