/*
 * Turns a rack state into values other code can rely on, writes it as compact JSON and reads such
 * JSON back with strict checks. Normalizing works on a copy and settles the speed and its mode
 * first, since the pitch correction pushed into mapped plug-in parameters is derived from them.
 * Reading is one pass of SAX events: a stack of frames tracks the open record, list or ignored
 * value, and tables of field names and types say where each value is stored. The first mismatch
 * stops the parse and becomes one message with its line and column. Reading does not normalize, so
 * out-of-range numbers of the right type come through as written.
 */
#include "core/dsp_rack/rack_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <variant>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "core/base/user_text.h"

namespace quillmar::dsp_rack_commands {

// A path of nothing but white space counts as no plug-in, so a slot that is enabled but has no
// file chosen yet stays inactive.
bool slot_is_active(const DspRackSlotDto& slot) {
  return slot.enabled && !slot.bypassed && !text::trim_unicode_white_space(slot.plugin_path).empty();
}

std::size_t active_slot_count(const DspRackStateDto& state) {
  return static_cast<std::size_t>(std::count_if(state.slots.begin(), state.slots.end(), slot_is_active));
}

double normalize_speed(double speed) {
  // NaN must go before the clamp: its comparisons are all false, so std::clamp would hand it back
  // unchanged. Infinities also become normal speed here rather than the nearest limit.
  if (!std::isfinite(speed)) return 1.0;
  return std::clamp(speed, DSP_RACK_MIN_SPEED, DSP_RACK_MAX_SPEED);
}

// Surrounding white space is dropped and an empty mode means varispeed; otherwise the match is
// exact, case included. The error names the trimmed word.
Result<std::string> parse_speed_mode(std::string_view mode) {
  const std::string_view word = text::trim_unicode_white_space(mode);
  if (word.empty() || word == SPEED_MODE_VARISPEED) return std::string(SPEED_MODE_VARISPEED);
  if (word == SPEED_MODE_PITCH_COMPENSATED) return std::string(SPEED_MODE_PITCH_COMPENSATED);
  if (word == SPEED_MODE_PLUGIN_PROFILE) return std::string(SPEED_MODE_PLUGIN_PROFILE);
  return err(user_text::say_filled("不支持的播放速度模式：{}", {word}));
}

void apply_pitch_compensation_to_state(DspRackStateDto& state) {
  double semitones = 0.0;
  if (state.pitch_compensation && std::isfinite(state.speed) && state.speed > 0.0) {
    semitones = std::log2(state.speed) * -12.0;
  }
  state.pitch_compensation_semitones = semitones;
  for (auto& slot : state.slots) {
    for (const auto& mapping : slot.parameter_mappings) {
      // Only this pair of source and mode is acted on; other mappings are left alone. A mapping
      // whose target id no parameter has is passed over, and where ids repeat the first parameter
      // is used. The normalized value of the parameter is not touched.
      if (mapping.source != "speed" || mapping.mode != "pitchCompensationSemitones") continue;
      auto target = std::find_if(slot.parameters.begin(), slot.parameters.end(),
                                 [&](const DspRackParameterDto& p) { return p.id == mapping.target_parameter_id; });
      if (target != slot.parameters.end()) target->plain_value = semitones;
    }
  }
}

DspRackStateDto DspRackStateDto::normalized() const {
  // The order matters below: the speed is made finite and the mode is resolved before the
  // compensation flag, and all three before the pitch shift is worked out from them.
  DspRackStateDto out = *this;
  out.version = std::max<std::uint32_t>(out.version, 1);
  out.sample_rate = std::max<std::uint32_t>(out.sample_rate, 1);
  out.block_size = std::clamp(out.block_size, DSP_RACK_MIN_BLOCK_SIZE, DSP_RACK_MAX_BLOCK_SIZE);
  out.speed = normalize_speed(out.speed);
  auto mode = parse_speed_mode(out.speed_mode);
  // A mode nobody knows falls back to varispeed here instead of failing, unlike a direct call of
  // `parse_speed_mode`.
  out.speed_mode = mode ? *mode : std::string(SPEED_MODE_VARISPEED);
  // The flag is derived from the mode, so whatever value it had before is overridden.
  out.pitch_compensation = out.speed_mode == SPEED_MODE_PITCH_COMPENSATED;
  // Slots beyond the limit are dropped from the end; the first ones keep their order.
  if (out.slots.size() > DSP_RACK_MAX_SLOTS) out.slots.resize(DSP_RACK_MAX_SLOTS);
  apply_pitch_compensation_to_state(out);
  return out;
}

// ---- writing --------------------------------------------------------------------------

namespace {

using ojson = nlohmann::ordered_json;

// An absent text is written as an explicit null, so the key is present in the output either way;
// the reader turns null back into an absent value.
ojson text_or_null(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(nullptr); }
// nlohmann writes a non-finite number as null itself; the document form says so explicitly.
ojson float_value(double value) { return std::isfinite(value) ? ojson(value) : ojson(nullptr); }

ojson parameter_document(const DspRackParameterDto& p) {
  ojson out = ojson::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["normalizedValue"] = float_value(p.normalized_value);
  out["plainValue"] = float_value(p.plain_value);
  out["unit"] = text_or_null(p.unit);
  return out;
}

ojson mapping_document(const DspRackParameterMappingDto& m) {
  ojson out = ojson::object();
  out["source"] = m.source;
  out["targetParameterId"] = m.target_parameter_id;
  out["mode"] = m.mode;
  return out;
}

ojson slot_document(const DspRackSlotDto& s) {
  ojson out = ojson::object();
  out["id"] = s.id;
  out["enabled"] = s.enabled;
  out["bypassed"] = s.bypassed;
  out["format"] = s.format;
  out["pluginId"] = s.plugin_id;
  out["pluginPath"] = s.plugin_path;
  out["classId"] = text_or_null(s.class_id);
  out["displayName"] = s.display_name;
  out["stateBase64"] = text_or_null(s.state_base64);
  out["parameterEditsBase64"] = text_or_null(s.parameter_edits_base64);
  // The array is created before the loop so that an empty list is written as [] instead of leaving
  // the key out, which the reader would refuse as a missing field.
  out["parameters"] = ojson::array();
  for (const auto& p : s.parameters) out["parameters"].push_back(parameter_document(p));
  out["parameterMappings"] = ojson::array();
  for (const auto& m : s.parameter_mappings) out["parameterMappings"].push_back(mapping_document(m));
  return out;
}

}  // namespace

// Keys come out in the order they are assigned here, because ordered_json keeps insertion order.
// Their spelling has to match the tables in `layout_of`, or the reader would skip the key as
// unknown and then report the field as missing.
nlohmann::ordered_json rack_state_json_document(const DspRackStateDto& state) {
  ojson out = ojson::object();
  out["version"] = state.version;
  out["enabled"] = state.enabled;
  out["sampleRate"] = state.sample_rate;
  out["blockSize"] = state.block_size;
  out["speed"] = float_value(state.speed);
  out["speedMode"] = state.speed_mode;
  out["pitchCompensation"] = state.pitch_compensation;
  out["pitchCompensationSemitones"] = float_value(state.pitch_compensation_semitones);
  out["processingBackend"] = state.processing_backend;
  out["slots"] = ojson::array();
  for (const auto& slot : state.slots) out["slots"].push_back(slot_document(slot));
  return out;
}

// An indent of -1 gives a single line without extra spaces, and non-ASCII text is kept as UTF-8
// instead of being escaped.
std::string write_rack_state_json(const DspRackStateDto& state) {
  // Texts that are not UTF-8 (a path read lossily elsewhere) are written with U+FFFD
  // rather than failing the save.
  return rack_state_json_document(state).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// ---- reading --------------------------------------------------------------------------

namespace {

enum class Kind { state, slot, parameter, mapping };

// Where one field of a record is kept: one of the pointers is set.
struct FieldTarget {
  std::string* text = nullptr;
  std::optional<std::string>* optional = nullptr;
  bool* flag = nullptr;
  std::uint32_t* u32 = nullptr;
  double* f64 = nullptr;
  void* list = nullptr;
};
// The type a field accepts; it picks the wording of type errors and, for the three list types, the
// kind of record the elements are.
enum class Field { text, optional_text, boolean, u32, f64, slot_list, parameter_list, mapping_list };

struct FieldLayout {
  std::string_view key;
  Field type;
  bool array_default = false;  // an array form may end before it (a later element still must come)
};

// The position of a field in `fields` is its identity: it is the index into `Frame::seen`, the
// case number in `field_target` and the place of the value when a record is written as an array.
struct RecordLayout {
  std::string_view name;
  std::vector<FieldLayout> fields;
};

// These tables and the switches in `field_target` must list the fields in the same order. For a
// slot, index 6 is "classId" here and `class_id` there; moving one without the other would store
// values in the wrong member or refuse them for their type.
const RecordLayout& layout_of(Kind kind) {
  static const RecordLayout state{"DspRackStateDto",
                                {{"version", Field::u32},
                                 {"enabled", Field::boolean},
                                 {"sampleRate", Field::u32},
                                 {"blockSize", Field::u32},
                                 {"speed", Field::f64},
                                 {"speedMode", Field::text},
                                 {"pitchCompensation", Field::boolean},
                                 {"pitchCompensationSemitones", Field::f64},
                                 {"processingBackend", Field::text},
                                 {"slots", Field::slot_list}}};
  static const RecordLayout slot{"DspRackSlotDto",
                               {{"id", Field::text},
                                {"enabled", Field::boolean},
                                {"bypassed", Field::boolean},
                                {"format", Field::text},
                                {"pluginId", Field::text},
                                {"pluginPath", Field::text},
                                {"classId", Field::optional_text, true},
                                {"displayName", Field::text},
                                {"stateBase64", Field::optional_text},
                                {"parameterEditsBase64", Field::optional_text, true},
                                {"parameters", Field::parameter_list},
                                {"parameterMappings", Field::mapping_list}}};
  static const RecordLayout parameter{"DspRackParameterDto",
                                    {{"id", Field::text},
                                     {"name", Field::text},
                                     {"normalizedValue", Field::f64},
                                     {"plainValue", Field::f64},
                                     {"unit", Field::optional_text}}};
  static const RecordLayout mapping{
      "DspRackParameterMappingDto",
      {{"source", Field::text}, {"targetParameterId", Field::text}, {"mode", Field::text}}};
  switch (kind) {
    case Kind::state: return state;
    case Kind::slot: return slot;
    case Kind::parameter: return parameter;
    case Kind::mapping: return mapping;
  }
  return state;
}

// Null and the two openings carry no data; as variant alternatives they let scalars and containers
// go through the same `value` path.
struct Null {};
struct StartObject {};
struct StartArray {};
using Value = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, StartObject, StartArray>;

std::string float_text(double d) {
  std::string out = fmt::format("{}", d);
  // Keeps a whole number recognizable as a float in messages: 48000.0 must not read as the integer
  // 48000. Text with a point or an exponent already shows it, and the "n" leaves inf and nan
  // alone.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string found_text(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "null";
        } else if constexpr (std::is_same_v<T, StartObject>) {
          return "map";
        } else if constexpr (std::is_same_v<T, StartArray>) {
          return "sequence";
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("floating point `{}`", float_text(x));
        } else {
          return text::json_kind(nlohmann::json(x));
        }
      },
      v);
}

