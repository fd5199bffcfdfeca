/*
 * Turns text into CSV fields and CSV bytes back into records. Writing scans a field and either
 * copies it or quotes it; the guarded variants put an apostrophe in front and then take the same
 * path. Reading is a state machine that keeps the open field, the row's ended fields and the quote
 * flags between `feed` calls, so input may be cut at any byte, and `finish` must follow the last
 * call to hand on a row without a line feed. `parse` drives it over a text in memory, `read_file`
 * over checked pieces of a file.
 */
#include "core/base/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"

namespace quillmar::csv {

namespace {

// Characters that force a field into quotes.
constexpr std::array<bool, 256> kCsvSpecial = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : {',', '"', '\n', '\r'}) special[c] = true;
  return special;
}();

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  bool needs_quotes = false;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F is negative and would index before the array without
    // the cast.
    if (kCsvSpecial[static_cast<unsigned char>(c)]) {
      needs_quotes = true;
      break;
    }
  }
  if (!needs_quotes) {
    out.append(text);
    return;
  }
  out.push_back('"');
  // Each pass copies up to and including a quote, then adds its double: a"b gives a" plus ", then
  // b, so "a""b" with the outer quotes. After a quote at the very end, `start` equals the size and
  // the last append adds nothing.
  for (std::size_t start = 0;;) {
    const std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, quote + 1 - start));
    out.push_back('"');
    start = quote + 1;
  }
  out.push_back('"');
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped(out, text);
  return out;
}

bool starts_like_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

void append_escaped_guarded(std::string& out, std::string_view text, FormulaGuard guard) {
  // With `reversible`, 'x is written as ''x, so dropping one apostrophe restores it; with
  // `one_way` it is written as it stands.
  const bool guarded =
      starts_like_formula(text) || (guard == FormulaGuard::reversible && text.starts_with('\''));
  if (!guarded) {
    append_escaped(out, text);
    return;
  }
  std::string cell;
  cell.reserve(text.size() + 1);
  cell.push_back('\'');
  cell.append(text);
  append_escaped(out, cell);
}

std::string escape_guarded(std::string_view text, FormulaGuard guard) {
  std::string out;
  // Room for the apostrophe and the two enclosing quotes; doubled inner quotes may still make it
  // grow.
  out.reserve(text.size() + 3);
  append_escaped_guarded(out, text, guard);
  return out;
}

void unguard(std::string& cell) {
  if (cell.starts_with('\'')) cell.erase(0, 1);
}

Result<void> CsvStreamParser::check_size() const {
  if (limits_.field_bytes != 0 && field_.size() > limits_.field_bytes) {
    return err(fmt::format("第 {} 行第 {} 列超过 {} 字节的上限", row_index_ + 1, row_.size() + 1, limits_.field_bytes));
  }
  // `row_bytes_` covers ended fields only, so the open field is added here. A size equal to the
  // limit passes.
  if (limits_.row_bytes != 0 && row_bytes_ + field_.size() > limits_.row_bytes) {
    return err(fmt::format("第 {} 行超过 {} 字节的上限", row_index_ + 1, limits_.row_bytes));
  }
  return {};
}

Result<void> CsvStreamParser::end_field() {
  // Tested before the push: with a limit of 3, the fourth field is refused when it ends, not when
  // its first byte arrives.
  if (limits_.row_fields != 0 && row_.size() >= limits_.row_fields) {
    return err(fmt::format("第 {} 行超过 {} 个字段的上限", row_index_ + 1, limits_.row_fields));
  }
  row_bytes_ += field_.size();
  row_.push_back(std::move(field_));
  // A moved-from string has an unspecified value, so it is cleared before the next field is built
  // in it.
  field_.clear();
  return {};
}

Result<void> CsvStreamParser::emit_row(const RowSink& sink) {
  if (auto ended = end_field(); !ended) return ended;
  // Must come after `end_field`, which adds the last field's bytes to this count.
  row_bytes_ = 0;
  Record row = std::move(row_);
  row_.clear();
  // The index advances before the sink runs, so a row the sink refuses is counted too. The sink
  // gets a local row it may move from.
  const std::uint64_t index = row_index_++;
  return sink(index, row);
}

Result<void> CsvStreamParser::feed(std::string_view bytes, const RowSink& sink) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (in_quotes_) {
      // The follower may arrive in a later `feed` call, so the undecided quote is kept as a
      // member. It is only set while `in_quotes_` is true.
      if (quote_pending_) {
        quote_pending_ = false;
        if (bytes[i] == '"') {
          field_.push_back('"');
          ++i;
          if (auto sized = check_size(); !sized) return sized;
          continue;
        }
        // The quote closed the section; this character is read outside it.
        in_quotes_ = false;
        // `i` stays put, so in "a",b the comma after the closing quote is read again below and
        // ends the field.
        continue;
      }
      // Copy the run of text up to the next quote in one go.
      const std::size_t quote = bytes.find('"', i);
      const std::size_t end = quote == std::string_view::npos ? n : quote;
      field_.append(bytes.data() + i, end - i);
      if (auto sized = check_size(); !sized) return sized;
      i = end;
      if (quote != std::string_view::npos) {
        quote_pending_ = true;
        ++i;
      }
      continue;
    }
    const char c = bytes[i++];
    switch (c) {
      case '\n':
        if (auto done = emit_row(sink); !done) return done;
        break;
      case '\r':
        break;
      case '"':
        // For a"b, `field_start` keeps the quote as text, while `anywhere` drops it and opens a
        // section at b.
        if (opening_ == QuoteOpening::anywhere || field_.empty()) {
          in_quotes_ = true;
        } else {
          field_.push_back('"');
        }
        break;
      case ',':
        if (auto ended = end_field(); !ended) return ended;
        break;
      default:
        field_.push_back(c);
        if (auto sized = check_size(); !sized) return sized;
    }
  }
  return {};
}

