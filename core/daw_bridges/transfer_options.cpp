/*
 * Turns the JSON import options of the Logic, Reaper and NLE commands into typed records, refusing
 * the first value that does not fit. The public entry points of each record end in one `read_*`
 * function; the text form parses first, and the map and array forms check the container's kind
 * first. That function gets one value per key of its table from `text::record_fields`, then passes
 * each by index to a FieldReader. The reader holds the first error, and the record is returned
 * only when there is none.
 */
#include "core/daw_bridges/transfer_options.h"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/json_kind.h"
#include "core/base/json_records.h"

namespace quillmar {
namespace {

using json = nlohmann::json;

// Carries no key: `FieldReader::fail` appends it, and a region's own message gets the outer key
// the same way in `region`.
std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", text::json_kind(value), expected);
}

// Each reader leaves `out` not given for null and refuses a value of another kind; the
// error names the key so the route's message says which option was wrong.
class FieldReader {
 public:
  // Once set, it turns every later reader call into a no-op, so a caller may run all its reads in
  // a row and check once at the end. One FieldReader therefore serves one record only.
  std::optional<std::string> error;

  // Whole numbers are accepted too, so 2 is read as 2.0; a numeric string is refused.
  void f64(const json& value, std::string_view key, std::optional<double>& out) {
    if (skip(value)) return;
    if (!value.is_number()) return fail(key, invalid_type(value, "f64"));
    out = value.get<double>();
  }

  // T comes from the target field, while `expected` is only the text for the message, so the two
  // have to be kept in step by hand at each call.
  template <typename T>
  void signed_integer(const json& value, std::string_view key, std::string_view expected, std::optional<T>& out) {
    if (skip(value)) return;
    // nlohmann keeps parsed non-negative integers as unsigned, so this branch takes the usual
    // case. Comparing as unsigned catches values above the int64 range, which would turn negative
    // if read as int64 first. For an i32, 2147483647 passes and 2147483648 is refused.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(key, fmt::format("invalid value: integer `{}`, expected {}", n, expected));
      }
      out = static_cast<T>(n);
      return;
    }
    // Floats stop here even when whole: 2.0 is refused as a type error, not rounded.
    if (!value.is_number_integer()) return fail(key, invalid_type(value, expected));
    const auto n = value.get<std::int64_t>();
    // Reached by negative numbers and by values built in code from signed integers. With a 64-bit
    // T neither comparison can be true; with i32, -2147483649 is refused.
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
      return fail(key, fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    }
    out = static_cast<T>(n);
  }

  void unsigned_integer(const json& value, std::string_view key, std::string_view expected,
                        std::optional<std::uint64_t>& out) {
    if (skip(value)) return;
    // On nullopt the error is already recorded, and `out` stays not given.
    if (auto n = unsigned_of(value, key, expected)) out = *n;
  }

  void boolean(const json& value, std::string_view key, std::optional<bool>& out) {
    if (skip(value)) return;
    if (!value.is_boolean()) return fail(key, invalid_type(value, "a boolean"));
    out = value.get<bool>();
  }

  void string(const json& value, std::string_view key, std::optional<std::string>& out) {
    if (skip(value)) return;
    if (!value.is_string()) return fail(key, invalid_type(value, "a string"));
    out = value.get<std::string>();
  }

  // The first bad element refuses the whole list.
  void indices(const json& value, std::string_view key, std::optional<std::vector<std::uint64_t>>& out) {
    if (skip(value)) return;
    if (!value.is_array()) return fail(key, invalid_type(value, "a sequence"));
    // Collected apart from `out`, so a bad element in the middle leaves no partial list behind. An
    // empty array yields a given but empty list, unlike null, which leaves the option not given.
    // Order and duplicates are kept.
    std::vector<std::uint64_t> list;
    list.reserve(value.size());
    for (const json& element : value) {
      auto n = unsigned_of(element, key, "usize");
      // `unsigned_of` has recorded the error under the list's key; the element's position is not
      // part of the message.
      if (!n) return;
      list.push_back(*n);
    }
    out = std::move(list);
  }

  // `read` returns a Result whose error text is wrapped with this key, so a region without its end
  // reads "missing field `end_time` at `region`".
  template <typename Region, typename Read>
  void region(const json& value, std::string_view key, Read read, std::optional<Region>& out) {
    if (skip(value)) return;
    auto region = read(value);
    if (!region) return fail(key, region.error());
    out = *region;
  }

 private:
  // Null, or a reader that already failed.
  bool skip(const json& value) const { return error.has_value() || value.is_null(); }

  // Overwrites without looking, so the first error survives only because each public reader calls
  // `skip` before it can fail.
  void fail(std::string_view key, std::string message) { error = fmt::format("{} at `{}`", message, key); }

  // Does not call `skip` itself: a null element inside a list is therefore a type error, not an
  // option left out. A signed value is accepted when it is 0 or more; -1 gives "invalid value:
  // integer `-1`, expected usize at `channelIndices`".
  std::optional<std::uint64_t> unsigned_of(const json& value, std::string_view key, std::string_view expected) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if (n >= 0) return static_cast<std::uint64_t>(n);
      fail(key, fmt::format("invalid value: integer `{}`, expected {}", n, expected));
      return std::nullopt;
    }
    fail(key, invalid_type(value, expected));
    return std::nullopt;
  }
};

