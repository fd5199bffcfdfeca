/*
 * Writes what one ImGui frame showed, with running input counts, as a JSON file, and reads such
 * text back into a FrameDump. FrameDumpWriter follows the frame: frame_begins starts collecting
 * items and takes the waiting input, then either frame_drawn builds, labels and writes the dump or
 * frame_not_shown drops the items but keeps the input counts. frame_dump_json puts the text
 * together through DumpWriter, which places the commas. parse_frame_dump goes the other way with
 * one DumpReader handed down through the read functions; a failure in any of them is thrown as
 * Broken and becomes an error result there. The keys written have to match the key arrays the
 * reader checks.
 */
#include "gui/testing/frame_dump.h"

#include <imgui_internal.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "gui/testing/item_log.h"

namespace quillmar::testing {
namespace {

// The dump is written as text directly and read back by a reader that knows its fields: a
// window drawing every frame for a test and a test reading every one of them spent more in
// building and walking JSON documents than in anything else they did.

class DumpWriter {
 public:
  // The buffer belongs to the caller and must outlive the writer.
  explicit DumpWriter(fmt::memory_buffer& out) : out_(out) {}

  void raw(std::string_view text) { out_.append(text); }
  // The name is copied without escaping, so it must hold no quote, backslash or control character.
  // Setting fresh_ afterwards keeps a comma from landing between the colon and the value.
  void key(std::string_view name) {
    separate();
    out_.push_back('"');
    out_.append(name);
    out_.append(std::string_view("\":"));
    fresh_ = true;
  }
  template <typename T>
  void whole(T value) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", value);
  }
  // The shortest text that reads back as the same float (or double); JSON has no infinity.
  template <typename T>
  void real(T value) {
    separate();
    if (std::isfinite(value)) {
      fmt::format_to(std::back_inserter(out_), "{}", value);
    } else {
      out_.append(std::string_view("null"));
    }
  }
  void boolean(bool value) {
    separate();
    out_.append(value ? std::string_view("true") : std::string_view("false"));
  }
  // Texts cut inside a character (a clipped run) must not stop the dump: each invalid part
  // becomes U+FFFD.
  void string(std::string_view text) {
    separate();
    out_.push_back('"');
    // Plain bytes are not copied one by one: they gather between run and i and are appended when
    // something needs replacing, or at the end. For a"b the quote at 1 first appends a, then the
    // escaped quote, and run becomes 2; the b follows after the loop.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        const utf8::Decoded d = utf8::decode_at(text, i);
        if (d.valid) {
          // A valid character beyond ASCII stays in the run and is written as its own bytes, not
          // as an escape.
          i += d.length;
          continue;
        }
        out_.append(text.substr(run, i - run));
        out_.append(std::string_view("\xEF\xBF\xBD"));
        i += d.length;
        run = i;
        continue;
      }
      out_.append(text.substr(run, i - run));
      switch (c) {
        case '"': out_.append(std::string_view("\\\"")); break;
        case '\\': out_.append(std::string_view("\\\\")); break;
        case '\b': out_.append(std::string_view("\\b")); break;
        case '\f': out_.append(std::string_view("\\f")); break;
        case '\n': out_.append(std::string_view("\\n")); break;
        case '\r': out_.append(std::string_view("\\r")); break;
        case '\t': out_.append(std::string_view("\\t")); break;
        default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c); break;
      }
      run = ++i;
    }
    out_.append(text.substr(run));
    out_.push_back('"');
  }
  // The bracket is itself a value of whatever surrounds it, so it may need a comma before it,
  // while the first value inside must have none.
  void open(char bracket) {
    separate();
    out_.push_back(bracket);
    fresh_ = true;
  }
  void close(char bracket) {
    out_.push_back(bracket);
    // The closed list or object now counts as a value, so a following one gets its comma, as
    // between the pairs in [[1,2],[3,4]]. This also holds for an empty list, which leaves fresh_
    // set until here.
    fresh_ = false;
  }
  void point(ImVec2 p) {
    open('[');
    real(p.x);
    real(p.y);
    close(']');
  }
  void box(const Rect& r) {
    open('[');
    real(r.min.x);
    real(r.min.y);
    real(r.max.x);
    real(r.max.y);
    close(']');
  }
  // `each` has to write exactly one value per element, since commas are placed per value.
  template <typename List, typename Each>
  void list(const List& values, Each each) {
    open('[');
    for (const auto& value : values) each(value);
    close(']');
  }

 private:
  // A comma before every value or key but the first of its list or object (and none after a key).
  void separate() {
    if (!fresh_) out_.push_back(',');
    fresh_ = false;
  }
  fmt::memory_buffer& out_;
  // True where no comma is due: at the very start, after an opening bracket and after a key.
  bool fresh_ = true;
};

