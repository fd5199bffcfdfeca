/*
 * Imports an audio file into the Pro Tools clip list and works out which clips came of it.
 * PtslClient::resolve_import drives the whole: it runs the import command, reads the ids from the
 * answer and, when clip ids are missing, asks for the clip list and matches it by source file id
 * or by name. If the import command fails, the legacy import takes its place, followed by a lookup
 * by name. The JSON readers and body builders are free functions without state, and the client
 * methods join them to send_command.
 */
#include "core/ptsl_client/ptsl_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_client.h"
#include "core/ptsl_client/ptsl_errors.h"

namespace quillmar::ptsl_client {

namespace {

using nlohmann::json;
using diagnostic_log_commands::write_stderr;

constexpr Timeout kImportTimeout = std::chrono::seconds(60);
constexpr Timeout kClipListTimeout = std::chrono::seconds(20);
// Tried in this order by import_to_clip_list; converting comes into play when copying was refused
// or gave nothing usable.
constexpr std::array<std::string_view, 2> kImportOperations{"AOperations_CopyAudio", "AOperations_ConvertAudio"};
// The error resolve_import returns when no route produced a clip id, whatever the individual
// failures were.
constexpr std::string_view kNoSafeClipText = "Pro Tools 导入完成，但没有返回可安全匹配的音频片段编号。";

// Channel names Pro Tools and editors put after a clip's name (".L", "_Rs", " LFE"). Only
// surround positions: a single letter such as "S" or "M" is as likely another file's name.
constexpr std::array<std::string_view, 19> kChannelSuffixes{"L",   "R",   "C",   "Ls",  "Rs",  "Lc",  "Rc",
                                                            "Cs",  "Lsr", "Rsr", "Lss", "Rss", "Lrs", "Rrs",
                                                            "Lts", "Rts", "Lfe", "Lf",  "Rf"};

// Ids in order of first appearance, each once; a session's clip list can hold tens of
// thousands, so what was seen is kept in a set rather than searched for.
class UniqueIds {
 public:
  // The set takes a copy and the vector then takes the original. Moving into the set first would
  // leave nothing dependable to append.
  void add(std::string id) {
    if (seen_.insert(id).second) ids_.push_back(std::move(id));
  }
  // Callable on an rvalue, hence std::move(ids).take() at the call sites; the collector is spent
  // afterwards.
  std::vector<std::string> take() && { return std::move(ids_); }

