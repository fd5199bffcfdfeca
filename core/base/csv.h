#pragma once
// Splitting CSV text into records, as the data tables and user files we read write it.
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::csv {

// One line's cells.
using Record = std::vector<std::string>;

// Splits CSV text into records: a quote anywhere in a cell opens a quoted section, in
// which commas and line breaks are text and a doubled quote is one quote; an unterminated
// section runs to the end; carriage returns outside quotes are dropped; cells are not
// trimmed. Never fails.
std::vector<Record> parse(std::string_view text);

}  // namespace quillmar::csv
