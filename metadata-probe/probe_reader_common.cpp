/*
 * Turns raw tag bytes into UTF-8 text, keeps the resulting fields in an ordered list and encodes
 * that list as JSON or as tab-separated lines. A container reader starts with open_container,
 * which puts the first fields into the caller's Meta, and then passes tag bytes through safe_str
 * on their way there. Validation, lossy decoding and Unicode trimming all rest on decode_utf8_at,
 * so they agree on what a valid sequence is. File errors travel back as text in a ReadResult.
 * BlockReader keeps its last block between calls, so a view it returned lasts only until the next
 * one.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "metadata-probe/probe_reader.h"
#include "metadata-probe/probe_reader_common.h"

namespace quillmar::probe_reader {

// While index_ is empty the list is walked; afterwards only the table is asked. Stored positions
// stay right as the list grows, because set and append either change a value in place or add at
// the end.
std::size_t Meta::find(std::string_view key) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return kNotFound;
  }
  auto it = index_.find(key);
  return it == index_.end() ? kNotFound : it->second;
}

void Meta::set(std::string_view key, std::string_view value) {
  // An empty value leaves an existing one untouched, so a later blank tag cannot wipe out an
  // earlier text.
  if (value.empty()) return;
  if (const std::size_t at = find(key); at != kNotFound) {
    entries_[at].second.assign(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::string(value));
  // Once the table is in use each new entry must enter it too, or find would miss the key and the
  // next set would add a duplicate.
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() >= kIndexedFrom) {
    // The 48th entry triggers the build, which indexes all the earlier entries along with the new
    // one.
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
}

void Meta::set_if_empty(std::string_view key, std::string_view value) {
  if (contains(key)) return;
  set(key, value);
}

void Meta::append(std::string_view key, std::string_view value, std::string_view separator) {
  // Leaving here keeps a separator from being added with nothing after it.
  if (value.empty()) return;
  const std::size_t at = find(key);
  if (at == kNotFound) return set(key, value);
  std::string& current = entries_[at].second;
  current.append(separator);
  current.append(value);
}

bool Meta::contains(std::string_view key) const { return find(key) != kNotFound; }

// The view points into the stored string, so copy it before the next set or append, which may
// rewrite or move that string.
std::optional<std::string_view> Meta::get(std::string_view key) const {
  const std::size_t at = find(key);
  if (at == kNotFound) return std::nullopt;
  return std::string_view(entries_[at].second);
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Read as unsigned, bytes from 0x80 up fall through unchanged; as negative chars they would pass
  // the control test below. The output is valid UTF-8 only when the input is.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          static const char* digits = "0123456789abcdef";
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Pairs go into an array, not an object, which preserves the list order. An empty list gives
// {"fields":[]}.
std::string fields_to_json(const FieldList& fields) {
  std::string out = "{\"fields\":[";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += "[\"";
    out += json_escape(key);
    out += "\",\"";
    out += json_escape(value);
    out += "\"]";
  }
  out += "]}";
  return out;
}

// After escaping, a raw tab or newline can only be a separator, which is what lets
// fields_from_compact split without looking at escapes.
void compact_append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::string fields_to_compact(const FieldList& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    compact_append_escaped(out, key);
    out += '\t';
    compact_append_escaped(out, value);
    out += '\n';
  }
  return out;
}

namespace {
// Works in one pass from the left, so an escaped backslash followed by the letter n comes back as
// those two characters and not as a newline.
std::string compact_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      // Any other letter after a backslash is no escape: the backslash is kept, as is a lone one
      // at the end of the text.
      if (n == '\\' || n == 't' || n == 'n' || n == 'r') {
        out += n == '\\' ? '\\' : n == 't' ? '\t' : n == 'n' ? '\n' : '\r';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
}  // namespace

FieldList fields_from_compact(std::string_view text) {
  FieldList fields;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Without a newline `end` is npos and substr takes the rest, so a last line that lacks its
    // newline still counts.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto tab = line.find('\t');
    // A line with no tab, an empty one included, is skipped; otherwise the first tab splits it and
    // later raw tabs stay in the value.
    if (tab == std::string_view::npos) continue;
    fields.emplace_back(compact_unescape(line.substr(0, tab)), compact_unescape(line.substr(tab + 1)));
  }
  return fields;
}

namespace {

bool is_ascii_trim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_ascii_set(std::string_view s) {
  while (!s.empty() && is_ascii_trim(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_trim(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// One U+FFFD per maximal invalid subpart is what a lossy decoder emits.
std::optional<char32_t> decode_utf8_at(std::string_view s, std::size_t& i, std::size_t* bad) {
  // The caller must ensure i < s.size(). The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, and
  // `i` moves on by 3.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  // These bounds apply to the second byte only. Narrowing them for E0 and F0 shuts out overlong
  // forms, for ED the surrogates, and for F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // Lead bytes start at C2 because C0 and C1 could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 == 0xE0) { len = 3; cp = b0 & 0x0F; lo = 0xA0; }
  else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) { len = 3; cp = b0 & 0x0F; }
  else if (b0 == 0xED) { len = 3; cp = b0 & 0x0F; hi = 0x9F; }
  else if (b0 == 0xF0) { len = 4; cp = b0 & 0x07; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) { len = 4; cp = b0 & 0x07; }
  else if (b0 == 0xF4) { len = 4; cp = b0 & 0x07; hi = 0x8F; }
  else {
    if (bad) *bad = 1;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // The k bytes accepted so far form one invalid subpart: E2 82 at the end of the text reports
      // 2, so a lossy decoder emits one replacement for both.
      if (bad) *bad = static_cast<std::size_t>(k);
      return std::nullopt;
    }
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned char first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
    if (b < first_lo || b > first_hi) {
      // The offending byte is not counted, as it may start a sequence of its own: E2 41 reports 1
      // and the letter A is decoded next.
      if (bad) *bad = static_cast<std::size_t>(k);
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// U+00E9 takes the second branch and gives C3 A9. The value is not checked, so a surrogate would
// be encoded as it stands.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most of any tag's text, need no decoding.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decode_utf8_at(bytes, i)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i, bad = 1;
    if (decode_utf8_at(bytes, i, &bad)) {
      out.append(bytes.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";
      // decode_utf8_at left `i` in place, and `bad` is at least 1, so the loop moves forward on
      // each failure.
      i = start + bad;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  // Bytes from 0x80 up take two bytes each, so twice the input is the most that can be needed.
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

namespace {

// The part of `text` that trim_unicode_whitespace keeps, without copying it.
std::string_view trimmed_unicode_view(std::string_view text) {
  // Decode into code points with their byte offsets, then cut both ends.
  std::size_t begin = 0;
  {
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t start = i;
      auto cp = decode_utf8_at(text, i);
      // An invalid byte counts as text and ends the trimming, so damaged input is kept rather than
      // cut away.
      if (!cp) { begin = start; break; }
      if (!is_unicode_white_space(*cp)) { begin = start; break; }
      begin = i;
    }
  }
  // Text made only of white space pushes `begin` to the end and leaves nothing.
  if (begin >= text.size()) return {};
  // An ASCII byte is never part of another sequence, so a last byte that is ASCII and no
  // space is the last non-space character: the common case needs no second walk.
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80 && !is_unicode_white_space(last)) return text.substr(begin);
  // Walk forward once more to find the end of the last non-space character.
  std::size_t i = begin;
  std::size_t last_end = begin;
  while (i < text.size()) {
    std::size_t start = i;
    auto cp = decode_utf8_at(text, i);
    // A failed decode does not advance, so step one byte by hand or the loop would not end.
    if (!cp) { i = start + 1; last_end = i; continue; }
    if (!is_unicode_white_space(*cp)) last_end = i;
  }
  return text.substr(begin, last_end - begin);
}

bool is_stripped_control(char c) {
  // The unsigned cast keeps UTF-8 lead and continuation bytes, which are negative where char is
  // signed, from being stripped as controls.
  return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) { return std::string(trimmed_unicode_view(text)); }

std::string strip_control_chars(std::string_view text) {
  // Most texts hold no control character: they are trimmed as they are, with one copy.
  if (std::none_of(text.begin(), text.end(), is_stripped_control)) return trim_unicode_whitespace(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_stripped_control(c)) continue;
    out += c;
  }
  // Trimming follows the stripping, so spaces that stood behind a control character at either end
  // go as well.
  return trim_unicode_whitespace(out);
}

// Text ends at the first NUL, as fixed-width tag fields are padded with them. One invalid sequence
// makes the whole text Latin-1: "Caf" followed by E9 is read as "Café".
std::string safe_str(std::string_view bytes) {
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (is_valid_utf8(bytes)) return strip_control_chars(trim_ascii_set(bytes));
  // A named copy is needed because trim_ascii_set returns a view into it.
  const std::string decoded = latin1_to_utf8(bytes);
  return strip_control_chars(trim_ascii_set(decoded));
}

std::string bytes_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// Fractions of a millisecond are cut, not rounded, and NaN or negative input gives "00.000". Hours
// and minutes appear only when needed: 3725.5 gives "01:02:05.500" and 75.25 gives "01:15.250".
std::string fmt_dur(double seconds) {
  uint64_t m = 0;
  if (!std::isnan(seconds)) {
    double ms = std::floor(std::max(seconds, 0.0) * 1000.0);
    // Converting a double of 2^64 or more to uint64_t is undefined, so huge and infinite durations
    // are capped first.
    m = ms >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
  }
  uint64_t h = m / 3600000, min = (m / 60000) % 60, s = (m / 1000) % 60, milli = m % 1000;
  char buf[64];
  if (m >= 3600000) {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(min), static_cast<unsigned long long>(s),
                  static_cast<unsigned long long>(milli));
  } else if (min != 0) {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu.%03llu", static_cast<unsigned long long>(min),
                  static_cast<unsigned long long>(s), static_cast<unsigned long long>(milli));
  } else {
    std::snprintf(buf, sizeof buf, "%02llu.%03llu", static_cast<unsigned long long>(s),
                  static_cast<unsigned long long>(milli));
  }
  return buf;
}

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
  text = trim_ascii_set(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing however long the text is;
    // 4294967295 passes and 4294967296 does not.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// 1536 gives "1.50 KB  (1536 bytes)". Division stops at TB, so larger sizes show as thousands of
// TB.
std::string file_size_text(uint64_t size) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(size);
  int unit = 0;
  if (size >= 1024) {
    value /= 1024.0;
    unit = 1;
    while (value >= 1024.0 && unit < 4) {
      value /= 1024.0;
      ++unit;
    }
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2f %s  (%llu bytes)", value, units[unit],
                static_cast<unsigned long long>(size));
  return buf;
}

// The text after the last dot, with ASCII capitals lowered: "take.WAV" gives "wav". No dot, or
// nothing after it, gives an empty text.
std::string file_ext(std::string_view path_text) {
  auto dot = path_text.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(path_text.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string grouped_number(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 62207 that is at i = 2, with
    // 3 left.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool is_printable_id(std::string_view id) {
  for (char c : id) {
    // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E) return false;
  }
  return !id.empty();
}

std::string chunk_id_text(std::string_view id) {
  if (is_printable_id(id)) return std::string(id);
  std::string out;
  for (char c : id) {
    char buf[8];
    // Without the unsigned char step a negative char would be sign-extended and print as eight hex
    // digits.
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

std::string truncated_chunk_text(std::string_view container, std::string_view id, uint64_t header_offset,
                                 uint64_t declared, uint64_t remaining) {
  return "Truncated " + std::string(container) + " chunk " + chunk_id_text(id) + " at byte " +
         grouped_number(header_offset) + ": declares " + grouped_number(declared) + " bytes, " +
         grouped_number(remaining) + " remain";
}

ReadResult<FileHandle> open_for_reading(const std::string& path_text) {
  auto file = ProbeFile::open(path_text);
  if (!file) return std::unexpected("Cannot open: " + std::string(std::strerror(file.error())));
  return std::move(*file);
}

ReadResult<OpenedContainer> open_container(const std::string& path_text, Meta& meta, std::size_t header_size) {
  auto opened = open_for_reading(path_text);
  if (!opened) return std::unexpected(opened.error());
  return open_container(std::move(*opened), meta, header_size);
}

// On success the file stands right after the header, where a chunk walk goes on reading. The
// handle moves into the result, so the file stays open as long as that result lives.
ReadResult<OpenedContainer> open_container(FileHandle file, Meta& meta, std::size_t header_size) {
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  meta.set("FileSize", file_size_text(*size));
  meta.set("Index", "1");
  std::string header(header_size, '\0');
  if (auto at_start = file->seek(0); !at_start) return std::unexpected(at_start.error());
  if (!file->read_exact(header.data(), header.size())) return std::unexpected("File too small");
  return OpenedContainer{std::move(file), *size, std::move(header)};
}

ReadResult<std::string_view> BlockReader::view(uint64_t offset, std::size_t size) {
  if (offset >= file_size_) return std::string_view();
  // Subtracting from the file size, with the offset already known to be below it, avoids the
  // overflow that offset + size could cause.
  const uint64_t available = std::min<uint64_t>(size, file_size_ - offset);
  // The whole request must lie in the block: with bytes 0 to 16383 held, 100 bytes from 16300 need
  // a new block.
  const bool held = offset >= block_start_ && offset - block_start_ + available <= block_.size();
  if (!held) {
    // A request larger than block_size_ makes the block grow to fit, and the end of the file cuts
    // it short.
    block_.resize(static_cast<std::size_t>(std::min<uint64_t>(std::max<uint64_t>(available, block_size_),
                                                              file_size_ - offset)));
    auto got = file_->pread_fully(offset, block_.data(), block_.size());
    if (!got) return std::unexpected(got.error());
    block_.resize(*got);
    block_start_ = offset;
  }
  return std::string_view(block_).substr(static_cast<std::size_t>(offset - block_start_),
                                         static_cast<std::size_t>(available));
}

ReadResult<std::string> read_at(ProbeFile* file, uint64_t offset, std::size_t size) {
  // This moves the file's own position, so a caller in the middle of a sequential walk must seek
  // back.
  if (auto moved = file->seek(offset); !moved) return std::unexpected(moved.error());
  std::string bytes(size, '\0');
  auto got = file->read(bytes.data(), size);
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);
  return bytes;
}

}  // namespace quillmar::probe_reader
