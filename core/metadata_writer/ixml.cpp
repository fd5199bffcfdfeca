/*
 * Reads an iXML document into a table of known blocks and raw leftovers, overlays schema fields on
 * the table, and writes the table back as a new document. pugixml builds the tree; recognised
 * blocks are decoded into plain-text maps, while other pieces are captured as markup with their
 * references untouched. That split must hold up to the output: map values are escaped when
 * written, raw strings are not. A reader failure is judged by where it falls: some cut-off or
 * trailing input is tolerated and the tree built so far is used, other failures become an error.
 */
#include "core/base/utf8.h"
#include "core/metadata_writer/ixml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/base/text.h"
#include "metadata-probe/probe_reader_common.h"

namespace quillmar::metadata_writer::ixml {

namespace {

// Text and attribute values stay as written (entity references included), so captured
// elements reproduce them; block texts are decoded by `decode_text`.
constexpr unsigned PARSE_FLAGS = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi;

constexpr std::string_view ROOT = "BWFXML";

// --- text ---------------------------------------------------------------------------------

// Trims XML white space only; used for the whole document and for raw entries.
std::string_view trim_xml_space(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Character data as written in the document -> its text: predefined entities and character
// references are replaced. Anything else that cannot stand in XML text is an error.
Result<std::string> decode_text(std::string_view raw) {
  if (!utf8::is_valid(raw)) return err("invalid UTF-8");
  std::string out;
  out.reserve(raw.size());
  // One pass over the input: decoded characters are not looked at again, so &amp;lt; yields the
  // four characters &lt; and not a less-than sign.
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const auto semicolon = raw.find(';', i + 1);
    if (semicolon == std::string_view::npos) return err("unterminated reference at '&'");
    const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits keep cp within 32 bits even in hexadecimal (FFFFFFFF at most), so the sum
      // below cannot wrap before the range check.
      if (digits.empty() || digits.size() > 8) return err(fmt::format("invalid character reference &{};", name));
      std::uint32_t cp = 0;
      for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return err(fmt::format("invalid character reference &{};", name));
        // &#x41; arrives as the digits 41 and gives 4 * 16 + 1 = 65, the letter A; &#65; gives 6 *
        // 10 + 5, the same.
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return err(fmt::format("invalid character reference &{};", name));
      }
      probe_reader::append_utf8(out, cp);
    } else {
      return err(fmt::format("unrecognized entity reference &{};", utf8::to_valid(name)));
    }
    i = semicolon + 1;
  }
  return out;
}