std::string_view expected_text(Field type) {
  switch (type) {
    case Field::text:
    case Field::optional_text: return "a string";
    case Field::boolean: return "a boolean";
    case Field::u32: return "u32";
    case Field::f64: return "f64";
    default: return "a sequence";
  }
}

// Where the reader stands: inside a record (object or array form), inside a list of
// records, or inside the value of a key it does not know.
struct Frame {
  enum class Type { record, list, skip } type = Type::record;
  Kind kind = Kind::state;  // the record's kind, or the kind of a list's elements
  bool array_form = false;
  std::size_t next_element = 0;  // array form
  int pending_field = -1;        // object form: the field of the key just read; -2 unknown
  // One flag per field, set by `key`, so it is meaningful in object form only: it catches a
  // repeated key at once and a missing one when the record closes.
  std::vector<bool> seen;
  // How many containers inside an unknown key's value are still open.
  int skip_depth = 0;
  // The record being filled, or for a list the vector its elements go into; `kind` decides the
  // type it is cast back to.
  void* target = nullptr;
};

// Differs from -1, which means no key is pending.
constexpr int kUnknownField = -2;

// Receives the parser's events and fills the state in place. A handler that returns false stops
// the parse, so the first error recorded is the one reported. Pointers in the frames stay valid
// because a vector grows only while its own list frame is on top, when the frames of its earlier
// elements have been popped.
class RackStateReader {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit RackStateReader(DspRackStateDto& out) : out_(out) {}

