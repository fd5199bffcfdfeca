/*
 * Exchanges signed JSON files with a companion script in Resolve through a folder under the user's
 * home. send_resolve_request prepares the folder, signs the request with the session token and a
 * fresh nonce, writes the request file and then a ready marker, and polls for the response file.
 * The answer is returned only after it has parsed and its nonce and signature match. Session
 * detection is one "ping" sent along that path, with its outcome turned into a session record.
 * Failures travel back as text in a Result, and file names come from a new id per call, so calls
 * do not reuse each other's files.
 */
#include "core/daw_bridges/nle_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/system_errors.h"
#include "core/daw_bridges/companion_exchange.h"
#include "core/base/file_handle.h"
#include "core/base/json_kind.h"
#include "core/base/json_records.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "core/runtime/local_ipc.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::nle_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A variable set to an empty string counts as unset, so an empty HOME lets resolve_rendezvous_dir
// go on to USERPROFILE. The value is copied because a later change of the environment may
// invalidate the pointer from getenv.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The error_code overload makes a missing or unreachable path simply false instead of throwing,
// which lets the polling loop carry on.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The file as UTF-8 text; an unreadable file or one that is not UTF-8 gives the cause.
Result<std::string> read_utf8_file(const fs::path& path) {
  std::string text;
  if (const int error = read_file_to_string(path.c_str(), text); error != 0) {
    return err(system_errors::errno_text(error));
  }
  if (!utf8::is_valid(text)) return err(std::string("stream did not contain valid UTF-8"));
  return text;
}

// `record` serves only the error text. Valid JSON that is not an object, such as `[1]`, is refused
// here, so the field readers get an object to search.
Result<json> parse_object(std::string_view text, std::string_view record) {
  auto parsed = text::parse_json_record(text);
  if (!parsed) return err(std::move(parsed.error()));
  if (!parsed->is_object()) {
    return err(fmt::format("invalid type: {}, expected struct {}", text::json_kind(*parsed), record));
  }
  return std::move(*parsed);
}

// A missing key and an explicit null both succeed with no value, while an empty string stays a
// present value. Only another JSON type is an error.
Result<std::optional<std::string>> read_text_field(const json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return err(fmt::format("invalid type: {}, expected a string for `{}`", text::json_kind(*found), key));
  }
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::optional<std::uint64_t>> read_count_field(const json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || found->is_null()) return std::optional<std::uint64_t>();
  // The unsigned test must come first, because is_number_integer is true for unsigned values as
  // well. nlohmann's parser stores 3 as unsigned, so it is accepted; -1 reaches the next test and
  // is an invalid value; 3.0 is a float and ends as an invalid type.
  if (found->is_number_unsigned()) return std::optional<std::uint64_t>(found->get<std::uint64_t>());
  if (found->is_number_integer()) {
    return err(fmt::format("invalid value: integer `{}`, expected u64 for `{}`", found->get<std::int64_t>(), key));
  }
  return err(fmt::format("invalid type: {}, expected u64 for `{}`", text::json_kind(*found), key));
}

// A default-constructed JSON value is null, so an absent field is still written with its key, as
// null.
template <typename T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