// A broken dump, with what is wrong; caught in parse_frame_dump.
struct Broken {
  // The message, already carrying the byte position where reading stopped.
  std::string what;
};

// Reads the dump in one pass with a single position, at_, that moves forward as values are taken.
// The caller asks for the type it expects, and anything else ends the read through fail. The text
// is viewed, not copied, so it must outlive the reader.
class DumpReader {
 public:
  explicit DumpReader(std::string_view text) : text_(text) {}

  // The position reported is at_, which is why some callers step back to the start of a bad token
  // first.
  [[noreturn]] void fail(std::string_view what) const {
    throw Broken{fmt::format("{} at byte {}", what, at_)};
  }
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // Skips white space but leaves the character itself unread, so it can be used to look ahead.
  bool next_is(char c) {
    space();
    return at_ < text_.size() && text_[at_] == c;
  }
  void expect(char c) {
    // next_is has already skipped white space, so at_ is either at the unexpected character or at
    // the end of the text.
    if (!next_is(c)) fail(at_ < text_.size() ? fmt::format("expected '{}'", c) : fmt::format("ended where '{}' was due", c));
    ++at_;
  }
  void end() {
    space();
    if (at_ != text_.size()) fail("text after the dump");
  }

  // Calls on(key) for each key of an object; on() reads the key's value.
  template <typename On>
  void object(On on) {
    expect('{');
    // An empty object needs its own case because the loop starts by reading a key. It also means a
    // comma must be followed by a key: {"a":1,} fails at the closing brace.
    if (next_is('}')) {
      ++at_;
      return;
    }
    do {
      const std::string key = string();
      expect(':');
      // on() must consume exactly the value; anything left over makes comma_or fail. A repeated
      // key calls it again.
      on(key);
    } while (comma_or('}'));
  }
  // Calls on() for each element of a list; on() reads it.
  template <typename On>
  void list(On on) {
    expect('[');
    if (next_is(']')) {
      ++at_;
      return;
    }
    do {
      on();
    } while (comma_or(']'));
  }

