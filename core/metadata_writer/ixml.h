#pragma once
// The iXML document of a WAV file (root element BWFXML) as an in-memory table: flat blocks
// element by element, the STEINBERG attribute list pair by pair, simple root elements by
// name, and root elements with nested structure as their exact XML text. Edited fields are
// merged in by the iXML columns of the field schema and the table is written back as a new
// document. Content of other tools that the table has no column for (comments, processing
// instructions and self-closing elements directly inside the root, extra children of the
// STEINBERG block, its attribute list and its ATTR entries) is kept as raw XML and written back.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::ixml {

// Text to text, ordered by key in byte order.
using TextMap = std::map<std::string, std::string>;

struct IXmlTable {
  // Root children that are not simple text elements (nested elements such as track lists,
  // comments, self-closing elements), each as its complete XML text, in document order.
  std::vector<std::string> raw;
  TextMap root;       // root elements that hold only text
  TextMap bext;       // elements of the BEXT block
  TextMap steinberg;  // ATTR name -> VALUE of the STEINBERG attribute list
  TextMap user;       // elements of the USER block
  TextMap aswg;       // elements of the ASWG block
  // Kept content of the STEINBERG block that is not a NAME/VALUE pair: per attribute name,
  // the other children of its ATTR (such as a type element) as XML text; children of the
  // attribute list other than ATTR; children of STEINBERG other than the attribute list.
  std::map<std::string, std::vector<std::string>> steinberg_attr_extra;
  std::vector<std::string> steinberg_list_raw;
  std::vector<std::string> steinberg_raw;

  // The table of an iXML document; an empty (or blank) text gives the empty table.
  static Result<IXmlTable> parse(std::string_view xml);
  // Sets the schema fields of `fields` and the "Embedder" stamp; removes nothing.
  void merge(const FieldMap& fields);
  // The document text (UTF-8, two-space indentation).
  std::string serialize() const;

  bool operator==(const IXmlTable&) const = default;
};

// The name after the first ":" (the whole name when there is none); invalid UTF-8 replaced.
std::string local_name(std::string_view qualified_name);
// `text` with the five predefined entities escaped.
std::string escape_text(std::string_view text);
// One line "<name>text</name>" indented by `depth` levels of two spaces.
void write_flat_element(std::string& out, int depth, std::string_view name, std::string_view text);
// The block element `name` holding one element per entry, in key order.
void write_flat_block(std::string& out, int depth, std::string_view name, const TextMap& entries);

}  // namespace quillmar::metadata_writer::ixml