 private:
  std::vector<std::string> ids_;
  std::unordered_set<std::string> seen_;
};

// The file list ("file_list", else "fileList") and one file's destinations.
std::vector<const json*> file_entries(const json& body) { return array_field(body, {"file_list", "fileList"}); }
std::vector<const json*> destinations_of(const json& file) {
  return array_field(file, {"destination_file_list", "destinationFileList"});
}

// "clip_id_list", or "clipIdList" only when the first is missing altogether.
const json* clip_id_list_of(const json& entry) {
  // The result points into `entry` and is valid while that lives; null stands for a missing list
  // as well as for one of another type.
  if (!entry.is_object()) return nullptr;
  auto list = entry.find("clip_id_list");
  if (list == entry.end()) list = entry.find("clipIdList");
  if (list == entry.end() || !list->is_array()) return nullptr;
  return &*list;
}

// The string elements of an id list, trimmed, blank ones skipped.
void append_trimmed_ids(UniqueIds& out, const json* list) {
  // The type is checked here because import_clip_ids also passes top-level members straight from
  // the body, without going through clip_id_list_of.
  if (list == nullptr || !list->is_array()) return;
  for (const json& element : *list) {
    // Numbers are skipped in these lists, whereas ids read through string_field may be numbers.
    if (!element.is_string()) continue;
    std::string id = text::trimmed(element.get_ref<const std::string&>());
    if (!id.empty()) out.add(std::move(id));
  }
}

bool is_separator(char c) { return c == '-' || c == '_' || c == '.' || c == ' '; }

bool is_suffix_token(std::string_view token) {
  // Needed because all_of is true for an empty range: without it "Kick-" would match the stem
  // "Kick".
  if (token.empty()) return false;
  if (std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return std::ranges::any_of(kChannelSuffixes,
                             [&](std::string_view label) { return text::eq_ignore_ascii_case(token, label); });
}

// The clip name Pro Tools gives a clip: its root name, else its full name, else its name.
std::optional<std::string> clip_name_of(const json& clip) {
  if (!clip.is_object()) return std::nullopt;
  // The first key holding a string wins, even an empty string; a member of another type is passed
  // over, unlike in string_field.
  for (std::string_view key : {"clip_root_name", "clipRootName", "clip_full_name", "clipFullName", "name"}) {
    const auto member = clip.find(key);
    if (member != clip.end() && member->is_string()) return member->get<std::string>();
  }
  return std::nullopt;
}

bool clip_matches(const json& clip, std::string_view name, const std::vector<std::string>& file_ids) {
  // Once file ids are given they decide alone. A clip without a source id is rejected, even if its
  // name would match. The given ids are trimmed for the comparison, and the clip's own id is
  // compared as it stands.
  if (!file_ids.empty()) {
    const auto source = string_field(clip, {"source_file_id", "sourceFileId", "file_id", "fileId"});
    if (!source) return false;
    return std::ranges::any_of(file_ids, [&](const std::string& id) { return *source == text::trimmed(id); });
  }
  // An empty name matches nothing, so a path whose stem can't be used for the lookup yields no
  // clips instead of arbitrary ones.
  if (name.empty()) return false;
  const auto clip_name = clip_name_of(clip);
  return clip_name && clip_name_matches_stem(*clip_name, name);
}

}  // namespace

// The stem is compared with case, the suffix labels without. For the stem "Kick", "Kick-01.L"
// leaves "-01.L", whose tokens "01" and "L" both pass. "Kick2" fails because "2" does not begin
// with a separator, and "Kick Loop" fails because "Loop" is neither a number nor a channel label.
bool clip_name_matches_stem(std::string_view clip_name, std::string_view stem) {
  if (stem.empty() || !clip_name.starts_with(stem)) return false;
  std::string_view rest = clip_name.substr(stem.size());
  if (rest.empty()) return true;
  if (!is_separator(rest.front())) return false;
  // One or more tokens, each after its own separator: "-01", ".L", "_02.R".
  while (!rest.empty()) {
    // At the top of each round the rest begins with a separator, since the token before it ended
    // at one. Removing that separator guarantees progress, so the loop ends.
    if (!is_separator(rest.front())) return false;
    rest.remove_prefix(1);
    const auto end = std::ranges::find_if(rest, is_separator);
    const std::string_view token = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
    // Two separators in a row enclose an empty token and fail here: "Kick--01" does not belong to
    // "Kick".
    if (!is_suffix_token(token)) return false;
    rest.remove_prefix(token.size());
  }
  return true;
}

std::vector<std::string> find_clip_ids_by_name(const json& body, std::string_view name,
                                               const std::vector<std::string>& file_ids) {
  UniqueIds ids;
  // A view into `name`, which outlives the loop. The trimming matters because the comparison that
  // follows is an exact prefix test.
  const std::string_view stem = text::trim_unicode_white_space(name);
  for (const json* clip : array_field(body, {"clips", "clip_list", "clipList"})) {
    if (!clip_matches(*clip, stem, file_ids)) continue;
    // A matching clip without a readable id is left out silently; the caller sees just a shorter
    // list.
    if (auto id = string_field(*clip, {"clip_id", "clipId"})) ids.add(std::move(*id));
  }
  return std::move(ids).take();
}

// All places are read, not just the first that has ids, since an id repeated further on is dropped
// by UniqueIds. Destination ids ["a"], file ids ["a", "b"] and "clip_ids" ["c", "b"] give a, b, c.
std::vector<std::string> import_clip_ids(const json& body) {
  UniqueIds ids;
  for (const json* file : file_entries(body)) {
    for (const json* destination : destinations_of(*file)) append_trimmed_ids(ids, clip_id_list_of(*destination));
    append_trimmed_ids(ids, clip_id_list_of(*file));
  }
  if (body.is_object()) {
    if (auto list = body.find("clip_id_list"); list != body.end()) append_trimmed_ids(ids, &*list);
    if (auto list = body.find("clip_ids"); list != body.end()) append_trimmed_ids(ids, &*list);
  }
  for (const json* clip : array_field(body, {"clips"})) {
    if (auto id = string_field(*clip, {"clip_id", "clipId"})) ids.add(std::move(*id));
  }
  return std::move(ids).take();
}

std::vector<std::string> import_file_ids(const json& body) {
  UniqueIds ids;
  for (const json* file : file_entries(body)) {
    auto id = string_field(*file, {"file_id", "fileId"});
    // Blank ids are dropped but others are stored untrimmed; clip_matches trims them when it
    // compares.
    if (id && !text::trim_unicode_white_space(*id).empty()) ids.add(std::move(*id));
  }
  return std::move(ids).take();
}

std::optional<std::string> import_destination_path(const json& body) {
  for (const json* file : file_entries(body)) {
    for (const json* destination : destinations_of(*file)) {
      auto path = string_field(*destination, {"file_path", "filePath"});
      // A destination without a path is passed over, and the search goes on with the next one.
      if (!path) continue;
      std::string trimmed = text::trimmed(*path);
      // The first path present decides: if it is blank the result is nothing, even when a later
      // destination has a usable one.
      if (trimmed.empty()) return std::nullopt;
      return trimmed;
    }
  }
  return std::nullopt;
}

std::vector<std::string> import_failure_messages(const json& body) {
  std::vector<std::string> messages;
  for (const json* failure : array_field(body, {"failure_list", "failureList"})) {
    // Each element yields a message, even one that isn't an object: "unknown file: Pro Tools
    // rejected the audio import". A non-empty failure list therefore can't look like success to
    // read_import_answer.
    messages.push_back(fmt::format(
        "{}: {}", string_field(*failure, {"file_path", "filePath"}).value_or("unknown file"),
        string_field(*failure, {"failure_message", "failureMessage"}).value_or("Pro Tools rejected the audio import")));
  }
  return messages;
}

json import_to_clip_list_body(std::string_view path_text, std::string_view operation) {
  json body = json::object();
  // A list of one path, so the answer describes a single file and its ids can be gathered without
  // telling files apart.
  body["file_list"] = json::array({std::string(path_text)});
  body["audio_operations"] = std::string(operation);
  return body;
}

// Here the file list and its options sit one level down, under "audio_data", and the operation is
// fixed to copying.
json legacy_import_body(std::string_view path_text) {
  json audio = json::object();
  audio["file_list"] = json::array({std::string(path_text)});
  audio["audio_operations"] = "AOperations_CopyAudio";
  audio["audio_destination"] = "MDestination_ClipList";
  audio["audio_location"] = "MLocation_None";
  json body = json::object();
  body["import_type"] = "IType_Audio";
  body["audio_data"] = std::move(audio);
  return body;
}

json clip_list_body() {
  json page = json::object();
  page["limit"] = 0;
  page["offset"] = 0;
  json body = json::object();
  body["pagination_request"] = std::move(page);
  return body;
}

// ---- The client's import operations ----------------------------------------------------

namespace {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return utf8::to_valid(path.native()); }

// The file stem for the name lookup; empty when it is not UTF-8.
std::string lookup_name(const std::filesystem::path& path) {
  // Removes just the last extension: "Kick.L.wav" gives "Kick.L". Invalid bytes are not replaced
  // as in path_text, because a name with substituted characters would not be the clip's name; the
  // empty result makes clip_matches reject every clip when there are no file ids.
  std::string stem = path.stem().native();
  return utf8::is_valid(stem) ? stem : std::string();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// What one operation's answer gave: a set, or the reason to try the next operation.
std::optional<ImportedClipSet> read_import_answer(const PtslCommandResponse& response, std::string_view operation,
                                                  std::optional<PtslCommandError>& last_error) {
  log_warnings("ImportAudioToClipList", response.warnings);
  const auto failures = import_failure_messages(response.body);
  // A reported failure outweighs any ids in the same answer: the set is not even read, and the
  // joined messages become the error to return if no later operation succeeds.
  if (!failures.empty()) {
    const std::string text = joined(failures);
    write_stderr("[Quillmar][ptsl-import] ImportAudioToClipList operation={} failed: {}", operation, text);
    last_error = PtslCommandError{text, {}, kCommandImportAudioToClipList};
    return std::nullopt;
  }
  ImportedClipSet set{import_clip_ids(response.body), import_file_ids(response.body),
                      import_destination_path(response.body)};
  // Clip ids are not required. File ids let resolve_import match the clip list exactly, and with
  // just a destination path it falls back to the name.
  if (!set.clip_ids.empty() || !set.file_ids.empty() || set.destination_path) return set;
  // Leaves last_error untouched, so a failure from an earlier operation is still the one reported.
  // The replace handler keeps dump from throwing on a string that is not valid UTF-8.
  write_stderr("[Quillmar][ptsl-import] ImportAudioToClipList operation={} returned no clip id; body={}", operation,
               response.body.dump(-1, ' ', false, json::error_handler_t::replace));
  return std::nullopt;
}

}  // namespace

// Returns the first usable set. When copying is refused and converting answers without ids, the
// copy's error is returned; when both answer without ids or failures, there is no last_error and
// the closing client error applies.
PtslResult<ImportedClipSet> PtslClient::import_to_clip_list(const std::filesystem::path& path) {
  std::optional<PtslCommandError> last_error;
  for (std::string_view operation : kImportOperations) {
    auto response =
        send_command(kCommandImportAudioToClipList, import_to_clip_list_body(path_text(path), operation), kImportTimeout);
    if (!response) {
      // Not from the command's own error list (time-out, transport, encoding, garbled
      // answer) or not a command this Pro Tools knows: the other operation fares no better.
      if (response.error().command_id == 0 || response.error().is_unsupported_command()) {
        return std::unexpected(std::move(response.error()));
      }
      // Kept while the next operation is tried; a later failure overwrites it.
      last_error = std::move(response.error());
      continue;
    }
    if (auto set = read_import_answer(*response, operation, last_error)) return std::move(*set);
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(client_error("PTSL ImportAudioToClipList 未返回 clip id。"));
}

// Just the success of the legacy command counts; its body is not searched for ids. The clips are
// then looked up by name, as there are no file ids to pass.
PtslResult<std::vector<std::string>> PtslClient::legacy_import_and_find_clip(const std::filesystem::path& path) {
  auto response = send_command(kCommandImportLegacy, legacy_import_body(path_text(path)), kImportTimeout);
  if (!response) return std::unexpected(std::move(response.error()));
  return find_imported_clip_ids(path, {});
}

// Fetches the clip list afresh, so it has to run after the import it is meant to find. An empty
// vector is a success meaning that nothing matched; an error means the list could not be fetched.
PtslResult<std::vector<std::string>> PtslClient::find_imported_clip_ids(const std::filesystem::path& path,
                                                                        const std::vector<std::string>& file_ids) {
  const std::string name = lookup_name(path);
  auto response = send_command(kCommandClipList, clip_list_body(), kClipListTimeout);
  if (!response) return std::unexpected(std::move(response.error()));
  return find_clip_ids_by_name(response->body, name, file_ids);
}

// A successful result holds at least one clip id. File ids and destination path may be absent, and
// after the legacy route they are.
PtslResult<ImportedClipSet> PtslClient::resolve_import(const std::filesystem::path& path) {
  ImportedClipSet set;
  auto imported = import_to_clip_list(path);
  if (!imported) {
    write_stderr("[Quillmar][ptsl-import] ImportAudioToClipList failed for every operation: {}",
                 imported.error().display());
    // A failure of the legacy route is not passed on; the set stays empty and the check at the end
    // reports it.
    if (auto legacy = legacy_import_and_find_clip(path)) set.clip_ids = std::move(*legacy);
  } else {
    set = std::move(*imported);
    // Ids from the answer itself are final and save the clip-list request.
    if (set.clip_ids.empty()) {
      if (auto found = find_imported_clip_ids(path, set.file_ids)) set.clip_ids = std::move(*found);
    }
  }
  if (set.clip_ids.empty()) return std::unexpected(client_error(std::string(kNoSafeClipText)));
  return set;
}

}  // namespace quillmar::ptsl_client
