#pragma once
// Reading stored view state in which one damaged node must not spoil its neighbours.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace quillmar::sidebar_tree {

// Parses `text` into `out`, leaving out every object that names a member twice (the
// element of its array, or the member holding it, is removed; `dropped` is then set).
// False when the text is not JSON or the top-level value itself was left out.
bool parse_dropping_repeated(std::string_view text, nlohmann::json& out, bool& dropped);

}  // namespace quillmar::sidebar_tree
