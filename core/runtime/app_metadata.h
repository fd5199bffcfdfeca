#pragma once
// The program's description of itself (names, identifier, version), read once from the
// document compiled into the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::app_metadata {

struct AppMetadata {
  std::uint32_t schema_version = 0;
  std::string product_name;
  std::string bundle_name;
  std::string identifier;
  std::string version;
  std::string main_executable;
  std::string minimum_macos_version;
};

// Reads a metadata document strictly: a JSON object holding all seven keys, no key
// given twice, schema_version an integer in 0..4294967295, the others strings; other
// keys are ignored. The error is the reader's description of the problem.
Result<AppMetadata> parse_app_metadata(std::string_view text);

// The compiled-in record, parsed on first use (from any thread) and kept for the whole
// run. A compiled-in document that does not parse is a build defect and ends the process.
const AppMetadata& app_metadata();

// The program version, e.g. "6.1.9".
const std::string& app_version();

namespace detail {
// parse_app_metadata, ending the process with the bundled-document message on failure.
AppMetadata parse_bundled_or_die(std::string_view text);
// How many times the compiled-in document has been parsed (0 or 1).
std::size_t bundled_parse_count();
}  // namespace detail

}  // namespace quillmar::app_metadata