  std::string string() {
    expect('"');
    std::string out;
    // As in the writer, run marks the start of the bytes not yet copied, so a text without escapes
    // is copied in one piece.
    std::size_t run = at_;
    while (true) {
      if (at_ >= text_.size()) fail("a text that does not end");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      // JSON wants these escaped, so a raw line feed inside a text is an error.
      if (c < 0x20) fail("a control character inside a text");
      if (c >= 0x80) {
        const utf8::Decoded d = utf8::decode_at(text_, at_);
        if (!d.valid) fail("a text that is not UTF-8");
        at_ += d.length;
        continue;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(text_.substr(run, at_ - run));
      // Steps over the backslash; a text ending right there has no escape letter to read.
      if (++at_ >= text_.size()) fail("a text that does not end");
      switch (text_[at_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': utf8::append(out, escaped_character()); break;
        // Back to the letter, so that the error names its position.
        default: --at_; fail("an unknown escape in a text");
      }
      run = at_;
    }
    // at_ is on the closing quote here, which is stepped over but not copied.
    out.append(text_.substr(run, at_ - run));
    ++at_;
    return out;
  }

  template <typename T>
  T whole() {
    const std::string_view token = number();
    T value{};
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // number() also lets fractions and exponents through. For 1.5 from_chars stops at the point,
    // so the end does not match; 4294967296 for a 32-bit type gives a range error instead. Both
    // are refused, as is -1 for an unsigned type.
    if (error != std::errc() || end != token.data() + token.size()) {
      // Back to the start of the number, so that the error points at it.
      at_ -= token.size();
      fail(fmt::format("\"{}\" where a whole number of its range was due", token));
    }
    return value;
  }
  template <typename T>
  T real() {
    const std::string_view token = number();
    T value{};
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // A number that is well formed but does not fit the type, such as 1e99 for a float, fails here
    // too.
    if (error != std::errc() || end != token.data() + token.size()) {
      at_ -= token.size();
      fail(fmt::format("\"{}\" where a number of its range was due", token));
    }
    return value;
  }
  bool boolean() {
    space();
    for (const bool value : {true, false}) {
      const std::string_view word = value ? "true" : "false";
      // Only the word itself is compared. In truex the x is caught afterwards by comma_or, which
      // wants a comma or the closing bracket.
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return value;
      }
    }
    fail("expected true or false");
  }

  ImVec2 point() {
    expect('[');
    ImVec2 p;
    p.x = real<float>();
    expect(',');
    p.y = real<float>();
    expect(']');
    return p;
  }
  Rect box() {
    expect('[');
    Rect r;
    r.min.x = real<float>();
    expect(',');
    r.min.y = real<float>();
    expect(',');
    r.max.x = real<float>();
    expect(',');
    r.max.y = real<float>();
    expect(']');
    return r;
  }
  template <typename T, std::size_t N>
  std::array<T, N> wholes() {
    std::array<T, N> out{};
    std::size_t count = 0;
    list([&] {
      // Checked before the element is stored, so a list that is too long never writes past the
      // array.
      if (count == N) fail(fmt::format("more than {} numbers", N));
      out[count++] = whole<T>();
    });
    // Too few numbers is an error as well: the missing ones are not taken as zero.
    if (count != N) fail(fmt::format("{} numbers where {} were due", count, N));
    return out;
  }

  // A value of a key the dump does not use (nested no deeper than any dump nests).
  void skip(int depth = 0) {
    // The value is still read in full, so a malformed one fails even under an unknown key.
    space();
    if (at_ >= text_.size()) fail("ended where a value was due");
    // Each level of nesting is a recursive call, so the limit also bounds the stack used on a
    // deeply nested text.
    if (depth > kDeepest) fail("values nested too deep");
    switch (text_[at_]) {
      case '{': object([&](const std::string&) { skip(depth + 1); }); break;
      case '[': list([&] { skip(depth + 1); }); break;
      case '"': string(); break;
      case 't':
      case 'f': boolean(); break;
      case 'n':
        if (text_.substr(at_, 4) != "null") fail("an unknown value");
        at_ += 4;
        break;
      default: number(); break;
    }
  }

 private:
  // Returns true after a comma, when another element is due, and false after the closing bracket;
  // either one is consumed.
  bool comma_or(char closing) {
    space();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      return true;
    }
    expect(closing);
    return false;
  }
  // The text of a JSON number.
  std::string_view number() {
    space();
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      // At least one digit is required, so "1." and "1e" are refused.
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    bool good = digits();
    if (good && at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      good = digits();
    }
    if (good && at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      good = digits();
    }
    if (!good) {
      // Back to where the number should have begun, for the position in the error.
      at_ = start;
      fail("expected a number");
    }
    return text_.substr(start, at_ - start);
  }
  unsigned hex4() {
    unsigned value = 0;
    if (at_ + 4 > text_.size()) fail("a \\u escape cut short");
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    // from_chars stops at the first character that is not a hex digit: for 00g1 it ends after two,
    // which the end check catches.
    if (error != std::errc() || end != text_.data() + at_ + 4) fail("a \\u escape that is not four hex digits");
    at_ += 4;
    return value;
  }
  char32_t escaped_character() {
    const unsigned first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) fail("a \\u escape of a lone low surrogate");
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (text_.substr(at_, 2) != "\\u") fail("a high surrogate without its low one");
    at_ += 2;
    const unsigned second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail("a high surrogate without its low one");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // Counted from 0 at the skipped value itself, so a value 17 levels below it is refused.
  static constexpr int kDeepest = 16;
  std::string_view text_;
  std::size_t at_ = 0;
};

// The keys of one object that must all be there.
template <std::size_t N>
class Required {
 public:
  // Keeps a reference to the names, so the array must outlive it; the constant arrays below do.
  // Each object read needs its own instance, because the marks are never reset.
  explicit Required(const std::array<std::string_view, N>& names) : names_(names) {}
  // The key's place among the names, marked seen; -1 for a key not among them.
  int see(std::string_view key) {
    // The place returned is the case number in the read functions, which ties the order of each
    // key array to its switch.
    for (std::size_t i = 0; i < N; ++i) {
      if (names_[i] == key) {
        seen_[i] = true;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // Call it once the whole object has been read, since keys may come in any order. The first
  // missing name is the one reported.
  void check(const DumpReader& reader, std::string_view object) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen_[i]) reader.fail(fmt::format("{} without \"{}\"", object, names_[i]));
    }
  }

