#include "core/base/json_duplicates.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <set>

namespace quillmar::text {

namespace {

class DuplicateMemberCheck {
 public:
  using json = nlohmann::json;
  explicit DuplicateMemberCheck(const std::function<bool(const std::vector<std::string>&)>& is_record)
      : is_record_(is_record) {}

  std::optional<std::string> duplicate;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    std::vector<std::string> trail;
    for (const auto& frame : frames_) trail.push_back(frame.is_array ? "[]" : frame.last_key);
    frames_.push_back(Frame{false, is_record_(trail), {}, {}});
    return true;
  }
  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    if (frame.is_record && !frame.keys.insert(name).second) {
      duplicate = name;
      return false;
    }
    frame.last_key = name;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{true, false, {}, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool is_array;
    bool is_record;
    std::set<std::string> keys;
    std::string last_key;
  };
  const std::function<bool(const std::vector<std::string>&)>& is_record_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> duplicate_record_member(
    std::string_view json_text, const std::function<bool(const std::vector<std::string>&)>& is_record) {
  DuplicateMemberCheck check(is_record);
  try {
    nlohmann::json::sax_parse(json_text, &check);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return check.duplicate;
}

}  // namespace quillmar::text