void remove_quietly(std::initializer_list<const fs::path*> paths) {
  for (const fs::path* path : paths) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

// Checked afresh for every request: another user who could write into the folder could
// have put a token of their own there for the companion.
Result<fs::path> prepare_exchange_folder() {
  auto folder = resolve_rendezvous_dir();
  if (!folder) return err(std::move(folder.error()));
  if (auto prepared = local_ipc::prepare_exchange_folder(*folder); !prepared) return err(std::move(prepared.error()));
  return std::move(*folder);
}

// The paths of one exchange, sharing one id as their stem. This side writes the first two and
// waits for the third to appear.
struct ExchangeFiles {
  fs::path request;
  fs::path ready;
  fs::path response;
};

// Waits for a non-blank answer; the request's two files go when the time runs out.
Result<std::string> await_answer_text(const ExchangeFiles& files, std::chrono::milliseconds timeout,
                                      std::chrono::milliseconds poll) {
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    // The time is tested before the file, so a zero timeout gives up without looking. With a
    // timeout of 1000 ms and a poll of 300 ms, looks fall at about 0, 300, 600 and 900 ms and the
    // wait ends near 1200 ms: it can overrun by about one poll.
    if (std::chrono::steady_clock::now() - started >= timeout) {
      remove_quietly({&files.request, &files.ready});
      return err(user_text::say(RESOLVE_TIMED_OUT));
    }
    if (is_regular(files.response)) {
      // The folder was checked before the request was written, but time has passed since, so it is
      // checked again before the answer is read.
      if (auto checked = local_ipc::check_exchange_folder(files.response.parent_path()); !checked) {
        return err(std::move(checked.error()));
      }
      auto text = read_utf8_file(files.response);
      if (!text) return err(user_text::say_filled("读取 Resolve 导入结果失败：{}", {text.error()}));
      std::string trimmed = text::trimmed(*text);
      // A file that is empty or all white space is taken as not yet written and polled again; a
      // read failure or invalid UTF-8 ends the wait at once.
      if (!trimmed.empty()) return trimmed;
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace

std::string_view resolve_companion_script_text() {
  // Looked up once, on the first call. A resource that is not found gives empty text rather than
  // an error.
  static const std::string_view text = resources::find("companions/Quillmar_ResolveSpot.py").value_or("");
  return text;
}

// Only builds the path, for example /home/u/.quillmar/resolve_spot for a HOME of /home/u; nothing
// is created on disk here.
Result<fs::path> resolve_rendezvous_dir() {
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  if (!home) return err(user_text::say(RESOLVE_NO_HOME));
  return fs::path(*home) / ".quillmar" / "resolve_spot";
}

// Only `ok` is required. The other fields may be missing or null, but a wrong type in one of them
// refuses the whole answer.
Result<ResolveCompanionResponse> read_resolve_response(std::string_view text) {
  auto parsed = parse_object(text, "ResolveCompanionResponse");
  if (!parsed) return err(std::move(parsed.error()));
  const json& object = *parsed;
  ResolveCompanionResponse out;
  const auto ok = object.find("ok");
  if (ok == object.end()) return err(std::string("missing field `ok`"));
  if (!ok->is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean for `ok`", text::json_kind(*ok)));
  out.ok = ok->get<bool>();
  // Pairs each key with the member of `out` it fills, so a further text field needs just one more
  // entry.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"message", &out.message},     {"error", &out.error}, {"project_name", &out.project_name},
      {"timeline_name", &out.timeline_name}, {"page", &out.page},   {"media_folder", &out.media_folder}};
  for (const auto& [key, field] : texts) {
    auto value = read_text_field(object, key);
    if (!value) return err(std::move(value.error()));
    *field = std::move(*value);
  }
  auto count = read_count_field(object, "audio_track_count");
  if (!count) return err(std::move(count.error()));
  out.audio_track_count = *count;
  return out;
}

// Reads the signing fields from the same text that read_resolve_response parses. Missing ones are
// no error here; verify_resolve_response compares them as empty text and refuses them.
Result<ResolveCompanionAuthResponse> read_resolve_auth_response(std::string_view text) {
  auto parsed = parse_object(text, "ResolveCompanionAuthResponse");
  if (!parsed) return err(std::move(parsed.error()));
  ResolveCompanionAuthResponse out;
  auto nonce = read_text_field(*parsed, "nonce");
  if (!nonce) return err(std::move(nonce.error()));
  auto auth = read_text_field(*parsed, "auth");
  if (!auth) return err(std::move(auth.error()));
  out.nonce = std::move(*nonce);
  out.auth = std::move(*auth);
  return out;
}

// Builds the text that is signed, separately from the JSON that is sent. A field added to
// encode_resolve_request is covered by the signature only if it is added here too.
std::string resolve_request_canonical(const ResolveCompanionRequest& request, std::string_view nonce) {
  const auto sample_rate =
      request.sample_rate ? std::optional<std::int64_t>(*request.sample_rate) : std::optional<std::int64_t>();
  const std::string track_index = request.track_index ? std::to_string(*request.track_index) : std::string();
  return local_ipc::companion_request_canonical(request.type, nonce,
                                                {{"file", request.file.value_or("")},
                                                 {"total_frames", local_ipc::canonical_number(request.total_frames)},
                                                 {"sample_rate", local_ipc::canonical_number(sample_rate)},
                                                 {"track_index", track_index}});
}

Result<std::string> encode_resolve_request(const ResolveCompanionRequest& request, std::string_view nonce,
                                           std::string_view auth) {
  nlohmann::ordered_json out;
  out["type"] = request.type;
  out["file"] = optional_value(request.file);
  out["total_frames"] = optional_value(request.total_frames);
  out["sample_rate"] = optional_value(request.sample_rate);
  out["track_index"] = optional_value(request.track_index);
  out["nonce"] = std::string(nonce);
  out["auth"] = std::string(auth);
  // dump throws when a string is not valid UTF-8, which a file path may be; the exception becomes
  // an ordinary error.
  try {
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
}

// `response` must have been parsed from `response_text`: ok and error are taken from the former,
// nonce and auth from the latter.
Result<void> verify_resolve_response(std::string_view token, std::string_view nonce, std::string_view response_text,
                                     const ResolveCompanionResponse& response) {
  auto auth = read_resolve_auth_response(text::trim_unicode_white_space(response_text));
  if (!auth) return err(user_text::say_filled("解析 Resolve 导入鉴权失败：{}", {auth.error()}));
  // Ties the answer to this request: one carrying another request's nonce is refused before any
  // signature is computed.
  if (!companion_exchange::same_text(auth->nonce.value_or(""), nonce)) {
    return err(user_text::say(RESOLVE_NONCE_MISMATCH));
  }
  const std::string signed_text = local_ipc::companion_response_canonical(
      nonce, response.ok, response.error ? std::optional<std::string_view>(*response.error) : std::nullopt);
  const std::string expected = local_ipc::sign_message(token, signed_text);
  if (!companion_exchange::same_text(expected, text::trim_unicode_white_space(auth->auth.value_or("")))) {
    return err(user_text::say(RESOLVE_SIGNATURE_INVALID));
  }
  return {};
}

Result<ResolveCompanionResponse> send_resolve_request(const ResolveCompanionRequest& request,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds poll) {
  auto folder = prepare_exchange_folder();
  if (!folder) return err(std::move(folder.error()));
  // Runs before this call has written its own files.
  companion_exchange::sweep_stale_exchange_files(*folder, RESOLVE_STALE_EXCHANGE_AGE);
  auto token = local_ipc::app_owned_session_token(*folder);
  if (!token) return err(user_text::say_filled("创建 Resolve 导入会话失败：{}", {token.error()}));
  // A failed check stops the exchange before anything is signed or written.
  if (auto checked = local_ipc::check_session_token_file(*folder / local_ipc::SESSION_TOKEN_FILE_NAME); !checked) {
    return err(std::move(checked.error()));
  }

  // The nonce goes into the signed text and must come back in the answer; the separate id below
  // only names the files.
  const std::string nonce = uuid::random_v4();
  const std::string auth = local_ipc::sign_message(*token, resolve_request_canonical(request, nonce));
  const std::string id = uuid::random_v4();
  const ExchangeFiles files{*folder / (id + ".req.json"), *folder / (id + ".req.ready"), *folder / (id + ".res.json")};
  auto body = encode_resolve_request(request, nonce, auth);
  if (!body) return err(user_text::say_filled("编码 Resolve 导入请求失败：{}", {body.error()}));
  if (auto written = local_ipc::write_private_atomic(files.request, *body); !written) {
    return err(user_text::say_filled("写入 Resolve 导入请求失败：{}", {written.error()}));
  }
  // Written after the request file, so the marker never announces a request that is not yet there.
  if (auto written = local_ipc::write_private_atomic(files.ready, "ready"); !written) {
    return err(user_text::say_filled("写入 Resolve 导入就绪标记失败：{}", {written.error()}));
  }

  auto text = await_answer_text(files, timeout, poll);
  if (!text) return err(std::move(text.error()));
  // The answer is already in memory, so the files go before it is judged; a malformed or wrongly
  // signed answer leaves none behind either.
  remove_quietly({&files.request, &files.ready, &files.response});
  auto response = read_resolve_response(*text);
  if (!response) return err(user_text::say_filled("解析 Resolve 导入结果失败：{}", {response.error()}));
  if (auto verified = verify_resolve_response(*token, nonce, *text, *response); !verified) {
    return err(std::move(verified.error()));
  }
  // An answer with `ok` false is still a value, not an error, so callers must look at `ok`
  // themselves.
  return std::move(*response);
}

// A failed ping leaves everything but the source at its defaults. Any verified answer marks
// Resolve as running and connected, whatever its `ok` says.
NleSessionDto resolve_session_from_ping(const Result<ResolveCompanionResponse>& pong) {
  NleSessionDto session;
  session.source = "file-companion";
  if (!pong) return session;
  session.running = true;
  session.companion_connected = true;
  session.project_name = pong->project_name.value_or("");
  session.timeline_name = pong->timeline_name.value_or("");
  session.page = pong->page.value_or("");
  session.audio_dir = pong->media_folder.value_or("");
  // Stays optional, so an unreported count can be told from zero tracks.
  session.audio_track_count = pong->audio_track_count;
  return session;
}

NleSessionDto detect_resolve_session() {
  // A companion that cannot be started may still run inside Resolve: ping anyway.
  (void)resolve_runtime::spawn_companion_if_needed();
  // Blocks the calling thread until the answer comes or the ping times out; a failure yields a
  // disconnected session, not an error.
  return resolve_session_from_ping(send_resolve_request(ResolveCompanionRequest{"ping"}, RESOLVE_PING_TIMEOUT));
}

}  // namespace quillmar::nle_commands
