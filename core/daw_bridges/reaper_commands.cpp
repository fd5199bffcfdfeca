/*
 * Connects the program to a running Reaper through files in a shared folder: it finds the process
 * and its resource folder, installs a Lua companion script there, and sends signed requests that
 * the companion answers. An import checks the audio file, pings the companion, renders and
 * converts the sound, stages it, then sends a "spot" request and reports what came back. Requests
 * and answers are JSON files tied together by an id, a nonce and a session token, and the sender
 * polls until an answer or the time limit. The folder last seen live is remembered on disk, so
 * install and status checks still find it when Reaper is closed. These calls block, the import for
 * the rendering plus up to about 22 seconds of waiting.
 */
#include "core/daw_bridges/reaper_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/daw_bridges/companion_exchange.h"
#include "core/audio/transfer_conversion.h"
#include "core/base/file_handle.h"
#include "core/base/json_kind.h"
#include "core/base/json_records.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/daw_staging/daw_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::reaper_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kNoHomeExchange = "无法定位用户主目录，不能创建 Reaper 导入交换目录。";
constexpr std::string_view kNoHomeInstall = "无法定位用户主目录，不能安装 Reaper 集成。";
// Lives in the exchange folder and holds one path as plain text; reaper_resource_dir trims it on
// reading and tests it again before use.
constexpr std::string_view kRememberedFile = "resource_dir";
constexpr std::string_view kDefaultItemName = "Quillmar Audio";

// A Linux path is raw bytes that need not be UTF-8, while messages and JSON need valid text, so
// paths pass through here before they are shown or sent.
std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// A variable set to nothing counts as unset. Otherwise an empty HOME would turn into the relative
// path ".config/REAPER" under the working directory.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Missing, unreadable and non-file paths give false without throwing. Symbolic links are followed,
// so a link to a file counts as a file.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// `ec` is set only on failure, so callers test the returned optional first; an empty file is a
// success with empty text.
std::optional<std::string> read_text(const fs::path& path, std::error_code& ec) {
  std::string text;
  if (const int error = read_file_to_string(path.c_str(), text); error != 0) {
    ec = std::error_code(error, std::generic_category());
    return std::nullopt;
  }
  return text;
}