Result<void> CsvStreamParser::finish(const RowSink& sink, Unterminated unterminated) {
  if (quote_pending_) {
    quote_pending_ = false;
    in_quotes_ = false;
  }
  if (in_quotes_ && unterminated == Unterminated::fail) return err("unterminated quoted field");
  // After a final line feed both are empty and no extra row appears; "a," leaves one ended field,
  // so its empty second cell is still handed on.
  if (!field_.empty() || !row_.empty()) return emit_row(sink);
  return {};
}

std::vector<Record> parse(std::string_view text) {
  std::vector<Record> records;
  const RowSink collect = [&records](std::uint64_t, Record& row) -> Result<void> {
    records.push_back(std::move(row));
    return {};
  };
  // Default limits are all zero, which turns the size errors off, and `ends_field` below rules out
  // the unterminated one.
  CsvStreamParser parser(QuoteOpening::anywhere);
  // The collecting sink never fails.
  (void)parser.feed(text, collect);
  (void)parser.finish(collect, CsvStreamParser::Unterminated::ends_field);
  return records;
}

namespace {

constexpr std::size_t kCsvReadBufferBytes = 8192;
// A line longer than this goes to the parser in pieces.
constexpr std::size_t kCsvLinePieceBytes = 64 * 1024;

// The length of the longest prefix of `text` that does not end inside a UTF-8 sequence
// (an invalid tail is left for the check to find).
std::size_t whole_characters_prefix(std::string_view text) {
  std::size_t start = text.size();
  // A UTF-8 sequence has at most four bytes, so four steps back reach the lead byte of any valid
  // tail.
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[start - 1]);
    if ((byte & 0xC0) != 0x80) {
      const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
      // `start - 1` is the lead byte's index. For 10 bytes ending in E4 BD, the lead at 8 needs 3
      // bytes but has 2, so 8 is returned and both bytes wait for the rest.
      return text.size() - (start - 1) >= length ? text.size() : start - 1;
    }
    --start;
  }
  return text.size();
}
constexpr std::string_view kCsvInvalidUtf8 = "stream did not contain valid UTF-8";

std::string csv_path_text(const std::filesystem::path& path) { return utf8::to_valid(path.native()); }

std::string csv_read_error(const std::filesystem::path& path, std::string_view error) {
  return fmt::format("failed to read csv file {}: {}", csv_path_text(path), error);
}

std::string csv_parse_error(const std::filesystem::path& path, std::string_view message) {
  return fmt::format("failed to parse csv file {}: {}", csv_path_text(path), message);
}

}  // namespace

Result<void> read_file(const std::filesystem::path& path, const RowSink& sink, Limits limits) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(csv_read_error(path, system_errors::errno_text(errno)));

  CsvStreamParser parser(QuoteOpening::field_start, limits);
  // A line is checked before its text is parsed, and a row is handed on only at its line
  // feed, so a row is never handed on from a line that turns out to be broken. A long line
  // goes to the parser in checked pieces (each ending on a whole character), so what is
  // held is the parser's bounded row, not the line.
  std::string line;
  char buffer[kCsvReadBufferBytes];
  const auto feed_checked = [&](std::size_t count) -> Result<void> {
    const std::string_view piece(line.data(), count);
    if (!utf8::is_valid(piece)) return err(csv_read_error(path, kCsvInvalidUtf8));
    auto fed = parser.feed(piece, sink);
    // `piece` views `line`, so the bytes may go only after the parser has read them. What stays is
    // the cut-off start of a character, which the next read completes.
    line.erase(0, count);
    if (!fed) return err(csv_parse_error(path, fed.error()));
    return {};
  };
  const auto take_line = [&]() -> Result<void> { return feed_checked(line.size()); };
  const auto take_long_line_piece = [&]() -> Result<void> {
    // A line is below 65536 bytes before a read adds up to 8192, so `line` never holds more than
    // 73727.
    if (line.size() < kCsvLinePieceBytes) return {};
    // At most the last few bytes are held back from a text this long, so the prefix is never empty
    // and each call makes progress.
    return feed_checked(whole_characters_prefix(line));
  };
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return err(csv_read_error(path, system_errors::errno_text(errno)));
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t feed_end = chunk.find('\n');
      if (feed_end == std::string_view::npos) {
        line.append(chunk);
        if (auto done = take_long_line_piece(); !done) return done;
        break;
      }
      // The line feed goes along because the parser ends a row on it; inside a quoted section it
      // becomes text and the row goes on with the next line. That byte never occurs within a
      // multi-byte UTF-8 character, so the cut splits none.
      line.append(chunk.substr(0, feed_end + 1));
      chunk.remove_prefix(feed_end + 1);
      if (auto done = take_line(); !done) return done;
    }
  }
  // The last line may lack its line feed. It is checked whole, so a character cut off by the end
  // of the file is reported as invalid UTF-8.
  if (!line.empty()) {
    if (auto done = take_line(); !done) return done;
  }
  if (auto done = parser.finish(sink); !done) return err(csv_parse_error(path, done.error()));
  return {};
}

}  // namespace quillmar::csv
