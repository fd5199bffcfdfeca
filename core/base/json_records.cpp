#include "core/base/json_records.h"

#include <vector>

#include "core/base/json_duplicates.h"

namespace quillmar::text {

Result<nlohmann::json> parse_json_record(std::string_view json_text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
  const auto is_record = [](const std::vector<std::string>& trail) { return trail.empty(); };
  if (auto duplicate = duplicate_record_member(json_text, is_record)) {
    return err(fmt::format("duplicate field `{}`", *duplicate));
  }
  return value;
}

}  // namespace quillmar::text