// Creates the folder and its missing parents owner-only; folders that exist keep their modes.
std::error_code create_private_directories(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Collects the missing folders deepest first: for /a/b/c with only /a present the list is c, b,
  // and the reversed walk below creates b before c.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent, so without this stop the walk would not end if even the root
    // could not be seen.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder between the look and this
    // call. If what appeared is a plain file, the is_directory test below reports it.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

// The whole trimmed line must be one number: " 4312 " gives 4312, "4312 x" and an empty line give
// nothing. from_chars does not accept a leading plus, so it is stripped by hand. Negative values
// do parse, and callers treat anything below 1 as no process.
std::optional<std::int32_t> parse_pid_line(std::string_view line) {
  std::string_view text = text::trim_unicode_white_space(line);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Base name of one request's three files. The time prefix shows when it was made and the UUID
// keeps two requests in the same nanosecond apart; a clock set before 1970 gives 0 as the prefix.
std::string request_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{}-{}", ns < 0 ? 0 : ns, uuid::random_v4());
}

// --- Response reading ---

Result<std::optional<std::uint32_t>> read_count(const json& value, std::string_view key) {
  // Null and negative numbers mean "not given", a value of another type is an error, and large
  // values are capped at 4294967295 instead of wrapping.
  if (value.is_null()) return std::optional<std::uint32_t>();
  if (!value.is_number()) return err(fmt::format("invalid type: {}, expected a number for `{}`", text::json_kind(value), key));
  constexpr double kMax = 4'294'967'295.0;
  // Must come before the integer test: the JSON library also answers true to is_number_integer for
  // unsigned values, and one above the signed 64-bit range would turn negative there.
  if (value.is_number_unsigned()) {
    return std::optional<std::uint32_t>(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), 4'294'967'295u)));
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::int64_t>(n, 4'294'967'295)));
  }
  const double x = value.get<double>();
  // Written as a negation so that NaN, which fails every comparison, ends up as absent together
  // with the negatives.
  if (!(x >= 0.0)) return std::optional<std::uint32_t>();
  // Rounds half up, so 44099.5 becomes 44100. The cap is applied while the value is still a
  // double, because converting an out-of-range double to an integer is undefined.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::min(std::floor(x + 0.5), kMax)));
}

Result<std::optional<std::string>> read_text_field(const json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected a string for `{}`", text::json_kind(value), key));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<double>> read_float_field(const json& value, std::string_view key) {
  if (value.is_null()) return std::optional<double>();
  if (!value.is_number()) return err(fmt::format("invalid type: {}, expected a number for `{}`", text::json_kind(value), key));
  return std::optional<double>(value.get<double>());
}

// Kept apart from ReaperCompanionResponse, as these two values serve only to check an answer and
// are not handed on to callers.
struct AuthFields {
  std::optional<std::string> nonce;
  std::optional<std::string> auth;
};

// A missing or null field is not an error here. It stays empty, and the sender then turns the
// answer down at the nonce or signature check.
Result<AuthFields> read_companion_auth(const json& value) {
  AuthFields out;
  if (auto found = value.find("nonce"); found != value.end()) {
    auto text = read_text_field(*found, "nonce");
    if (!text) return err(std::move(text.error()));
    out.nonce = std::move(*text);
  }
  if (auto found = value.find("auth"); found != value.end()) {
    auto text = read_text_field(*found, "auth");
    if (!text) return err(std::move(text.error()));
    out.auth = std::move(*text);
  }
  return out;
}

Result<json> parse_response_text(std::string_view text) { return text::parse_json_record(text); }

Result<std::string> serialize_request(const ReaperCompanionRequest& request, std::string_view nonce,
                                      std::string_view auth) {
  // Keys in this order, each once.
  nlohmann::ordered_json out;
  out["type"] = request.kind;
  // An absent value is written as an explicit null, so the key is present in the request either
  // way. The signed text uses an empty string for an absent file, position or name.
  out["file"] = request.file ? nlohmann::ordered_json(*request.file) : nlohmann::ordered_json();
  out["track"] = request.track ? nlohmann::ordered_json(*request.track) : nlohmann::ordered_json();
  out["position"] = request.position ? nlohmann::ordered_json(*request.position) : nlohmann::ordered_json();
  out["mode"] = request.mode ? nlohmann::ordered_json(*request.mode) : nlohmann::ordered_json();
  out["name"] = request.name ? nlohmann::ordered_json(*request.name) : nlohmann::ordered_json();
  out["nonce"] = std::string(nonce);
  out["auth"] = std::string(auth);
  // dump() throws when a string is not valid UTF-8, which a file name can cause; the exception
  // becomes an ordinary error result here.
  try {
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
}

// The request's position as sent: -0 as 0, so both sides write the same text; a position
// that is not finite has no JSON number and goes as absent.
std::optional<double> sent_position(std::optional<double> position) {
  if (position && !std::isfinite(*position)) return std::nullopt;
  if (position && *position == 0.0) return 0.0;
  return position;
}

// Drops the folder and the last extension only: "takes/loop.v2.wav" gives "loop.v2". Blank input
// gives an empty string, which reaper_item_name takes as a sign to look further.
std::string file_stem_text(std::string_view path) {
  if (text::trim_unicode_white_space(path).empty()) return {};
  return utf8::to_valid(fs::path(std::string(path)).stem().native());
}

}  // namespace

std::string_view companion_script_text() {
  // Looked up once, on the first call. A resource that cannot be found gives empty text, not an
  // error.
  static const std::string_view text = resources::find("companions/Quillmar_ReaperSpot.lua").value_or("");
  return text;
}

// --- Discovery ---

std::int32_t find_reaper_pid() {
  // pgrep -x compares the whole process name and minds the case, hence the three spellings. A
  // non-zero exit also means "no match", so the search goes on with the next spelling. With
  // several Reapers running, the first PID listed wins; 0 means none was found.
  for (const char* name : {"REAPER", "Reaper", "reaper"}) {
    process_utils::Command command("pgrep");
    command.arg("-x").arg(name);
    auto output = process_utils::run_command(command);
    if (!output || output->exit_code != 0) continue;
    std::istringstream lines(utf8::to_valid(output->stdout_text));
    std::string line;
    while (std::getline(lines, line)) {
      if (auto pid = parse_pid_line(line)) return *pid;
    }
  }
  return 0;
}

// The presence of reaper.ini is the one test for a resource folder; live, remembered and default
// folders are held to it.
bool is_reaper_resource_dir(const fs::path& folder) { return is_regular(folder / "reaper.ini"); }

// Only builds the path and does not look at the disk, so callers must test the result with
// is_reaper_resource_dir before writing into it.
Result<fs::path> default_reaper_resource_dir() {
  const auto home = env_text("HOME");
  if (!home) return err(user_text::say(kNoHomeInstall));
  return fs::path(*home) / ".config" / "REAPER";
}

Result<fs::path> reaper_rendezvous_dir() {
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  if (!home) return err(user_text::say(kNoHomeExchange));
  return fs::path(*home) / ".quillmar" / "reaper_spot";
}

namespace {

// The live folder of the Reaper with this PID.
std::optional<fs::path> live_resource_dir_of(std::int32_t pid) {
  if (pid < 1) return std::nullopt;
  // The kernel's record of the executable, whole: a path with spaces is not cut.
  std::error_code ec;
  // The read fails when the process has already ended or belongs to another user; the PID then
  // yields no folder, and the default one is not tried.
  const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // A portable Reaper keeps reaper.ini beside its executable, so that folder is preferred to the
  // one under the home folder. Were the order reversed, a machine with both would get the script
  // installed into the wrong Reaper.
  if (exe.has_parent_path() && exe.parent_path() != exe && is_reaper_resource_dir(exe.parent_path())) {
    return exe.parent_path();
  }
  auto fallback = default_reaper_resource_dir();
  if (fallback && is_reaper_resource_dir(*fallback)) return *fallback;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> live_reaper_resource_dir() { return live_resource_dir_of(find_reaper_pid()); }

// Best effort: a folder without reaper.ini is ignored and a failed write is dropped, since the
// remembered path is only a help for later lookups.
void remember_reaper_resource_dir(const fs::path& folder) {
  if (!is_reaper_resource_dir(folder)) return;
  auto exchange = reaper_rendezvous_dir();
  if (!exchange) return;
  (void)local_ipc::write_private_atomic(*exchange / kRememberedFile, path_text(folder));
}

// Tries the live folder, then the remembered one, then the default. Besides returning a path it
// refreshes the remembered file whenever a live folder is found. The default comes back unchecked,
// so success does not mean the folder exists.
Result<fs::path> reaper_resource_dir() {
  if (auto live = live_reaper_resource_dir()) {
    remember_reaper_resource_dir(*live);
    return *live;
  }
  if (auto exchange = reaper_rendezvous_dir()) {
    std::error_code ec;
    if (auto text = read_text(*exchange / kRememberedFile, ec)) {
      const fs::path remembered(text::trimmed(*text));
      // Tested again because the folder may have been moved or deleted since it was written down;
      // a stale entry falls through to the default.
      if (!remembered.empty() && is_reaper_resource_dir(remembered)) return remembered;
    }
  }
  return default_reaper_resource_dir();
}

// --- Install ---

std::string lua_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : utf8::to_valid(text)) {
    // The text ends up inside Lua source, so a quote, backslash or line break in a folder name
    // must be escaped or it would end the literal early and break the user's start script. Other
    // bytes are copied as they are.
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string reaper_startup_block(const fs::path& script) {
  // pcall turns a missing or failing companion into a message box, so the lines after the block in
  // the user's start script still run. The two markers let a later install find and replace
  // exactly this block.
  return fmt::format(
      "{}\n"
      "local quillmar_spot = {}\n"
      "local ok, err = pcall(dofile, quillmar_spot)\n"
      "if not ok then\n"
      "  reaper.ShowMessageBox(tostring(err), \"Quillmar Reaper Spot\", 0)\n"
      "end\n"
      "{}\n",
      STARTUP_BEGIN_MARKER, lua_string_literal(script.native()), STARTUP_END_MARKER);
}

// Returns the new text of the start script and leaves the writing to the caller. An existing block
// is replaced in place, other text gets the block appended, and a blank script becomes the block
// alone.
Result<std::string> upsert_reaper_startup_block(std::string_view current, std::string_view block) {
  const std::size_t begin = current.find(STARTUP_BEGIN_MARKER);
  if (begin != std::string_view::npos) {
    const std::size_t end = current.find(STARTUP_END_MARKER, begin);
    // With a begin marker but no end marker there is no telling where the user's own lines resume,
    // so the text is left alone and an error returned.
    if (end == std::string_view::npos) return err(user_text::say(STARTUP_INCOMPLETE));
    std::string_view inner = block;
    while (inner.ends_with('\n')) inner.remove_suffix(1);
    std::string out;
    // The old end marker's own line break stays in the tail, which is why the new block was
    // stripped of its trailing ones. "a\nBEGIN…END\nb\n" keeps the same line count after any
    // number of reinstalls; with the breaks left on, a blank line would be added each time.
    out.append(current.substr(0, begin));
    out.append(inner);
    out.append(current.substr(end + STARTUP_END_MARKER.size()));
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
  }
  if (!text::trim_unicode_white_space(current).empty()) {
    std::string out(current);
    // Leaves one blank line before the block in both cases: "x\n" gains one break and "x" gains
    // two.
    out += current.ends_with('\n') ? "\n" : "\n\n";
    out.append(block);
    return out;
  }
  return std::string(block);
}

// Can be run again at will: the script is rewritten and the block replaced. The companion is
// written before the start script, so a failure in between does not leave a new start block
// pointing at a script that was not written.
Result<ReaperIntegrationInstallDto> install_reaper_integration_blocking() {
  auto resource = reaper_resource_dir();
  if (!resource) return err(std::move(resource.error()));
  const fs::path folder = *resource;
  // The lookup may have returned the unchecked default, so this test has to precede the folder
  // creation, which would otherwise build a Reaper tree where there is no Reaper.
  if (!is_reaper_resource_dir(folder)) return err(user_text::say(NO_RESOURCE_DIR));
  remember_reaper_resource_dir(folder);

  const fs::path scripts = folder / "Scripts";
  const fs::path script_dir = scripts / "Quillmar";
  const fs::path script = script_dir / COMPANION_SCRIPT_NAME;
  const fs::path startup = scripts / "__startup.lua";

  // Folders the user already has keep their modes; only new ones are made owner-only by
  // the private write.
  if (const std::error_code made = create_private_directories(script_dir)) {
    return err(user_text::say_filled("创建 Reaper 导入脚本目录失败：{}", {system_errors::error_text(made)}));
  }
  if (auto written = local_ipc::write_private_atomic(script, companion_script_text()); !written) {
    return err(user_text::say_filled("写入 Reaper 导入脚本失败：{}", {written.error()}));
  }

  const std::string block = reaper_startup_block(script);
  std::string current;
  std::optional<fs::perms> startup_mode;
  {
    std::error_code status_ec;
    const auto status = fs::status(startup, status_ec);
    if (!status_ec && fs::exists(status)) {
      startup_mode = status.permissions();
      std::error_code read_ec;
      auto text = read_text(startup, read_ec);
      // The write below replaces the file with text built from `current`. Going on after a failed
      // read would therefore throw away the user's own start script.
      if (!text) return err(user_text::say_filled("读取 Reaper 启动脚本失败：{}", {system_errors::error_text(read_ec)}));
      current = std::move(*text);
    } else if (status_ec && status_ec != std::errc::no_such_file_or_directory) {
      // Only "no such file" may count as an empty start script. Any other failure, such as a
      // denied folder, could hide an existing one.
      return err(user_text::say_filled("读取 Reaper 启动脚本失败：{}", {system_errors::error_text(status_ec)}));
    }
  }
  auto updated = upsert_reaper_startup_block(current, block);
  if (!updated) return err(std::move(updated.error()));
  // The start script is the user's own file: a new one gets the usual mode, an existing
  // one keeps its mode.
  if (auto written = local_ipc::write_shared_atomic(startup, *updated); !written) {
    return err(user_text::say_filled("写入 Reaper 启动脚本失败：{}", {written.error()}));
  }
  if (startup_mode) {
    std::error_code mode_ec;
    fs::permissions(startup, *startup_mode, fs::perm_options::replace, mode_ec);
    if (mode_ec) return err(user_text::say_filled("写入 Reaper 启动脚本失败：{}", {system_errors::error_text(mode_ec)}));
  }

  const std::string folder_text = path_text(folder);
  ReaperIntegrationInstallDto out;
  out.ok = true;
  // Reaper runs __startup.lua when it starts, so one that is already open needs a restart or a
  // manual run of the script, while a closed one picks it up by itself.
  out.message =
      find_reaper_pid() > 0
          ? user_text::say_filled(
                "Reaper 集成已安装到 {}。请重启 Reaper；也可在 Reaper 中运行一次 Quillmar_ReaperSpot.lua 后再导入。",
                {folder_text})
          : user_text::say_filled("Reaper 集成已安装到 {}。下次启动 Reaper 时会自动连接 Quillmar。", {folder_text});
  out.resource_dir = folder_text;
  out.script_path = path_text(script);
  out.startup_path = path_text(startup);
  return out;
}

bool reaper_integration_installed() {
  auto folder = reaper_resource_dir();
  if (!folder) return false;
  // Looks for the companion script alone; the block in __startup.lua is not read. A folder that
  // cannot be determined counts as not installed.
  return is_regular(*folder / "Scripts" / "Quillmar" / COMPANION_SCRIPT_NAME);
}

// --- Exchange ---

std::string canonical_float(double value) {
  // The result is part of the signed text, so one value must have one spelling. Both zeros give
  // "0", and the fixed format avoids exponents: 1.5 gives "1.5" and 1e21 gives a 1 with 21 zeros.
  // The largest double needs 309 digits and the tiniest well under 400 characters, so the buffer
  // suffices.
  if (value == 0.0) return "0";
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

// Only `ok` is required. Other known fields may be missing or null, but one of the wrong type
// rejects the whole answer, and unknown keys are ignored.
Result<ReaperCompanionResponse> read_companion_response(std::string_view text) {
  auto parsed = parse_response_text(text);
  if (!parsed) return err(std::move(parsed.error()));
  const json& value = *parsed;
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected struct ReaperCompanionResponse", text::json_kind(value)));
  ReaperCompanionResponse out;
  const auto ok = value.find("ok");
  if (ok == value.end()) return err(std::string("missing field `ok`"));
  if (!ok->is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean for `ok`", text::json_kind(*ok)));
  out.ok = ok->get<bool>();
  // Both spellings name the same field, so an answer holding the two is refused instead of letting
  // the later one silently win.
  if (value.contains("insertedItems") && value.contains("inserted_items")) {
    return err(std::string("duplicate field `insertedItems`"));
  }
  for (const char* key : {"insertedItems", "inserted_items"}) {
    if (auto found = value.find(key); found != value.end()) {
      auto count = read_count(*found, key);
      if (!count) return err(std::move(count.error()));
      out.inserted_items = *count;
    }
  }
  if (auto found = value.find("sampleRate"); found != value.end()) {
    auto count = read_count(*found, "sampleRate");
    if (!count) return err(std::move(count.error()));
    out.sample_rate = *count;
  }
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"error", &out.error}, {"message", &out.message}, {"audioDir", &out.audio_dir}};
  for (const auto& [key, field] : texts) {
    if (auto found = value.find(key); found != value.end()) {
      auto read = read_text_field(*found, key);
      if (!read) return err(std::move(read.error()));
      *field = std::move(*read);
    }
  }
  const std::pair<const char*, std::optional<double>*> floats[] = {{"startPosition", &out.start_position},
                                                                   {"endPosition", &out.end_position}};
  for (const auto& [key, field] : floats) {
    if (auto found = value.find(key); found != value.end()) {
      auto read = read_float_field(*found, key);
      if (!read) return err(std::move(read.error()));
      *field = *read;
    }
  }
  return out;
}

// Writes one request, waits for its answer and checks it, blocking the calling thread. Success
// means only that a matching, signed answer arrived; its `ok` may still be false, and callers must
// look at it.
Result<ReaperCompanionResponse> send_reaper_companion_request(const ReaperCompanionRequest& given,
                                                              std::uint64_t timeout_seconds,
                                                              std::chrono::milliseconds poll) {
  auto folder = reaper_rendezvous_dir();
  if (!folder) return err(std::move(folder.error()));
  // The folder and the token are checked afresh for every request: another user who could
  // write into the folder could have put a token of their own there for the companion.
  if (auto prepared = local_ipc::prepare_exchange_folder(*folder); !prepared) return err(std::move(prepared.error()));
  companion_exchange::sweep_stale_exchange_files(*folder);
  auto token = local_ipc::app_owned_session_token(*folder);
  if (!token) return err(user_text::say_filled("创建 Reaper 导入会话失败：{}", {token.error()}));
  if (auto checked = local_ipc::check_session_token_file(*folder / local_ipc::SESSION_TOKEN_FILE_NAME); !checked) {
    return err(std::move(checked.error()));
  }

  ReaperCompanionRequest request = given;
  // Has to happen before both the signing and the serializing, since the two must describe the
  // same position. A -0 signed as "0" but sent as "-0.0" could fail the comparison on the other
  // side.
  request.position = sent_position(request.position);
  const std::string nonce = uuid::random_v4();
  // The field names, their order and the empty string for an absent text or position belong to the
  // agreement with the companion. A change here must be matched in the Lua script, or the
  // signatures no longer agree.
  const std::string canonical = local_ipc::companion_request_canonical(
      request.kind, nonce,
      {{"file", request.file.value_or("")},
       {"track", local_ipc::canonical_number(request.track)},
       {"position", request.position ? canonical_float(*request.position) : std::string()},
       {"mode", local_ipc::canonical_number(request.mode)},
       {"name", request.name.value_or("")}});
  auto body = serialize_request(request, nonce, local_ipc::sign_message(*token, canonical));
  if (!body) return err(user_text::say_filled("编码 Reaper 导入请求失败：{}", {body.error()}));

  const bool ping = request.kind == "ping";
  const std::string timed_out(ping ? PING_TIMED_OUT : SPOT_TIMED_OUT);
  const auto started = std::chrono::steady_clock::now();
  const auto reached = [&] {
    // Uses the steady clock, so setting the system time does not disturb the wait. Whole seconds
    // are counted: 1.9 s elapsed is 1, and a limit of 2 is reached at 2.0 s.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    return static_cast<std::uint64_t>(elapsed.count()) >= timeout_seconds;
  };
  // A limit of 0 ends here, before any request file has been written.
  if (reached()) return err(user_text::say(timed_out));

  const std::string id = request_id();
  const fs::path request_path = *folder / (id + ".req.json");
  const fs::path ready_path = *folder / (id + ".req.ready");
  const fs::path response_path = *folder / (id + ".res.json");
  if (auto written = local_ipc::write_private_atomic(request_path, *body); !written) {
    return err(user_text::say_filled("写入 Reaper 导入请求失败：{}", {written.error()}));
  }
  // Written after the request, so whoever sees the marker can rely on the body being complete.
  if (auto written = local_ipc::write_private_atomic(ready_path, "ready"); !written) {
    return err(user_text::say_filled("写入 Reaper 导入就绪标记失败：{}", {written.error()}));
  }

  std::string response_text;
  while (true) {
    if (reached()) {
      std::error_code ec;
      // Withdraws the request, so that it does not lie there to be carried out after the user has
      // been told it timed out. Removal errors are ignored.
      fs::remove(request_path, ec);
      fs::remove(ready_path, ec);
      return err(user_text::say(timed_out));
    }
    if (is_regular(response_path)) {
      // The wait can last many seconds, so the folder is checked again right before the answer is
      // read from it.
      if (auto checked = local_ipc::check_exchange_folder(*folder); !checked) return err(std::move(checked.error()));
      std::error_code ec;
      auto text = read_text(response_path, ec);
      if (!text) return err(user_text::say_filled("读取 Reaper 导入结果失败：{}", {system_errors::error_text(ec)}));
      response_text = text::trimmed(*text);
      // An empty or blank file is taken as an answer still being written, and polling goes on
      // until the time limit.
      if (!response_text.empty()) break;
    }
    std::this_thread::sleep_for(poll);
  }
  {
    std::error_code ec;
    // Removed before the answer is parsed, so a malformed or rejected answer does not leave its
    // files behind.
    fs::remove(response_path, ec);
    fs::remove(request_path, ec);
    fs::remove(ready_path, ec);
  }

  auto response = read_companion_response(response_text);
  if (!response) return err(user_text::say_filled("解析 Reaper 导入结果失败：{}", {response.error()}));
  auto parsed = parse_response_text(response_text);
  Result<AuthFields> auth = parsed ? read_companion_auth(*parsed) : Result<AuthFields>(err(parsed.error()));
  if (!auth) return err(user_text::say_filled("解析 Reaper 导入鉴权失败：{}", {auth.error()}));
  // Ties the answer to this very request. A missing nonce is compared as an empty string and so
  // cannot match the UUID that was sent.
  if (!companion_exchange::same_text(auth->nonce.value_or(""), nonce)) return err(user_text::say(NONCE_MISMATCH));
  const std::string signed_text = local_ipc::companion_response_canonical(
      nonce, response->ok,
      response->error ? std::optional<std::string_view>(*response->error) : std::nullopt);
  // Runs last, over the same nonce, the ok flag and the error text as they were read. An absent
  // error is passed as absent, not as an empty string.
  if (!local_ipc::verify_message(*token, signed_text, text::trim_unicode_white_space(auth->auth.value_or("")))) {
    return err(user_text::say(SIGNATURE_INVALID));
  }
  return std::move(*response);
}

// Reports a state and not an error: no process gives running = false, while a failed ping gives
// running = true with companion_connected = false. The caller words these two cases differently.
ReaperSessionDto detect_reaper_session() {
  ReaperSessionDto session;
  const std::int32_t pid = find_reaper_pid();
  if (pid < 1) {
    session.source = "process";
    return session;
  }
  // The PID just found: each lookup of it costs a few process starts.
  if (auto live = live_resource_dir_of(pid)) remember_reaper_resource_dir(*live);
  session.running = true;
  session.pid = pid;
  session.source = "process+file";
  // The short limit keeps the check responsive, at the price that a companion busy for longer than
  // 2 seconds shows as not connected.
  auto pong = send_reaper_companion_request(ReaperCompanionRequest{"ping"}, 2);
  if (!pong) {
    diagnostic_log_commands::write_stderr("[Quillmar][reaper-ping] failed: {}", pong.error());
    return session;
  }
  session.companion_connected = pong->ok;
  session.sample_rate = pong->sample_rate;
  session.audio_dir = text::trimmed(pong->audio_dir.value_or(""));
  return session;
}

std::string reaper_item_name(std::string_view source_path, std::string_view rendered_path,
                             std::string_view display_name) {
  std::string name;
  // A display name that is not blank decides alone: "Kick 01.wav" gives "Kick 01", and if its stem
  // is empty the default is used, not the rendered or source name.
  if (!text::trim_unicode_white_space(display_name).empty()) {
    name = file_stem_text(display_name);
  } else if (std::string stem = file_stem_text(rendered_path); !stem.empty()) {
    name = std::move(stem);
  } else {
    name = file_stem_text(source_path);
  }
  if (name.empty()) name = std::string(kDefaultItemName);
  std::string cleaned = path_utils::sanitize_file_stem(name);
  // Cleaning may strip a name of everything it had, so emptiness is tested a second time.
  if (text::trim_unicode_white_space(cleaned).empty()) return std::string(kDefaultItemName);
  return cleaned;
}

Result<ReaperImportDto> import_to_reaper_blocking(std::string_view source_path, const ReaperImportOptionsDto& options,
                                                  const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                                  const std::optional<daw_export::DawExportSettingsDto>& export_settings) {
  const fs::path source{std::string(source_path)};
  // The cheap checks and the ping come before the rendering, so a wrong file or an absent
  // companion is reported without that work being done.
  if (!is_regular(source)) return err(user_text::say("请选择一个有效音频文件。"));
  if (!import_commands::is_supported_audio(source)) return err(user_text::say("当前文件格式暂不支持导入 Reaper。"));

  const ReaperSessionDto session = detect_reaper_session();
  if (!session.running || session.pid < 1) return err(user_text::say(NOT_RUNNING));
  if (!session.companion_connected) return err(user_text::say(NOT_CONNECTED));

  const daw_commands::DawDragRenderParams params = transfer_options::drag_render_params(
      std::string(source_path), options, path_text(path_utils::quillmar_temp_subdir("quillmar_daw_drag")));
  auto rendered = daw_commands::render_daw_drag_audio_blocking(params, snapshot);
  if (!rendered) return err(std::move(rendered.error()));

  fs::path current{rendered->path};
  std::string converted_path;
  // A reported rate of 0 is treated as unknown; passing it on would ask for a conversion to 0 Hz.
  const std::optional<std::uint32_t> session_rate =
      session.sample_rate && *session.sample_rate > 0 ? session.sample_rate : std::nullopt;
  auto converted = audio_file_utils::convert_for_daw_session_if_needed(current, session_rate);
  if (!converted) return err(std::move(converted.error()));
  // An empty optional means no conversion was needed. `current` names the newest version of the
  // audio from here on, and each later step starts from it.
  if (*converted) {
    current = **converted;
    converted_path = path_text(current);
  }
  if (export_settings && export_settings->needs_audio_rewrite()) {
    auto rewritten = daw_export::apply_daw_export_settings(current, *export_settings);
    if (!rewritten) return err(std::move(rewritten.error()));
    if (*rewritten) current = **rewritten;
  }
  const std::optional<std::string> transfer_path = export_settings ? export_settings->resolved_transfer_path() : std::nullopt;
  // A blank audio folder is passed as absent, so that it is not taken for a real path when the
  // staging folder is chosen.
  const std::optional<std::string_view> audio_folder =
      text::trim_unicode_white_space(session.audio_dir).empty() ? std::nullopt
                                                                : std::optional<std::string_view>(session.audio_dir);
  const fs::path staging = daw_export::daw_import_staging_directory(
      transfer_path ? std::optional<std::string_view>(*transfer_path) : std::nullopt, audio_folder);
  auto staged = daw_export::stage_daw_import_file(current, staging);
  if (!staged) return err(std::move(staged.error()));
  const std::string imported_path = path_text(*staged);

  const auto info = audio_file_utils::audio_frame_info(*staged);
  const std::int64_t track = options.track.value_or(-1);
  // -1 stands for "no position given"; negative, NaN and infinite options end up there too. A
  // track that is not given is sent as -1 in the same way.
  double position = -1.0;
  if (options.position_seconds && std::isfinite(*options.position_seconds) && *options.position_seconds >= 0.0) {
    // -0.0 passes the >= 0 test, so it is turned into plain 0 here for the log and the returned
    // result as well as the request.
    position = *options.position_seconds == 0.0 ? 0.0 : *options.position_seconds;
  }
  const std::string name = reaper_item_name(source_path, rendered->path, rendered->file_name);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][reaper-import] start source=\"{}\" import=\"{}\" track={} position={:.6f} rendered={} converted={} "
      "sample_rate={}",
      source_path, imported_path, track, position, rendered->rendered, !converted_path.empty(),
      info ? info->sample_rate : 0);

  ReaperCompanionRequest spot{"spot", imported_path, track, position, 0, name};
  // Allows far longer than the ping, because the companion has to insert the item before it can
  // answer.
  auto answer = send_reaper_companion_request(spot, 20);
  if (!answer) return err(answer.error() + user_text::say(" 请在 Reaper 中运行 Quillmar_ReaperSpot.lua。"));
  if (!answer->ok) {
    // The companion's own error text is preferred, then its message, then a general sentence, so
    // the user gets the most specific reason there is.
    if (answer->error) return err(user_text::say(*answer->error));
    if (answer->message) return err(user_text::say(*answer->message));
    return err(user_text::say("Reaper 导入脚本返回失败。"));
  }

  ReaperImportDto out;
  out.ok = true;
  out.message = user_text::say("已导入 Reaper 时间线。");
  out.source_path = utf8::to_valid(source_path);
  // Left empty when no rendering took place, so the caller can tell a newly made file from the
  // original.
  out.rendered_path = rendered->rendered ? rendered->path : std::string();
  out.converted_path = converted_path;
  out.imported_path = imported_path;
  out.track = track;
  out.position_seconds = position;
  out.inserted_items = answer->inserted_items.value_or(0);
  // The frame count is unsigned and the result signed; the cap keeps a huge count from turning
  // negative. Missing audio info gives 0 frames and does not fail the import, which is already
  // done.
  out.total_frames = info ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                info->frames, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                          : 0;
  out.sample_rate = info ? info->sample_rate : 0;
  // -1 marks a time the companion did not report, because 0 is a valid place on the timeline.
  out.start_position = answer->start_position.value_or(-1.0);
  out.end_position = answer->end_position.value_or(-1.0);
  return out;
}

Result<ReaperImportDto> import_to_reaper(playback_engine::PlaybackManager& playback, std::string_view path,
                                         const ReaperImportOptionsDto& options,
                                         const std::optional<daw_export::DawExportSettingsDto>& export_settings) {
  // Trimmed once, so the snapshot lookup and the import work on the same path. A lookup error
  // stops the import, while an empty snapshot is simply passed along.
  const std::string trimmed = text::trimmed(path);
  auto snapshot = playback_engine::decoded_snapshot_for_path(playback, fs::path(trimmed));
  if (!snapshot) return err(std::move(snapshot.error()));
  return import_to_reaper_blocking(trimmed, options, *snapshot, export_settings);
}

}  // namespace quillmar::reaper_commands