 private:
  const std::array<std::string_view, N>& names_;
  std::array<bool, N> seen_{};
};

// The order gives the case numbers in parse_frame_dump: inserting a name in the middle shifts the
// cases after it. "missing_glyphs" is not listed because a dump may lack it.
constexpr std::array<std::string_view, 14> kDumpKeys = {"frame",  "shown_ns", "size",    "mouse", "buttons",
                                                         "keys_down", "hovered", "active", "input", "windows",
                                                         "texts", "items",    "images",  "rects"};
constexpr std::array<std::string_view, 8> kInputKeys = {"presses",       "releases",      "wheel",      "wheel_h",
                                                        "keys_pressed",  "keys_released", "characters", "release_frame"};
constexpr std::array<std::string_view, 2> kWindowKeys = {"name", "rect"};
// "window" and "size" are written as well but left out here, so read_text accepts a text without
// them.
constexpr std::array<std::string_view, 3> kTextKeys = {"text", "bounds", "colour"};
constexpr std::array<std::string_view, 7> kItemKeys = {"id", "rect", "visible", "window", "label", "icons", "disabled"};
constexpr std::array<std::string_view, 2> kImageKeys = {"name", "rect"};
constexpr std::array<std::string_view, 2> kRectKeys = {"rect", "colour"};

InputCounts read_input(DumpReader& r) {
  InputCounts in;
  Required seen(kInputKeys);
  r.object([&](const std::string& key) {
    switch (seen.see(key)) {
      // Exactly five counts, one per mouse button.
      case 0: in.presses = r.wholes<std::uint64_t, 5>(); break;
      case 1: in.releases = r.wholes<std::uint64_t, 5>(); break;
      case 2: in.wheel = r.real<double>(); break;
      case 3: in.wheel_h = r.real<double>(); break;
      case 4: in.keys_pressed = r.whole<std::uint64_t>(); break;
      case 5: in.keys_released = r.whole<std::uint64_t>(); break;
      case 6: in.characters = r.whole<std::uint64_t>(); break;
      case 7: in.release_frame = r.whole<std::uint64_t>(); break;
      // The value of an unknown key must still be consumed, or the reader would meet it where a
      // comma or the closing brace is due.
      default: r.skip(); break;
    }
  });
  seen.check(r, "the input");
  return in;
}

ShownWindow read_window(DumpReader& r) {
  ShownWindow w;
  Required seen(kWindowKeys);
  r.object([&](const std::string& key) {
    switch (seen.see(key)) {
      case 0: w.name = r.string(); break;
      case 1: w.rect = r.box(); break;
      default: r.skip(); break;
    }
  });
  seen.check(r, "a window");
  return w;
}

DrawnText read_text(DumpReader& r) {
  DrawnText t;
  Required seen(kTextKeys);
  r.object([&](const std::string& key) {
    // These two are matched before see(), so they are never demanded: a text without them keeps an
    // empty window and a size of 0.
    if (key == "window") {
      t.window = r.string();
      return;
    }
    if (key == "size") {
      t.size = r.real<float>();
      return;
    }
    switch (seen.see(key)) {
      case 0: t.text = r.string(); break;
      case 1: t.bounds = r.box(); break;
      case 2: t.colour = r.whole<ImU32>(); break;
      default: r.skip(); break;
    }
  });
  seen.check(r, "a text");
  // The dump holds no drawing position, so the corner of the glyph box stands in. It can differ
  // from the position in the frame itself, which is the top left of the line.
  t.pos = t.bounds.min;
  return t;
}

DrawnItem read_item(DumpReader& r) {
  DrawnItem item;
  Required seen(kItemKeys);
  r.object([&](const std::string& key) {
    switch (seen.see(key)) {
      case 0: item.id = r.whole<ImGuiID>(); break;
      case 1: item.rect = r.box(); break;
      case 2: item.visible = r.box(); break;
      case 3: item.window = r.string(); break;
      case 4: item.label = r.string(); break;
      case 5:
        // A repeated key replaces the earlier list instead of adding to it.
        item.icons.clear();
        r.list([&] { item.icons.push_back(r.string()); });
        break;
      case 6: item.disabled = r.boolean(); break;
      default: r.skip(); break;
    }
  });
  seen.check(r, "an item");
  return item;
}