// The direct character data of `element` (text and CDATA, in order), decoded.
Result<std::string> element_text(const pugi::xml_node& element) {
  // Text of nested elements is not included. Character data is decoded but CDATA is not, as it
  // holds its characters literally: A&amp;B followed by a CDATA section with &lt; gives A&B&lt;.
  std::string text;
  for (const auto& child : element.children()) {
    if (child.type() == pugi::node_pcdata) {
      auto decoded = decode_text(child.value());
      if (!decoded) return std::unexpected(decoded.error());
      text += *decoded;
    } else if (child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

// For values in known blocks, where a decoding error ends the whole parse; take_root_child calls
// element_text itself and keeps the element raw instead.
Result<std::string> trimmed_text(const pugi::xml_node& element) {
  auto text = element_text(element);
  if (!text) return err(fmt::format("iXML text decode failed: {}", text.error()));
  return std::string(text::trim_unicode_white_space(*text));
}

std::string node_local_name(const pugi::xml_node& node) { return local_name(node.name()); }

// --- capture ------------------------------------------------------------------------------

void write_attribute_value(std::string& out, std::string_view value) {
  // The value is as written in the source, so it still carries its references; only the
  // quote character has to be one the value does not contain.
  const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
  out += quote;
  out += value;
  out += quote;
}

// The node as XML text, unindented, with attributes, text, CDATA, comments and processing
// instructions as they stand in the source.
void capture(const pugi::xml_node& node, std::string& out) {
  switch (node.type()) {
    case pugi::node_element: {
      out += '<';
      out += node.name();
      for (const auto& attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += '=';
        write_attribute_value(out, attribute.value());
      }
      if (!node.first_child()) {
        out += "/>";
        return;
      }
      out += '>';
      for (const auto& child : node.children()) capture(child, out);
      out += "</";
      out += node.name();
      out += '>';
      return;
    }
    case pugi::node_pcdata:
      // The value still carries its references, because PARSE_FLAGS leaves out escape handling;
      // escaping here would turn &amp; into &amp;amp; on each rewrite.
      out += node.value();
      return;
    case pugi::node_cdata:
      out += "<![CDATA[";
      out += node.value();
      out += "]]>";
      return;
    case pugi::node_comment:
      out += "<!--";
      out += node.value();
      out += "-->";
      return;
    case pugi::node_pi:
      out += "<?";
      out += node.name();
      if (*node.value() != '\0') {
        out += ' ';
        out += node.value();
      }
      out += "?>";
      return;
    default:
      return;
  }
}

std::string captured(const pugi::xml_node& node) {
  std::string out;
  capture(node, out);
  return out;
}

// A root child that holds only character data becomes a `root` entry; an empty one with
// attributes stays raw, so the attributes survive. Anything with children (elements,
// comments, instructions) stays raw too.
void take_root_child(IXmlTable& table, const pugi::xml_node& element) {
  bool text_only = true;
  for (const auto& child : element.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) text_only = false;
  }
  if (text_only && !(element.first_attribute() && !element.first_child())) {
    // Text that cannot be decoded is no error here: the element falls through to the raw list.
    if (auto text = element_text(element)) {
      table.root[node_local_name(element)] = std::string(text::trim_unicode_white_space(*text));
      return;
    }
  }
  table.raw.push_back(captured(element));
}

// --- blocks -------------------------------------------------------------------------------

Result<void> read_flat_map(const pugi::xml_node& block, TextMap& into) {
  for (const auto& element : block.children()) {
    if (element.type() != pugi::node_element) continue;
    auto text = trimmed_text(element);
    if (!text) return std::unexpected(text.error());
    // An empty element sets nothing, so it leaves a value read earlier for the same name in place;
    // of several filled ones the last stays.
    if (!text->empty()) into[node_local_name(element)] = std::move(*text);
  }
  return ok();
}

// NAME and VALUE are collected first and stored after the loop, so their order inside the ATTR
// does not matter. Other children, apart from text, go to the extras as markup.
Result<void> read_attr(const pugi::xml_node& attr, IXmlTable& table) {
  std::string name;
  std::string value;
  std::vector<std::string> extra;
  for (const auto& child : attr.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) continue;
    const std::string child_name = child.type() == pugi::node_element ? node_local_name(child) : std::string();
    if (child_name == "NAME" || child_name == "VALUE") {
      auto text = trimmed_text(child);
      if (!text) return std::unexpected(text.error());
      (child_name == "NAME" ? name : value) = std::move(*text);
    } else {
      extra.push_back(captured(child));
    }
  }
  // The map is keyed by name, so an entry without one has no place in it. An empty value is
  // stored, unlike in read_flat_map.
  if (name.empty()) return ok();
  table.steinberg[name] = std::move(value);
  if (extra.empty()) {
    // A repeated name replaces the earlier entry as a whole; without this erase the new value
    // would be written with the old entry's extras.
    table.steinberg_attr_extra.erase(name);
  } else {
    table.steinberg_attr_extra[name] = std::move(extra);
  }
  return ok();
}

// Entries of several ATTR_LIST elements run into the same map, and serialize writes them as one
// list. What stands beside the lists and what stands inside them is kept apart, so each raw piece
// returns to its own level.
Result<void> read_steinberg(const pugi::xml_node& block, IXmlTable& table) {
  for (const auto& child : block.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) continue;
    if (child.type() != pugi::node_element || node_local_name(child) != "ATTR_LIST") {
      table.steinberg_raw.push_back(captured(child));
      continue;
    }
    for (const auto& entry : child.children()) {
      if (entry.type() == pugi::node_pcdata || entry.type() == pugi::node_cdata) continue;
      if (entry.type() == pugi::node_element && node_local_name(entry) == "ATTR") {
        if (auto read = read_attr(entry, table); !read) return read;
      } else {
        table.steinberg_list_raw.push_back(captured(entry));
      }
    }
  }
  return ok();
}

// --- errors -------------------------------------------------------------------------------

// The elements open at `end` in `text`, which the XML reader has accepted up to there; a
// construct cut off at `end` counts as not read. Also tells whether the root element was
// complete before `end`.
struct OpenElements {
  std::vector<std::string> stack;  // local names
  bool root_closed = false;
};