// The empty Record on success only signals a pass; callers test the result and then read the real
// one.
template <typename Record>
Result<Record> refused_unless_container(const json& value, std::string_view name, bool array) {
  if (array ? !value.is_array() : !value.is_object()) {
    return err(fmt::format("invalid type: {}, expected struct {}", text::json_kind(value), name));
  }
  return Record{};
}

Result<daw_commands::DawDragRegionDto> drag_region(const json& value) {
  return daw_commands::daw_drag_region_from_value(value);
}

// The order is a contract with `read_logic`, which takes value and key by the same index. Moving
// or inserting a key means renumbering the reads there.
constexpr std::array<std::string_view, 10> kLogicKeys = {
    "region",           "channelIndices", "track",     "playbackRate", "reverse",
    "stretchAlgorithm", "fadeInMs",       "fadeOutMs", "fadeCurve",    "outputDirectory"};
// `positionSeconds` sits at index 3, so the keys from `playbackRate` on are one place later than
// in the Logic table.
constexpr std::array<std::string_view, 11> kReaperKeys = {
    "region",  "channelIndices",   "track",    "positionSeconds", "playbackRate",   "reverse",
    "stretchAlgorithm", "fadeInMs", "fadeOutMs", "fadeCurve",     "outputDirectory"};
// Snake case here, unlike the two tables above.
constexpr std::array<std::string_view, 11> kNleKeys = {
    "region",      "channel_indices", "playback_rate",  "reverse",          "stretch_algorithm",  "fade_in_ms",
    "fade_out_ms", "fade_curve",      "position_ticks", "output_directory", "resolve_track_index"};
constexpr std::array<std::string_view, 2> kNleRegionKeys = {"start_time", "end_time"};

Result<logic_commands::LogicImportOptionsDto> read_logic(const json& value) {
  auto fields = text::record_fields(value, kLogicKeys, "LogicImportOptionsDto");
  if (!fields) return err(fields.error());
  const auto& f = *fields;
  const auto& k = kLogicKeys;
  logic_commands::LogicImportOptionsDto o;
  FieldReader r;
  r.region(*f[0], k[0], drag_region, o.region);
  r.indices(*f[1], k[1], o.channel_indices);
  r.signed_integer(*f[2], k[2], "i32", o.track);
  r.f64(*f[3], k[3], o.playback_rate);
  r.boolean(*f[4], k[4], o.reverse);
  r.string(*f[5], k[5], o.stretch_algorithm);
  r.f64(*f[6], k[6], o.fade_in_ms);
  r.f64(*f[7], k[7], o.fade_out_ms);
  r.string(*f[8], k[8], o.fade_curve);
  r.string(*f[9], k[9], o.output_directory);
  // Checked after all reads, so with several wrong options the one earliest in the key table is
  // reported, and the partly filled record is dropped.
  if (r.error) return err(std::move(*r.error));
  return o;
}

Result<reaper_commands::ReaperImportOptionsDto> read_reaper(const json& value) {
  auto fields = text::record_fields(value, kReaperKeys, "ReaperImportOptionsDto");
  if (!fields) return err(fields.error());
  const auto& f = *fields;
  const auto& k = kReaperKeys;
  reaper_commands::ReaperImportOptionsDto o;
  FieldReader r;
  r.region(*f[0], k[0], drag_region, o.region);
  r.indices(*f[1], k[1], o.channel_indices);
  // Track is 64-bit here but 32-bit for Logic, so 3000000000 is accepted here and refused there.
  r.signed_integer(*f[2], k[2], "i64", o.track);
  r.f64(*f[3], k[3], o.position_seconds);
  r.f64(*f[4], k[4], o.playback_rate);
  r.boolean(*f[5], k[5], o.reverse);
  r.string(*f[6], k[6], o.stretch_algorithm);
  r.f64(*f[7], k[7], o.fade_in_ms);
  r.f64(*f[8], k[8], o.fade_out_ms);
  r.string(*f[9], k[9], o.fade_curve);
  r.string(*f[10], k[10], o.output_directory);
  if (r.error) return err(std::move(*r.error));
  return o;
}

