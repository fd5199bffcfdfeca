/*
 * Turns the JSON text of a scan or probe answer into typed results, or into the text of the first
 * problem met. Both readers go through parse_answer, then let record_fields lay the values out in
 * the order of a key table. The required_ and optional_ helpers check one value at a time and the
 * first failure ends the reading, so a caller gets a full result or an error, not a half-filled
 * record.
 */
#include "core/dsp_rack/sidecar_results.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/json_duplicates.h"
#include "core/base/json_kind.h"
#include "core/base/json_records.h"

namespace quillmar::dsp_rack_commands {

namespace {

using nlohmann::json;

// Values are picked by position in these tables: f[3] is the category because "category" stands
// fourth here. Moving or inserting a key means changing the indexes below as well.
constexpr std::array<std::string_view, 10> kClassKeys = {
    "classId", "name", "vendor", "category", "version", "sdkVersion", "subcategories",
    "inputChannels", "outputChannels", "hasEditor"};
constexpr std::array<std::string_view, 4> kScanKeys = {"ok", "error", "factoryVendor", "classes"};
constexpr std::array<std::string_view, 3> kProbeKeys = {"ok", "error", "plugin"};

// A required key: absent is "missing", null is a wrong type like any other.
bool absent(const json& record, const json& field, std::string_view key) {
  // A null value alone does not tell an absent key from one written as null, so the record itself
  // is asked. With {} the key `ok` is missing; with {"ok":null} it is present and fails the type
  // check instead.
  return field.is_null() && record.is_object() && !record.contains(std::string(key));
}

Result<std::string> required_text(const json& record, const json& field, std::string_view key) {
  if (absent(record, field, key)) return err(fmt::format("missing field `{}`", key));
  if (!field.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(field)));
  return field.get<std::string>();
}

Result<bool> required_bool(const json& record, const json& field, std::string_view key) {
  if (absent(record, field, key)) return err(fmt::format("missing field `{}`", key));
  if (!field.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean", text::json_kind(field)));
  return field.get<bool>();
}

// Absent and null both give an empty optional here, while an empty string is kept as a value.
Result<std::optional<std::string>> optional_text(const json& field) {
  if (field.is_null()) return std::optional<std::string>();
  if (!field.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(field)));
  return std::optional<std::string>(field.get<std::string>());
}

// A whole number of 64 bits; a number written with a fraction or an exponent is refused.
Result<std::optional<std::int64_t>> optional_i64(const json& field) {
  if (field.is_null()) return std::optional<std::int64_t>();
  // is_number_integer is also true for unsigned numbers, and the parser stores non-negative
  // integers as unsigned. That leaves this branch the negative ones, such as -1.
  if (field.is_number_integer() && !field.is_number_unsigned()) {
    return std::optional<std::int64_t>(field.get<std::int64_t>());
  }
  if (field.is_number_unsigned()) {
    const std::uint64_t n = field.get<std::uint64_t>();
    // Checked before the cast, which could not hold a larger number: 9223372036854775807 passes,
    // 9223372036854775808 is refused.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return err(fmt::format("invalid value: integer `{}`, expected i64", n));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  return err(fmt::format("invalid type: {}, expected i64", text::json_kind(field)));
}


Result<SidecarClassInfo> class_info_from_value(const json& value) {
  auto record = text::record_fields(value, kClassKeys, "SidecarClassInfo");
  if (!record) return err(record.error());
  const auto& f = *record;
  SidecarClassInfo info;
  auto id = required_text(value, *f[0], kClassKeys[0]);
  if (!id) return err(id.error());
  info.class_id = std::move(*id);
  auto name = required_text(value, *f[1], kClassKeys[1]);
  if (!name) return err(name.error());
  info.name = std::move(*name);
  auto category = required_text(value, *f[3], kClassKeys[3]);
  if (!category) return err(category.error());
  info.category = std::move(*category);
  std::optional<std::string>* texts[] = {&info.vendor, &info.version, &info.sdk_version, &info.subcategories};
  // Positions in kClassKeys, paired with the pointers above: i = 1 reads f[4], "version", into
  // info.version. Both arrays and the loop bound must change together.
  const std::size_t text_fields[] = {2, 4, 5, 6};
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = optional_text(*f[text_fields[i]]);
    if (!text) return err(text.error());
    *texts[i] = std::move(*text);
  }
  auto inputs = optional_i64(*f[7]);
  if (!inputs) return err(inputs.error());
  info.input_channels = *inputs;
  auto outputs = optional_i64(*f[8]);
  if (!outputs) return err(outputs.error());
  info.output_channels = *outputs;
  auto editor = required_bool(value, *f[9], kClassKeys[9]);
  if (!editor) return err(editor.error());
  info.has_editor = *editor;
  return info;
}

// The answer parsed, refusing a key given twice in the answer or in one of its classes.
Result<json> parse_answer(std::string_view json_text, std::string_view nested) {
  json value;
  try {
    value = json::parse(json_text);
  } catch (const json::exception& e) {
    return err(e.what());
  }
  // The trail is the path to an object: empty for the answer itself, "classes", "[]" for a class
  // of a scan, "plugin" for the one of a probe. Other objects do not match, so a key repeated
  // inside an unknown one is not refused.
  const auto is_record = [nested](const std::vector<std::string>& trail) {
    if (trail.empty()) return true;
    if (nested == "classes") return trail.size() == 2 && trail[0] == "classes" && trail[1] == "[]";
    return trail.size() == 1 && trail[0] == nested;
  };
  // The parsed value keeps one entry per key and can no longer show a repetition, so the text is
  // searched instead.
  if (auto duplicate = text::duplicate_record_member(json_text, is_record)) {
    return err(fmt::format("duplicate field `{}`", *duplicate));
  }
  return value;
}

}  // namespace