// A light scan, not a second parser: it relies on the text before `end` having been accepted by
// the reader. With x:BWFXML, USER and A opened and nothing closed, the stack is BWFXML, USER, A.
// An element before the root is pushed and popped like any other but does not set root_closed.
OpenElements open_elements_at(std::string_view text, std::size_t end) {
  OpenElements result;
  bool root_seen = false;
  std::size_t i = 0;
  auto skip_to = [&](std::size_t from, std::string_view terminator) -> bool {
    const auto found = text.find(terminator, from);
    if (found == std::string_view::npos || found + terminator.size() > end) return false;
    i = found + terminator.size();
    return true;
  };
  while (i < end) {
    const auto lt = text.find('<', i);
    if (lt == std::string_view::npos || lt >= end) break;
    const std::string_view rest = text.substr(lt);
    // The longer openers are tested first, since comments and CDATA also begin with the two
    // characters tested for DOCTYPE. The search for the terminator starts behind the opener, so
    // the dashes of a comment's opener cannot serve as its end.
    if (rest.starts_with("<!--")) {
      if (!skip_to(lt + 4, "-->")) break;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_to(lt + 9, "]]>")) break;
    } else if (rest.starts_with("<?")) {
      if (!skip_to(lt + 2, "?>")) break;
    } else if (rest.starts_with("<!")) {
      // DOCTYPE: may hold an internal subset in brackets.
      std::size_t k = lt + 2;
      int brackets = 0;
      while (k < end && !(text[k] == '>' && brackets == 0)) {
        if (text[k] == '[') ++brackets;
        if (text[k] == ']') --brackets;
        ++k;
      }
      if (k >= end) break;
      i = k + 1;
    } else {
      // A start or end tag; quoted attribute values may hold '>'.
      std::size_t k = lt + 1;
      char quote = 0;
      // In a tag with the attribute b="1>2" the first '>' lies inside quotes and is passed over; a
      // quote of the other kind inside the value does not end it either.
      while (k < end && (quote != 0 || text[k] != '>')) {
        if (quote == 0 && (text[k] == '"' || text[k] == '\'')) {
          quote = text[k];
        } else if (quote != 0 && text[k] == quote) {
          quote = 0;
        }
        ++k;
      }
      if (k >= end) break;
      const bool closing = text[lt + 1] == '/';
      const bool self_closing = !closing && text[k - 1] == '/';
      const std::size_t name_begin = lt + (closing ? 2 : 1);
      std::size_t name_end = name_begin;
      while (name_end < k && std::strchr(" \t\r\n/>", text[name_end]) == nullptr) ++name_end;
      const std::string name = local_name(text.substr(name_begin, name_end - name_begin));
      if (closing) {
        if (!result.stack.empty()) result.stack.pop_back();
        // The root counts as closed when the stack empties after it was opened; an earlier sibling
        // that closes leaves root_seen false and the scan goes on.
        if (root_seen && result.stack.empty()) {
          result.root_closed = true;
          return result;
        }
      } else if (!self_closing) {
        if (result.stack.empty() && name == ROOT) root_seen = true;
        result.stack.push_back(name);
      } else if (result.stack.empty() && name == ROOT) {
        result.root_closed = true;
        return result;
      }
      i = k + 1;
    }
  }
  return result;
}