Result<nle_commands::NleImportOptionsDto> read_nle(const json& value) {
  auto fields = text::record_fields(value, kNleKeys, "NleImportOptionsDto");
  if (!fields) return err(fields.error());
  const auto& f = *fields;
  const auto& k = kNleKeys;
  nle_commands::NleImportOptionsDto o;
  FieldReader r;
  r.region(*f[0], k[0], nle_commands::NleRegionDto::from_json_value, o.region);
  r.indices(*f[1], k[1], o.channel_indices);
  r.f64(*f[2], k[2], o.playback_rate);
  r.boolean(*f[3], k[3], o.reverse);
  r.string(*f[4], k[4], o.stretch_algorithm);
  r.f64(*f[5], k[5], o.fade_in_ms);
  r.f64(*f[6], k[6], o.fade_out_ms);
  r.string(*f[7], k[7], o.fade_curve);
  // Taken as a string: a plain JSON number is refused.
  r.string(*f[8], k[8], o.position_ticks);
  r.string(*f[9], k[9], o.output_directory);
  r.unsigned_integer(*f[10], k[10], "u64", o.resolve_track_index);
  if (r.error) return err(std::move(*r.error));
  return o;
}

// A parse failure is passed on unchanged. The parsed value goes to `read` without a container
// check, as in `from_json_value`.
template <typename Record, typename Read>
Result<Record> from_text(std::string_view text, Read read) {
  auto value = text::parse_json_record(text);
  if (!value) return err(value.error());
  return read(*value);
}

}  // namespace

namespace logic_commands {
Result<LogicImportOptionsDto> LogicImportOptionsDto::from_json_map(const json& object) {
  if (auto refused = refused_unless_container<LogicImportOptionsDto>(object, "LogicImportOptionsDto", false); !refused) {
    return refused;
  }
  return read_logic(object);
}
Result<LogicImportOptionsDto> LogicImportOptionsDto::from_json_array(const json& array) {
  if (auto refused = refused_unless_container<LogicImportOptionsDto>(array, "LogicImportOptionsDto", true); !refused) {
    return refused;
  }
  return read_logic(array);
}
// Skips the container check, so a value of either shape goes straight to `text::record_fields`.
Result<LogicImportOptionsDto> LogicImportOptionsDto::from_json_value(const json& value) { return read_logic(value); }
Result<LogicImportOptionsDto> LogicImportOptionsDto::from_json_text(std::string_view text) {
  return from_text<LogicImportOptionsDto>(text, read_logic);
}
}  // namespace logic_commands

namespace reaper_commands {
Result<ReaperImportOptionsDto> ReaperImportOptionsDto::from_json_map(const json& object) {
  if (auto refused = refused_unless_container<ReaperImportOptionsDto>(object, "ReaperImportOptionsDto", false);
      !refused) {
    return refused;
  }
  return read_reaper(object);
}
Result<ReaperImportOptionsDto> ReaperImportOptionsDto::from_json_array(const json& array) {
  if (auto refused = refused_unless_container<ReaperImportOptionsDto>(array, "ReaperImportOptionsDto", true);
      !refused) {
    return refused;
  }
  return read_reaper(array);
}
Result<ReaperImportOptionsDto> ReaperImportOptionsDto::from_json_value(const json& value) { return read_reaper(value); }
Result<ReaperImportOptionsDto> ReaperImportOptionsDto::from_json_text(std::string_view text) {
  return from_text<ReaperImportOptionsDto>(text, read_reaper);
}
}  // namespace reaper_commands

namespace nle_commands {
Result<NleRegionDto> NleRegionDto::from_json_value(const json& value) {
  auto fields = text::record_fields(value, kNleRegionKeys, "NleRegionDto");
  if (!fields) return err(fields.error());
  NleRegionDto region;
  // Must keep the order of kNleRegionKeys, since one index picks both the key and the target.
  std::array<double*, 2> targets = {&region.start_time, &region.end_time};
  for (std::size_t i = 0; i < kNleRegionKeys.size(); ++i) {
    const json& field = *(*fields)[i];
    // Both ends are required, unlike the options, where null means not given. Null in an object is
    // reported as a missing field; in an array it falls through to the type error below.
    if (field.is_null() && value.is_object()) return err(fmt::format("missing field `{}`", kNleRegionKeys[i]));
    if (!field.is_number()) return err(invalid_type(field, "f64"));
    *targets[i] = field.get<double>();
  }
  return region;
}
Result<NleImportOptionsDto> NleImportOptionsDto::from_json_map(const json& object) {
  if (auto refused = refused_unless_container<NleImportOptionsDto>(object, "NleImportOptionsDto", false); !refused) {
    return refused;
  }
  return read_nle(object);
}
Result<NleImportOptionsDto> NleImportOptionsDto::from_json_array(const json& array) {
  if (auto refused = refused_unless_container<NleImportOptionsDto>(array, "NleImportOptionsDto", true); !refused) {
    return refused;
  }
  return read_nle(array);
}
Result<NleImportOptionsDto> NleImportOptionsDto::from_json_value(const json& value) { return read_nle(value); }
Result<NleImportOptionsDto> NleImportOptionsDto::from_json_text(std::string_view text) {
  return from_text<NleImportOptionsDto>(text, read_nle);
}
}  // namespace nle_commands

}  // namespace quillmar