DrawnImage read_image(DumpReader& r) {
  DrawnImage image;
  Required seen(kImageKeys);
  r.object([&](const std::string& key) {
    switch (seen.see(key)) {
      case 0: image.name = r.string(); break;
      case 1: image.rect = r.box(); break;
      default: r.skip(); break;
    }
  });
  seen.check(r, "an image");
  return image;
}

FilledRect read_rect(DumpReader& r) {
  FilledRect rect;
  Required seen(kRectKeys);
  r.object([&](const std::string& key) {
    switch (seen.see(key)) {
      case 0: rect.rect = r.box(); break;
      case 1: rect.colour = r.whole<ImU32>(); break;
      default: r.skip(); break;
    }
  });
  seen.check(r, "a rect");
  return rect;
}

// Reads a list with one of the functions above, each of which consumes one object. Elements stay
// in the order of the text.
template <typename T, typename Read>
void read_list(DumpReader& r, std::vector<T>& out, Read read) {
  out.clear();
  r.list([&] { out.push_back(read(r)); });
}

// The nested object that read_input reads back. All eight names of kInputKeys have to be written,
// since a missing one makes the whole dump unreadable.
void write_input(DumpWriter& w, const InputCounts& in) {
  w.key("input");
  w.open('{');
  w.key("presses");
  w.list(in.presses, [&](std::uint64_t n) { w.whole(n); });
  w.key("releases");
  w.list(in.releases, [&](std::uint64_t n) { w.whole(n); });
  w.key("wheel");
  w.real(in.wheel);
  w.key("wheel_h");
  w.real(in.wheel_h);
  w.key("keys_pressed");
  w.whole(in.keys_pressed);
  w.key("keys_released");
  w.whole(in.keys_released);
  w.key("characters");
  w.whole(in.characters);
  w.key("release_frame");
  w.whole(in.release_frame);
  w.close('}');
}

// Has to write each name in kItemKeys for every item; an item without one fails the whole parse.
void write_items(DumpWriter& w, const std::vector<DrawnItem>& items) {
  w.key("items");
  w.list(items, [&](const DrawnItem& i) {
    w.open('{');
    w.key("id");
    w.whole(i.id);
    w.key("rect");
    w.box(i.rect);
    w.key("visible");
    w.box(i.visible);
    w.key("window");
    w.string(i.window);
    w.key("label");
    w.string(i.label);
    w.key("icons");
    w.list(i.icons, [&](const std::string& icon) { w.string(icon); });
    w.key("disabled");
    w.boolean(i.disabled);
    w.close('}');
  });
}

}  // namespace

// The place of a window in `windows`, which frame_drawn fills in ImGui's display order, back to
// front: of two windows, the one with the larger result lies in front. The first window of that
// name counts, and -1 means it is not listed.
int FrameDump::depth_of(std::string_view window) const {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].name == window) return static_cast<int>(i);
  }
  return -1;
}

// Builds the whole document in memory on a single line. The order of the keys is free as far as
// parse_frame_dump is concerned, but each name in kDumpKeys has to appear even when its list is
// empty.
std::string frame_dump_json(const FrameDump& dump) {
  fmt::memory_buffer out;
  DumpWriter w(out);
  w.open('{');
  w.key("frame");
  w.whole(dump.frame);
  w.key("shown_ns");
  w.whole(dump.shown_ns);
  w.key("size");
  w.point(dump.size);
  w.key("mouse");
  w.point(dump.mouse);
  w.key("buttons");
  w.whole(dump.buttons);
  w.key("keys_down");
  w.whole(dump.keys_down);
  w.key("hovered");
  w.whole(dump.hovered);
  w.key("active");
  w.whole(dump.active);
  write_input(w, dump.input);
  w.key("windows");
  w.list(dump.windows, [&](const ShownWindow& window) {
    w.open('{');
    w.key("name");
    w.string(window.name);
    w.key("rect");
    w.box(window.rect);
    w.close('}');
  });
  w.key("texts");
  w.list(dump.texts, [&](const DrawnText& t) {
    w.open('{');
    w.key("text");
    w.string(t.text);
    w.key("bounds");
    w.box(t.bounds);
    w.key("colour");
    w.whole(t.colour);
    w.key("window");
    w.string(t.window);
    w.key("size");
    w.real(t.size);
    w.close('}');
  });
  write_items(w, dump.items);
  w.key("images");
  w.list(dump.images, [&](const DrawnImage& i) {
    w.open('{');
    w.key("name");
    w.string(i.name);
    w.key("rect");
    w.box(i.rect);
    w.close('}');
  });
  w.key("rects");
  w.list(dump.rects, [&](const FilledRect& r) {
    w.open('{');
    w.key("rect");
    w.box(r.rect);
    w.key("colour");
    w.whole(r.colour);
    w.close('}');
  });
  w.key("missing_glyphs");
  w.list(dump.missing_glyphs, [&](unsigned c) { w.whole(c); });
  w.close('}');
  return fmt::to_string(out);
}