// The error text for a reader failure, by the structure the failure lies in.
std::optional<std::string> parse_error_text(std::string_view text, const pugi::xml_parse_result& parsed) {
  // Returning no error text means the failure is tolerated, and parse goes on with the part of the
  // tree pugixml has built. A negative offset would turn into a huge size_t, hence the clamp.
  const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
  // The reader reports missing end tags at the last byte of the input.
  const bool at_eof = parsed.status == pugi::status_end_element_mismatch && offset + 1 >= text.size();
  const OpenElements open = open_elements_at(text, at_eof ? text.size() : offset);
  if (open.root_closed) return std::nullopt;  // whatever follows the root is ignored
  const std::string message = parsed.description();
  const auto& stack = open.stack;
  const bool in_root = !stack.empty() && stack.front() == ROOT;
  if (!in_root) {
    if (stack.empty()) {
      if (at_eof) return std::nullopt;
      return fmt::format("iXML parse failed at position {}: {}", offset, message);
    }
    // Inside an element before the root, which is skipped whole; the end ends the document.
    if (at_eof) return std::nullopt;
    return fmt::format("iXML skip failed: {}", message);
  }
  if (stack.size() == 1) {
    if (at_eof) return std::nullopt;  // the end of input ends the root
    return fmt::format("iXML parse failed at position {}: {}", offset, message);
  }
  // stack[1] is the child of the root in which the failure lies, however deep. If the input ends
  // after opening BWFXML, USER and A, the message names USER.
  const std::string& block = stack[1];
  if (block == "BEXT" || block == "USER" || block == "ASWG") {
    if (at_eof) return fmt::format("iXML parse failed: unexpected EOF inside <{}>", block);
    return fmt::format("iXML parse failed inside <{}>: {}", block, message);
  }
  if (block == "STEINBERG") {
    std::string where = "STEINBERG";
    // The message names the innermost of STEINBERG, ATTR_LIST and ATTR that is open; for a failure
    // in a NAME that is ATTR.
    if (stack.size() >= 3 && stack[2] == "ATTR_LIST") {
      where = "ATTR_LIST";
      if (stack.size() >= 4 && stack[3] == "ATTR") where = "ATTR";
    }
    if (at_eof) return fmt::format("iXML parse failed: unexpected EOF inside <{}>", where);
    return fmt::format("iXML parse failed inside <{}>: {}", where, message);
  }
  if (at_eof) return fmt::format("iXML capture failed: unexpected EOF inside <{}>", block);
  return fmt::format("iXML capture failed: {}", message);
}

// --- writing ------------------------------------------------------------------------------

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// `raw` is markup already and goes out unescaped. Just its outer white space is trimmed; line
// breaks inside it stay, and a blank entry writes no line.
void write_raw_line(std::string& out, int depth, std::string_view raw) {
  const std::string_view text = trim_xml_space(raw);
  if (text.empty()) return;
  indent(out, depth);
  out += text;
  out += '\n';
}

}  // namespace

// "x:USER" and "USER" both give "USER": the matching of blocks and the scan for open elements
// compare names without their prefix. The cut is made at the first colon.
std::string local_name(std::string_view qualified_name) {
  const auto colon = qualified_name.find(':');
  if (colon != std::string_view::npos) qualified_name.remove_prefix(colon + 1);
  return utf8::to_valid(qualified_name);
}

// Reverses decode_text: A&amp;B is read as A&B and written as A&amp;B. Each source character is
// looked at once, so the '&' of an inserted reference is not escaped again.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void write_flat_element(std::string& out, int depth, std::string_view name, std::string_view text) {
  indent(out, depth);
  out += '<';
  out += name;
  out += '>';
  out += escape_text(text);
  out += "</";
  out += name;
  out += ">\n";
}

void write_flat_block(std::string& out, int depth, std::string_view name, const TextMap& entries) {
  indent(out, depth);
  out += fmt::format("<{}>\n", name);
  for (const auto& [key, value] : entries) write_flat_element(out, depth + 1, key, value);
  indent(out, depth);
  out += fmt::format("</{}>\n", name);
}

Result<IXmlTable> IXmlTable::parse(std::string_view xml) {
  IXmlTable table;
  const std::string_view text = trim_xml_space(xml);
  if (text.empty()) return table;

  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size(), PARSE_FLAGS, pugi::encoding_utf8);
  if (!parsed) {
    if (auto error = parse_error_text(text, parsed)) return err(*error);
  }

  pugi::xml_node root;
  for (const auto& child : document.children()) {
    if (child.type() == pugi::node_element && node_local_name(child) == ROOT) {
      root = child;
      break;
    }
  }
  if (!root) return table;

  for (const auto& child : root.children()) {
    switch (child.type()) {
      case pugi::node_element: {
        const std::string name = node_local_name(child);
        if (name == "BEXT" || name == "USER" || name == "ASWG") {
          // A second block of the same name adds to the same map, its values replacing earlier
          // ones of the same name.
          TextMap& block = name == "BEXT" ? table.bext : name == "USER" ? table.user : table.aswg;
          if (auto read = read_flat_map(child, block); !read) return std::unexpected(read.error());
        } else if (name == "STEINBERG") {
          if (auto read = read_steinberg(child, table); !read) return std::unexpected(read.error());
        } else {
          take_root_child(table, child);
        }
        break;
      }
      // Comments and instructions between the blocks move: they join the raw list, which serialize
      // writes after all blocks.
      case pugi::node_comment:
      case pugi::node_pi:
        table.raw.push_back(captured(child));
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        // Stray text beside the root's elements is kept as it was written.
        if (!trim_xml_space(child.value()).empty()) table.raw.push_back(captured(child));
        break;
      default:
        break;
    }
  }
  return table;
}

