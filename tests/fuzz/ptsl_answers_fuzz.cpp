// The readers of the Pro Tools scripting service's answers: any text, as an error list or
// as a body, is read without a crash, and what the readers promise holds (ids listed once,
// selections never negative, a chosen track at least one channel wide).
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/ptsl_client/ptsl_errors.h"
#include "core/ptsl_client/ptsl_import.h"
#include "core/ptsl_client/ptsl_import_support.h"
#include "core/ptsl_client/ptsl_session.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
using namespace quillmar::ptsl_client;
using nlohmann::json;

namespace {

// A set drops repeats, so the sizes agree only when no id occurs twice: "a","a" gives a set of 1
// against 2 ids and fails. An empty list passes.
bool all_different(const std::vector<std::string>& ids) {
  return std::set<std::string>(ids.begin(), ids.end()).size() == ids.size();
}

void read_error_list(std::string_view text) {
  const auto errors = parse_errors(text);
  const auto warnings = parse_warnings(text);
  for (const auto& entry : errors) check(!entry.command_error_type.empty(), "an error entry always has a type");
  // With exceptions off, text that is not JSON becomes a discarded value, which is no object; the
  // count is then 0 and both lists above must be empty. The order of the tests below matters,
  // because a const object may only be indexed by a key it contains.
  const json parsed = json::parse(quillmar::text::trim_unicode_white_space(text), nullptr, false);
  const std::size_t entries = parsed.is_object() && parsed.contains("errors") && parsed["errors"].is_array()
                                  ? parsed["errors"].size()
                                  : 0;
  // Errors and warnings come from the same list, so their sum is what is bounded. Entries may be
  // skipped, hence no equality: the first seed lists 5 entries, one of them the number 7.
  check(errors.size() + warnings.size() <= entries, "no more entries than the list holds");
}

// The body can be any JSON value, not just an object, so each reader called here has to cope with
// arrays, numbers and null too.
void read_body(const json& body) {
  check(all_different(import_clip_ids(body)), "import clip ids listed once");
  check(all_different(import_file_ids(body)), "import file ids listed once");
  (void)import_destination_path(body);
  (void)import_failure_messages(body);
  // The two name searches take opposite inputs: first a name without file ids, then an empty name
  // with file ids, one of them padded with blanks.
  check(all_different(find_clip_ids_by_name(body, "Door", {})), "clips by name listed once");
  (void)find_clip_ids_by_name(body, "", {"F1", " F2 "});
  const auto selection = TimelineSelection::from_body(body);
  check(selection.in_samples >= 0 && selection.out_samples >= 0, "selection times never negative");
  // Choosing no track is a valid answer; only a track that was chosen must have a width.
  if (auto track = choose_selected_track(body)) check(track->channels >= 1, "a chosen track has a width");
  (void)created_clip_ids(body);
  (void)parse_sample_rate(body);
  // Keys serve as field names below, which makes sense for objects only. Each member is also read
  // as if it were a track, whatever its type.
  if (body.is_object()) {
    for (const auto& [key, member] : body.items()) {
      (void)track_is_audio(member);
      (void)track_channel_count(member);
      (void)parse_sample_rate(member);
      (void)string_field(body, {key, "session_id"});
      (void)array_field(body, {key});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillmar::fuzz::text_of(data, size);
  read_error_list(text);
  auto body = parse_json_body(text);
  if (body) read_body(*body);
  return 0;
}

// Besides both key spellings (clip_id and clipId), the seeds hold ids that differ only by blanks
// and numbers at the edge of the signed 64-bit range.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      R"({"errors":[{"command_error_type":"PT_UnsupportedCommand","command_error_message":"m","is_warning":false},)"
      R"({"commandErrorMessage":"w","isWarning":true},{},7,{"command_error_type":5}]})",
      R"({"file_list":[{"file_id":" F1 ","clip_id_list":["a"," a "],"destination_file_list":)"
      R"([{"clip_id_list":["b"],"file_path":" /s/Door.wav "}]}],"clip_ids":["c"],"clips":[{"clip_id":""}],)"
      R"("failure_list":[{"file_path":"/x","failure_message":"no"},{}]})",
      R"({"clips":[{"clip_id":"c1","clip_root_name":"Door-01","source_file_id":"F1"},{"clipId":"c2","name":"Door.L"}]})",
      R"({"track_list":[{"name":"Dx","type":"TT_Audio","format":"TF_5_1"},{"format":36},{"type":2,"format":"+7"}]})",
      R"({"in_time":"-5","pre_roll_start_time":"+12","out_time":9223372036854775807,"sample_rate":"SR_48000"})",
      R"({"clip_list":[{"clip_ids":["a","a"," "]},{"clipIds":[1]}]})",
      "   ",
      "{",
  };
}
