#pragma once
// Reads the iXML chunk of WAV, BWF and RF64 files into the probe's field list.
// Not an XML parser: element and attribute names are found as text (ASCII letters folded),
// the first occurrence anywhere in the document counts, and nothing is ever an error.
#include <optional>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

// Adds the fields of one iXML chunk body to `meta`.
void parse_ixml(std::string_view body, Meta& meta);

// The cleaned text between the first "<name>" (without attributes) and the next "</name>",
// or nothing when either tag is missing.
std::optional<std::string> extract_xml_tag(std::string_view doc, std::string_view name);

// The value of attribute `name` in the text of one opening tag, quoted with either
// quotation mark or apostrophe, or nothing.
std::optional<std::string> extract_xml_attr(std::string_view tag_text, std::string_view name);

}  // namespace quillmar::probe_reader