// Accepts exactly one object with nothing but white space after it. On any failure the partly
// filled dump is dropped and only the message is returned.
Result<FrameDump> parse_frame_dump(std::string_view text) {
  try {
    DumpReader r(text);
    FrameDump dump;
    Required seen(kDumpKeys);
    r.object([&](const std::string& key) {
      // Taken before see() because this key is optional; without it the list stays empty.
      if (key == "missing_glyphs") {
        dump.missing_glyphs.clear();
        r.list([&] { dump.missing_glyphs.push_back(r.whole<unsigned>()); });
        return;
      }
      switch (seen.see(key)) {
        case 0: dump.frame = r.whole<std::uint64_t>(); break;
        case 1: dump.shown_ns = r.whole<std::int64_t>(); break;
        case 2: dump.size = r.point(); break;
        case 3: dump.mouse = r.point(); break;
        case 4: dump.buttons = r.whole<unsigned>(); break;
        case 5: dump.keys_down = r.whole<int>(); break;
        case 6: dump.hovered = r.whole<ImGuiID>(); break;
        case 7: dump.active = r.whole<ImGuiID>(); break;
        // The nested readers share r, so each starts at the value and leaves the position just
        // behind it.
        case 8: dump.input = read_input(r); break;
        case 9: read_list(r, dump.windows, read_window); break;
        case 10: read_list(r, dump.texts, read_text); break;
        case 11: read_list(r, dump.items, read_item); break;
        case 12: read_list(r, dump.images, read_image); break;
        case 13: read_list(r, dump.rects, read_rect); break;
        default: r.skip(); break;
      }
    });
    // Comes after the object is closed and before the check for trailing text, so a missing key is
    // reported first.
    seen.check(r, "the frame");
    r.end();
    return dump;
  } catch (const Broken& broken) {
    return err("not a frame dump: " + broken.what);
  }
}

FrameDumpWriter::FrameDumpWriter(std::filesystem::path target, ImageNamer name_image)
    : target_(std::move(target)), name_image_(std::move(name_image)) {
  // The suffixes are added to the full name: frame.json gives frame.json.tmp and frame.json.light.
  // The temporary file thus sits in the target's directory, where a rename can replace the target
  // without copying.
  temporary_ = target_;
  temporary_ += ".tmp";
  light_switch_ = target_;
  light_switch_ += ".light";
}

// Adds this frame's presses and releases to totals that are never reset, so comparing two dumps
// also shows input from frames in between. Call it once per ImGui frame: a second call would count
// the same events twice.
void FrameDumpWriter::count_input(const ImGuiIO& io, std::uint64_t frame) {
  for (std::size_t b = 0; b < input_.presses.size(); ++b) {
    input_.presses[b] += io.MouseClicked[b] ? 1 : 0;
    input_.releases[b] += io.MouseReleased[b] ? 1 : 0;
    // Overwritten by each later release, so it holds the frame of the latest one, whichever button
    // it was.
    if (io.MouseReleased[b]) input_.release_frame = frame;
  }
  for (std::size_t k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
    // ImGui gives a key a duration of 0 in the first frame it is down and a negative one while it
    // is up, so a key held for many frames counts as one press. The previous duration is 0 or more
    // only if the key was down a frame earlier, which marks the release.
    input_.keys_pressed += io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f ? 1 : 0;
    input_.keys_released += !io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f ? 1 : 0;
  }
}