  bool null() { return value(Null{}); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(number_integer_t n) {
    // Non-negative integers are folded into the unsigned alternative, so in `assign` a signed
    // value can only be a negative one.
    if (n >= 0) return value(static_cast<std::uint64_t>(n));
    return value(static_cast<std::int64_t>(n));
  }
  bool number_unsigned(number_unsigned_t n) { return value(static_cast<std::uint64_t>(n)); }
  bool number_float(number_float_t d, const string_t&) {
    if (!std::isfinite(d)) return fail("number out of range");
    return value(d);
  }
  bool string(string_t& s) { return value(std::move(s)); }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }
  bool start_object(std::size_t) { return value(StartObject{}); }
  bool start_array(std::size_t) { return value(StartArray{}); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  // Looks the key up and remembers its field for the value that follows. A known key given twice
  // is an error; unknown keys may repeat, as their values are ignored. A list frame cannot be on
  // top here, since it was opened by an array.
  bool key(string_t& key) {
    Frame& top = frames_.back();
    if (top.type == Frame::Type::skip) return true;
    const auto& fields = layout_of(top.kind).fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (top.seen[i]) return fail(fmt::format("duplicate field `{}`", key));
      top.seen[i] = true;
      top.pending_field = static_cast<int>(i);
      return true;
    }
    top.pending_field = kUnknownField;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
    // becomes "syntax error ... at line 1 column 5".
    const std::string what = ex.what();
    const std::string marker = "parse error at line ";
    const auto at = what.find(marker);
    // Searched from the marker on, so a colon earlier in the text is not taken for the end of the
    // position. If the wording does not match, the whole text is kept with the byte position
    // instead.
    const auto colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) {
      std::string where = what.substr(at + marker.size(), colon - at - marker.size());  // "1, column 5"
      const auto comma = where.find(", column ");
      if (comma != std::string::npos) {
        message_ = fmt::format("{} at line {} column {}", what.substr(colon + 2), where.substr(0, comma),
                               where.substr(comma + 9));
        return false;
      }
    }
    error_ = what;
    error_offset_ = position;
    return false;
  }

  // Keeps the address, not the number: `fail` reads the count at the moment of the error, so the
  // counter has to live as long as the parse.
  void set_offset(const std::size_t* consumed) { consumed_ = consumed; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  // Returns false so that a handler can pass the result straight back and end the parse.
  bool fail(std::string text) {
    error_ = std::move(text);
    error_offset_ = consumed_ ? *consumed_ : 0;
    return false;
  }

  void push_record(Kind kind, bool array_form, void* target) {
    Frame frame;
    frame.type = Frame::Type::record;
    frame.kind = kind;
    frame.array_form = array_form;
    frame.seen.assign(layout_of(kind).fields.size(), false);
    frame.target = target;
    frames_.push_back(std::move(frame));
  }

  // Handles scalars and container openings alike; the top frame decides what the value means. With
  // no frame yet it is the root, which must be an object or an array. `top` refers into `frames_`,
  // so it must not be used after a push.
  bool value(Value v) {
    const bool opens_object = std::holds_alternative<StartObject>(v);
    const bool opens = opens_object || std::holds_alternative<StartArray>(v);
    if (frames_.empty()) {
      if (!opens) return fail(fmt::format("invalid type: {}, expected struct DspRackStateDto", found_text(v)));
      push_record(Kind::state, !opens_object, &out_);
      return true;
    }
    Frame& top = frames_.back();
    switch (top.type) {
      case Frame::Type::skip:
        // Scalars in an ignored value leave no trace; only openings are counted, so that `end` can
        // tell which bracket closes the value.
        if (opens) ++top.skip_depth;
        return true;
      case Frame::Type::list: {
        if (!opens) {
          return fail(fmt::format("invalid type: {}, expected struct {}", found_text(v), layout_of(top.kind).name));
        }
        // The element is added with its defaults before its fields arrive, and the new record
        // frame then fills it where it stands.
        void* element = nullptr;
        switch (top.kind) {
          case Kind::slot: element = &static_cast<std::vector<DspRackSlotDto>*>(top.target)->emplace_back(); break;
          case Kind::parameter:
            element = &static_cast<std::vector<DspRackParameterDto>*>(top.target)->emplace_back();
            break;
          case Kind::mapping:
            element = &static_cast<std::vector<DspRackParameterMappingDto>*>(top.target)->emplace_back();
            break;
          case Kind::state: break;
        }
        push_record(top.kind, !opens_object, element);
        return true;
      }
      case Frame::Type::record: break;
    }
    const RecordLayout& layout = layout_of(top.kind);
    int field = -1;
    if (top.array_form) {
      // In array form the position selects the field. A state has 10 fields, so an eleventh
      // element gets index 10 and fails with "invalid length 11".
      field = static_cast<int>(top.next_element++);
      if (static_cast<std::size_t>(field) >= layout.fields.size()) {
        return fail(fmt::format("invalid length {}, expected fewer elements in array", field + 1));
      }
    } else {
      // The pending field is used up by this value, so it cannot be applied to a second one.
      field = std::exchange(top.pending_field, -1);
      if (field == kUnknownField) {
        if (opens) {
          Frame skip;
          skip.type = Frame::Type::skip;
          // Starts at 1 for the container just opened. For {"a":[1]} the depth goes 1, 2, 1, 0,
          // and the frame is removed at 0. A scalar needs no frame, as it is over at once.
          skip.skip_depth = 1;
          frames_.push_back(std::move(skip));
        }
        return true;
      }
    }
    // Kind and target are passed by value because `assign` may push a list frame, which can move
    // the frames `top` refers to.
    return assign(top.kind, top.target, static_cast<std::size_t>(field), std::move(v));
  }

  // Where the field `index` of a record of `kind` at `target` is kept.
  static FieldTarget field_target(Kind kind, void* target, std::size_t index) {
    FieldTarget t;
    // The case numbers follow `layout_of`, and each `default` stands for the last field of its
    // record. A new field needs the same position in both places, with an explicit case for the
    // field that was last before.
    switch (kind) {
      case Kind::state: {
        auto& s = *static_cast<DspRackStateDto*>(target);
        switch (index) {
          case 0: t.u32 = &s.version; break;
          case 1: t.flag = &s.enabled; break;
          case 2: t.u32 = &s.sample_rate; break;
          case 3: t.u32 = &s.block_size; break;
          case 4: t.f64 = &s.speed; break;
          case 5: t.text = &s.speed_mode; break;
          case 6: t.flag = &s.pitch_compensation; break;
          case 7: t.f64 = &s.pitch_compensation_semitones; break;
          case 8: t.text = &s.processing_backend; break;
          default: t.list = &s.slots; break;
        }
        break;
      }
      case Kind::slot: {
        auto& s = *static_cast<DspRackSlotDto*>(target);
        switch (index) {
          case 0: t.text = &s.id; break;
          case 1: t.flag = &s.enabled; break;
          case 2: t.flag = &s.bypassed; break;
          case 3: t.text = &s.format; break;
          case 4: t.text = &s.plugin_id; break;
          case 5: t.text = &s.plugin_path; break;
          case 6: t.optional = &s.class_id; break;
          case 7: t.text = &s.display_name; break;
          case 8: t.optional = &s.state_base64; break;
          case 9: t.optional = &s.parameter_edits_base64; break;
          case 10: t.list = &s.parameters; break;
          default: t.list = &s.parameter_mappings; break;
        }
        break;
      }
      case Kind::parameter: {
        auto& p = *static_cast<DspRackParameterDto*>(target);
        switch (index) {
          case 0: t.text = &p.id; break;
          case 1: t.text = &p.name; break;
          case 2: t.f64 = &p.normalized_value; break;
          case 3: t.f64 = &p.plain_value; break;
          default: t.optional = &p.unit; break;
        }
        break;
      }
      case Kind::mapping: {
        auto& m = *static_cast<DspRackParameterMappingDto*>(target);
        t.text = index == 0 ? &m.source : index == 1 ? &m.target_parameter_id : &m.mode;
        break;
      }
    }
    return t;
  }

  // Stores the value if its type fits the field, with no conversion except from integer to float.
  // A fitting list opens a new frame instead, and its elements arrive later through `value`.
  bool assign(Kind kind, void* target, std::size_t index, Value v) {
    const FieldLayout& layout = layout_of(kind).fields[index];
    auto type_error = [&] { return fail(fmt::format("invalid type: {}, expected {}", found_text(v), expected_text(layout.type))); };
    const FieldTarget t = field_target(kind, target, index);
    if (t.text != nullptr) {
      if (auto* s = std::get_if<std::string>(&v)) {
        *t.text = std::move(*s);
        return true;
      }
      return type_error();
    }
    if (t.optional != nullptr) {
      // Null clears an optional text, while a plain text field refuses it.
      if (std::holds_alternative<Null>(v)) {
        t.optional->reset();
        return true;
      }
      if (auto* s = std::get_if<std::string>(&v)) {
        *t.optional = std::move(*s);
        return true;
      }
      return type_error();
    }
    if (t.flag != nullptr) {
      if (auto* b = std::get_if<bool>(&v)) {
        *t.flag = *b;
        return true;
      }
      return type_error();
    }
    if (t.u32 != nullptr) {
      // Whole numbers written as floats are refused: 48000.0 gives "invalid type: floating point
      // `48000.0`, expected u32". Integers of the right form but outside the range, such as -1 or
      // 4294967296, are reported as an invalid value instead.
      if (auto* n = std::get_if<std::uint64_t>(&v)) {
        if (*n > std::numeric_limits<std::uint32_t>::max()) {
          return fail(fmt::format("invalid value: integer `{}`, expected u32", *n));
        }
        *t.u32 = static_cast<std::uint32_t>(*n);
        return true;
      }
      if (auto* n = std::get_if<std::int64_t>(&v)) return fail(fmt::format("invalid value: integer `{}`, expected u32", *n));
      return type_error();
    }
    if (t.f64 != nullptr) {
      // Integers are accepted too, so a speed written as 1 is read as 1.0; beyond 2^53 the
      // conversion may round.
      if (auto* d = std::get_if<double>(&v)) {
        *t.f64 = *d;
      } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
        *t.f64 = static_cast<double>(*u);
      } else if (auto* i = std::get_if<std::int64_t>(&v)) {
        *t.f64 = static_cast<double>(*i);
      } else {
        return type_error();
      }
      return true;
    }
    // A list of records.
    if (!std::holds_alternative<StartArray>(v)) return type_error();
    Frame frame;
    frame.type = Frame::Type::list;
    // The frame holds the kind of the elements, not of the record that owns the list; what is
    // neither a slot nor a parameter list is a mapping list.
    frame.kind = layout.type == Field::slot_list ? Kind::slot : layout.type == Field::parameter_list ? Kind::parameter : Kind::mapping;
    frame.target = t.list;
    frames_.push_back(std::move(frame));
    return true;
  }

  // Serves both kinds of closing bracket: the parser has already matched them, and the frame knows
  // which form it was opened in. A record is checked for completeness here, because only now is it
  // certain that no more fields come.
  bool end() {
    Frame& top = frames_.back();
    if (top.type == Frame::Type::skip) {
      if (--top.skip_depth == 0) frames_.pop_back();
      return true;
    }
    if (top.type == Frame::Type::record) {
      const RecordLayout& layout = layout_of(top.kind);
      if (top.array_form) {
        // Passes over trailing fields that have a default and fails at the first that has none. A
        // slot array ending after 6 elements skips index 6 ("classId") and fails at 7
        // ("displayName") with "invalid length 7". As a required field follows both defaulted
        // ones, a slot array must in effect hold all 12.
        for (std::size_t i = top.next_element; i < layout.fields.size(); ++i) {
          if (layout.fields[i].array_default) continue;
          return fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, layout.name,
                                  layout.fields.size()));
        }
      } else {
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
          // An optional text may be left out of an object; other fields, lists included, must be
          // present even when empty.
          if (top.seen[i] || layout.fields[i].type == Field::optional_text) continue;
          return fail(fmt::format("missing field `{}`", layout.fields[i].key));
        }
      }
    }
    frames_.pop_back();
    return true;
  }

  // Written while parsing, so after an error it holds a partly filled state that must not be used.
  DspRackStateDto& out_;
  std::vector<Frame> frames_;
  const std::size_t* consumed_ = nullptr;
  std::optional<std::string> message_;  // a syntax error already placed
  std::optional<std::string> error_;
  std::size_t error_offset_ = 0;
};

