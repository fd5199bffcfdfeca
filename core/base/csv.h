#pragma once
// CSV text into records: whole texts (`parse`, for the data tables and user files we read
// whole) and files streamed row by row (`CsvStreamParser`, `read_file`, for exports of any
// length). One state machine serves both, so the two read quoting alike. And the one
// quoting rule of every CSV file we write (`escape`), with the guard against spreadsheet
// formulas for files meant to be opened in a spreadsheet (`escape_guarded`).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::csv {

// One line's cells.
using Record = std::vector<std::string>;

// A field as written: enclosed in double quotes, inner quotes doubled, only when it holds
// a comma, a double quote, a line feed or a carriage return; otherwise unchanged (an
// empty text stays empty).
std::string escape(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

// Files a user may open in a spreadsheet: a cell whose text starts with "=", "+", "-",
// "@", a tab or a carriage return would be run as a formula there, so such a cell gets an
// apostrophe in front, which makes the spreadsheet show it as text.
bool starts_like_formula(std::string_view text);
enum class FormulaGuard {
  // Only cells that start like a formula (reports that are never read back).
  one_way,
  // Also cells that already start with an apostrophe, so a reader that drops exactly one
  // leading apostrophe (`unguard`) gets every cell back unchanged.
  reversible,
};
// The field as `escape` writes it, after the guard's apostrophe (inside the quotes).
std::string escape_guarded(std::string_view text, FormulaGuard guard);
void append_escaped_guarded(std::string& out, std::string_view text, FormulaGuard guard);
// Gives a cell read from a file written with `FormulaGuard::reversible` its text back:
// one leading apostrophe is dropped.
void unguard(std::string& cell);

// Where a double quote outside a quoted section opens one.
enum class QuoteOpening {
  field_start,  // only as the first character of a field; elsewhere it is text
  anywhere,     // anywhere in a field
};

// Receives each ended row with its index (0 is the first row of the input, blank rows
// counted); an error stops the parse.
using RowSink = std::function<Result<void>(std::uint64_t row_index, Record& row)>;

// The most one row may take into memory: a field, and a row's fields together, in bytes
// as read (quotes undone), and the number of a row's fields (each empty field still costs
// a string's own size, so a row of commas is bound by its count, not its bytes). Zero: no
// bound.
struct Limits {
  std::size_t field_bytes = 0;
  std::size_t row_bytes = 0;
  std::size_t row_fields = 0;
};

// The streaming parse state. Bytes go in with `feed`, in pieces of any size; each row
// is handed to the sink as soon as its line feed arrives. Commas and line feeds end
// fields and rows; carriage returns outside quotes are dropped; inside quotes every
// character is text and a doubled quote is one quote; text after a closing quote joins
// the field. Cells are never trimmed. Only ASCII bytes are special, so UTF-8 text
// passes through whole.
class CsvStreamParser {
 public:
  explicit CsvStreamParser(QuoteOpening opening = QuoteOpening::field_start, Limits limits = {})
      : opening_(opening), limits_(limits) {}

  // Parses `bytes`; the first sink error ends it (and the parser is spent), and so does a
  // field or row above the limits: "第 {row} 行第 {column} 列超过 {limit} 字节的上限",
  // "第 {row} 行超过 {limit} 字节的上限" or "第 {row} 行超过 {limit} 个字段的上限", rows and
  // columns counted from 1 as a spreadsheet shows them, before more than the limit is held.
  Result<void> feed(std::string_view bytes, const RowSink& sink);
  // What `finish` makes of a quoted section still open at the end of input.
  enum class Unterminated {
    fail,       // "unterminated quoted field", and no final row
    ends_field  // its text so far ends the field
  };
  // End of input: a quote still waiting for its follower closes the section; then the
  // final row is ended if it holds anything (a last line without its line feed).
  Result<void> finish(const RowSink& sink, Unterminated unterminated = Unterminated::fail);
  // True inside a quoted section.
  bool in_quotes() const { return in_quotes_; }
  // Rows handed to the sink so far.
  std::uint64_t row_index() const { return row_index_; }

  // Ends the current row (an empty field too, so "a," has two cells and an empty line
  // is one empty cell) and hands it to the sink.
  Result<void> emit_row(const RowSink& sink);

 private:
  // A field grown past the limits, said as feed's error; ok otherwise.
  Result<void> check_size() const;
  // Moves the field into the row; refused when the row would hold more fields than the
  // limit.
  Result<void> end_field();

  QuoteOpening opening_;
  Limits limits_;
  std::size_t row_bytes_ = 0;  // of the row's ended fields
  std::string field_;
  Record row_;
  bool in_quotes_ = false;
  bool quote_pending_ = false;  // a quote inside a section whose follower is not read yet
  std::uint64_t row_index_ = 0;
};

// Splits CSV text into records: a quote anywhere in a cell opens a quoted section; an
// unterminated section runs to the end. Never fails.
std::vector<Record> parse(std::string_view text);

// Streams the file at `path` through a parser (quotes open at field starts only, fields
// and rows bound by `limits`), line by line, a long line in pieces that end on whole
// characters, each checked to be UTF-8 before it is parsed: what is held is a row within
// the limits, never a whole line. A byte-order mark is kept (it is part of the first
// cell). Errors: "failed to read csv file {path}: {error}" when the file cannot be
// opened or read or a line is not UTF-8; "failed to parse csv file {path}: {message}"
// for a sink error, a field or row above the limits, or a quoted field still open at
// the end ("unterminated quoted field").
// A file of zero bytes hands no row to the sink.
Result<void> read_file(const std::filesystem::path& path, const RowSink& sink, Limits limits = {});

}  // namespace quillmar::csv
