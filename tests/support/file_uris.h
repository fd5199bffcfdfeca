#pragma once
// Reads file URIs as a drop target or a file manager does: the bytes a URI may not hold
// raw (a space, a control, anything past ASCII) must be percent-encoded, and the path is
// what the escapes decode to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::testing {

// The paths of `list`, one "file://" URI each between `separator`s (one may end the list);
// nothing when a URI is not a file URI of an absolute path or holds a byte that must be
// escaped, or an escape that is not "%" and two hex digits.
std::optional<std::vector<std::string>> paths_of_file_uris(std::string_view list, std::string_view separator);

}  // namespace quillmar::testing