// Ends a frame that is not going to be dumped. Its items are thrown away, but its clicks and keys
// are still counted, or they would be missing from the totals.
void FrameDumpWriter::frame_not_shown() {
  collect_items(nullptr, nullptr);
  items_.clear();
  // Shown by the next frame written.
  count_input(ImGui::GetCurrentContext()->IO, last_frame_ + 1);
}

void FrameDumpWriter::frame_begins(const ImGuiContext* context) {
  // Leftovers of an earlier frame must not mix with the items collected now.
  items_.clear();
  std::error_code ec;
  // Looked up in each frame, so creating or removing the file switches the mode while the program
  // runs. If the lookup fails the result is false and the full dump is written.
  light_ = std::filesystem::exists(light_switch_, ec);
  if (!light_) collect_items(context, &items_);
  // The characters typed and the wheel turned since the last frame wait in ImGui's input
  // until this frame ends, which clears them.
  const ImGuiIO& io = context->IO;
  // Taken here and not in count_input because ImGui has cleared them by the time the frame is
  // drawn. These are running totals too, so frame_begins should run once per frame.
  input_.characters += static_cast<std::uint64_t>(io.InputQueueCharacters.Size);
  input_.wheel += io.MouseWheel;
  input_.wheel_h += io.MouseWheelH;
}

// Call it after ImGui::Render, when the draw data is ready, and with the same context current as
// in frame_begins. Writes one dump, replacing the previous file.
Result<void> FrameDumpWriter::frame_drawn(std::uint64_t frame, std::chrono::steady_clock::time_point shown,
                                          std::vector<unsigned> missing_glyphs) {
  // Ends the collecting before items_ is moved into the dump below.
  collect_items(nullptr, nullptr);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = g.IO;
  FrameDump dump;
  dump.frame = frame;
  // Nanoseconds on the steady clock, not a time of day, so the value is useful only against other
  // readings of that clock.
  dump.shown_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(shown.time_since_epoch()).count();
  dump.size = io.DisplaySize;
  dump.mouse = io.MousePos;
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) {
    // One bit per button: buttons 0 and 2 held together give 1 + 4 = 5.
    if (io.MouseDown[b]) dump.buttons |= 1u << b;
  }
  for (const bool down : io.KeysDown) dump.keys_down += down ? 1 : 0;
  dump.hovered = g.HoveredId;
  dump.active = g.ActiveId;
  // Has to come before input_ is copied, so that the dump includes the input of its own frame.
  count_input(io, frame);
  // Kept for frame_not_shown, which credits its releases to the frame after this one.
  last_frame_ = frame;
  dump.input = input_;
  dump.missing_glyphs = std::move(missing_glyphs);
  // In light mode the lists stay empty, but their keys are still written, so the dump parses like
  // a full one. The counts, mouse and key state are filled in either way.
  if (!light_) {
    for (const ImGuiWindow* window : g.Windows) {
      // Child windows are left out. Texts carry the name of their root window, so depth_of can
      // look up the windows listed here by that name.
      if (!window->Active || window->Hidden || window->RootWindow != window) continue;
      dump.windows.push_back(
          {window->Name, {window->Pos, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}}});
    }
    // The draw data is null until a frame has been rendered; the texts, images and fills then stay
    // empty.
    if (const ImDrawData* data = ImGui::GetDrawData()) reader_.read(*data, *io.Fonts, dump, name_image_);
    // Moves the items out and leaves items_ empty for the next frame.
    dump.items = std::exchange(items_, {});
    // Must follow both the reading of the draw data and the move of the items: it matches the
    // dump's texts and images to its item rectangles.
    label_items(dump);
  }

  // Nothing must outlive a crash here: the reader is a test on the same machine, so the
  // rename alone keeps it from seeing half a file, and no flush to storage is needed.
  {
    const std::string text = frame_dump_json(dump);
    // The stream lives only in this block, so the file is closed before the rename.
    std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open or write leaves the stream in an error state, so this one check covers those
    // as well as the flush. The target keeps the previous dump in that case.
    if (!out.flush()) return err("could not write the frame dump " + temporary_.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  // The temporary file stays behind on failure; the next dump truncates and reuses it.
  if (ec) return err("could not replace the frame dump " + target_.string() + ": " + ec.message());
  return ok();
}

}  // namespace quillmar::testing