// Hands the text to the parser one byte at a time and keeps count, so the reader's own
// errors can say where they stand.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share one counter through `consumed`, so the count keeps up even when the parser works
  // on its own copy of the iterator. Only an increment writes it; constructing the end iterator
  // leaves it alone.
  CountingIterator(const char* at, const char* base, std::size_t* consumed) : at_(at), base_(base), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char* base_;
  std::size_t* consumed_;
};

std::string placed(std::string_view text, std::size_t offset, std::string_view message) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, offset - line_start);
}

}  // namespace

Result<DspRackStateDto> read_rack_state_json(std::string_view text) {
  DspRackStateDto out;
  RackStateReader reader(out);
  std::size_t consumed = 0;
  reader.set_offset(&consumed);
  const char* base = text.data();
  CountingIterator first(base, base, &consumed);
  CountingIterator last(base + text.size(), base, &consumed);
  // The last argument makes the parser strict: anything but white space after the root value is an
  // error.
  const bool parsed = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true);
  if (parsed) return out;
  // A syntax error already carries its position, whereas the reader's own errors have only an
  // offset and get theirs here. The last return covers a parse that stopped with neither recorded.
  if (reader.message()) return err(*reader.message());
  if (reader.error()) return err(placed(text, reader.error_offset(), *reader.error()));
  return err(placed(text, consumed, "invalid JSON"));
}

}  // namespace quillmar::dsp_rack_commands