Result<SidecarScanResult> parse_sidecar_scan_result(std::string_view json_text) {
  auto value = parse_answer(json_text, "classes");
  if (!value) return err(value.error());
  auto record = text::record_fields(*value, kScanKeys, "SidecarScanResult");
  if (!record) return err(record.error());
  const auto& f = *record;
  SidecarScanResult scan;
  auto ok = required_bool(*value, *f[0], kScanKeys[0]);
  if (!ok) return err(ok.error());
  scan.ok = *ok;
  auto error = required_text(*value, *f[1], kScanKeys[1]);
  if (!error) return err(error.error());
  scan.error = std::move(*error);
  auto vendor = optional_text(*f[2]);
  if (!vendor) return err(vendor.error());
  scan.factory_vendor = std::move(*vendor);
  // `ok` being false does not excuse the list: a failed scan must still carry it, if only as [].
  if (absent(*value, *f[3], kScanKeys[3])) return err(std::string("missing field `classes`"));
  if (!f[3]->is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(*f[3])));
  for (const json& entry : *f[3]) {
    // One unreadable class fails the whole scan, the classes already collected included.
    auto info = class_info_from_value(entry);
    if (!info) return err(info.error());
    scan.classes.push_back(std::move(*info));
  }
  return scan;
}

Result<SidecarProbeResult> parse_sidecar_probe_result(std::string_view json_text) {
  auto value = parse_answer(json_text, "plugin");
  if (!value) return err(value.error());
  auto record = text::record_fields(*value, kProbeKeys, "SidecarProbeResult");
  if (!record) return err(record.error());
  const auto& f = *record;
  SidecarProbeResult probe;
  auto ok = required_bool(*value, *f[0], kProbeKeys[0]);
  if (!ok) return err(ok.error());
  probe.ok = *ok;
  auto error = required_text(*value, *f[1], kProbeKeys[1]);
  if (!error) return err(error.error());
  probe.error = std::move(*error);
  if (absent(*value, *f[2], kProbeKeys[2])) return err(std::string("missing field `plugin`"));
  // A null plugin is present as a key, so it passes the check above and is left to the record
  // reader.
  auto plugin = class_info_from_value(*f[2]);
  if (!plugin) return err(plugin.error());
  probe.plugin = std::move(*plugin);
  return probe;
}

}  // namespace quillmar::dsp_rack_commands