void IXmlTable::merge(const FieldMap& fields) {
  for (const auto& [key, value] : fields) {
    const FieldSpec* field = schema::find_field(key);
    if (field == nullptr) continue;
    // One field may fill several places. An empty value is stored as well and overwrites the old
    // text, unlike the category handling below.
    if (field->ixml_element) root[std::string(*field->ixml_element)] = value;
    if (field->ixml_bext) bext[std::string(*field->ixml_bext)] = value;
    // Extras stored under the same name in steinberg_attr_extra are not touched, so a changed ATTR
    // keeps its other children.
    if (field->steinberg) steinberg[std::string(*field->steinberg)] = value;
    if (field->aswg) aswg[std::string(*field->aswg)] = value;
    if (field->ixml_user) user[key] = value;
  }
  // The BEXT block is the document's copy of the bext chunk: each slot the write fills there
  // carries the same text here, whichever field filled it.
  for (BextSlot slot : {BextSlot::Description, BextSlot::Originator, BextSlot::OriginatorReference}) {
    const std::string* value = schema::bext_slot_value(fields, slot);
    const auto element = schema::ixml_bext_element(slot);
    if (value != nullptr && element) bext[std::string(*element)] = *value;
  }
  auto non_empty = [&](const char* key) -> const std::string* {
    auto found = fields.find(key);
    return found == fields.end() || found->second.empty() ? nullptr : &found->second;
  };
  const std::string* category = non_empty("Category");
  const std::string* sub_category = non_empty("SubCategory");
  // "Doors" and "Wood" give "Doors|Wood". With just a category, an instrument read from the file
  // stays as it was while the category is replaced.
  if (category != nullptr && sub_category != nullptr) steinberg["MusicalInstrument"] = *category + "|" + *sub_category;
  if (category != nullptr) steinberg["MusicalCategory"] = *category;
  // Set last, so it wins over an Embedder entry from the file or from a field.
  user["Embedder"] = "Quillmar";
}

// The order is fixed: BEXT, STEINBERG, USER, ASWG, single elements, raw pieces. An empty table
// still gives the declaration and an empty root, and the result ends without a line break.
std::string IXmlTable::serialize() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<{}>\n", ROOT);
  if (!bext.empty()) write_flat_block(out, 1, "BEXT", bext);
  // Content in one of the three stores is reason enough for the block, since a file may hold just
  // foreign children there. The inner test leaves out steinberg_raw, which belongs beside the
  // list, so no empty ATTR_LIST is written for it.
  if (!steinberg.empty() || !steinberg_list_raw.empty() || !steinberg_raw.empty()) {
    indent(out, 1);
    out += "<STEINBERG>\n";
    if (!steinberg.empty() || !steinberg_list_raw.empty()) {
      indent(out, 2);
      out += "<ATTR_LIST>\n";
      for (const auto& [name, value] : steinberg) {
        indent(out, 3);
        out += "<ATTR>\n";
        // The extras come before NAME and VALUE wherever they stood in the source; read_attr
        // accepts either order, so this does not change how the entry is read again.
        if (auto extra = steinberg_attr_extra.find(name); extra != steinberg_attr_extra.end()) {
          for (const auto& raw_child : extra->second) write_raw_line(out, 4, raw_child);
        }
        write_flat_element(out, 4, "NAME", name);
        write_flat_element(out, 4, "VALUE", value);
        indent(out, 3);
        out += "</ATTR>\n";
      }
      for (const auto& raw_child : steinberg_list_raw) write_raw_line(out, 3, raw_child);
      indent(out, 2);
      out += "</ATTR_LIST>\n";
    }
    for (const auto& raw_child : steinberg_raw) write_raw_line(out, 2, raw_child);
    indent(out, 1);
    out += "</STEINBERG>\n";
  }
  if (!user.empty()) write_flat_block(out, 1, "USER", user);
  if (!aswg.empty()) write_flat_block(out, 1, "ASWG", aswg);
  for (const auto& [name, value] : root) write_flat_element(out, 1, name, value);
  for (const auto& entry : raw) write_raw_line(out, 1, entry);
  out += fmt::format("</{}>", ROOT);
  return out;
}

}  // namespace quillmar::metadata_writer::ixml
