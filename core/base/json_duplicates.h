#pragma once
// For the JSON readers that refuse repeated members: nlohmann's parser keeps the last one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::text {

// The first member name given twice within one object that `is_record` picks (by the
// member names leading to the object from the top; "[]" stands for an array element).
// Nothing when there is none or the text is not JSON.
std::optional<std::string> duplicate_record_member(
    std::string_view json_text, const std::function<bool(const std::vector<std::string>&)>& is_record);

}  // namespace quillmar::text
