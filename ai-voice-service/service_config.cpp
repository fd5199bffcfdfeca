/*
 * Turns the environment and the arguments into a ServiceConfig and provides the token file, the
 * folders and small helpers for the endpoints. parse_config fills the fields from the environment
 * or built-in defaults, lets the arguments overwrite them and checks the host last, so the
 * loopback rule holds whichever source named it. It writes nothing to disk; service_main calls
 * ensure_service_dirs and persist_service_token afterwards with the resulting data root.
 * Configuration problems come back as a ConfigExit, disk problems as an error Result.
 */
#include "ai-voice-service/service_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "platform/folders.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;

// An unset variable and one that is not valid UTF-8 look the same to the callers, which then use
// their fallback.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

bool blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

ConfigExit config_failure(std::string_view message) { return {2, fmt::format("{}\n{}", message, USAGE)}; }

// The first source that yields a path wins. The error_code form of current_path keeps a working
// directory that cannot be determined from throwing; a relative folder is used then.
fs::path default_data_root() {
  if (auto data = unicode_env("QUILLMAR_AI_VOICE_DATA_ROOT")) return fs::path(*data);
  if (auto data = unicode_env("QUILLMAR_DATA_ROOT"); data && !blank(*data)) return fs::path(*data);
  // The main program's support root, so the service sees the packs it installed.
  if (auto data = platform::user_data_dir()) return *data / "quillmar";
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  return ec ? fs::path(".") / "quillmar-data" : here / "quillmar-data";
}

Result<std::string> generated_token() {
  unsigned char bytes[32];
  if (getentropy(bytes, sizeof bytes) != 0) {
    return err(fmt::format("failed to generate service token: {}", system_error(errno)));
  }
  std::string hex;
  // Two digits per byte with the leading zero kept, so 0x0a becomes "0a" and 32 bytes become 64
  // characters.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<std::string> service_token() {
  const auto value = unicode_env(std::string(TOKEN_ENV).c_str());
  const std::string token = value ? text::trimmed(*value) : std::string();
  // An unset, malformed or blank variable means a fresh random token at each start; one that is
  // set but too short is an error instead.
  if (token.empty()) return generated_token();
  bool printable = token.size() >= MIN_TOKEN_BYTES;
  // Refuses control bytes and DEL; bytes from 0x80 up pass, so UTF-8 text is accepted.
  for (unsigned char c : token) printable = printable && c >= 0x20 && c != 0x7F;
  if (!printable) return err(fmt::format("{} must contain at least {} printable bytes", TOKEN_ENV, MIN_TOKEN_BYTES));
  return token;
}

std::optional<std::uint16_t> parse_port(std::string_view text) { return numbers::parse_unsigned<std::uint16_t>(text); }

// Applies the arguments in order; an exit instead of a configuration when one ends the program.
std::optional<ConfigExit> apply_arguments(const std::vector<std::string>& args, ServiceConfig& config) {
  // Later arguments overwrite earlier ones, and the first that fails or asks for help ends the
  // scan: "--help --bogus" gives the usage with status 0, "--bogus --help" fails with status 2.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return ConfigExit{0, std::string(USAGE)};
    if (a == "--once") {
      config.once = true;
      continue;
    }
    if (a != "--host" && a != "--port" && a != "--data-root") return config_failure(fmt::format("unknown argument: {}", a));
    if (i + 1 >= args.size()) return config_failure(fmt::format("{} requires a value", a));
    // Takes whatever comes next, even text that starts with dashes; the loop's own ++i then steps
    // past it.
    const std::string& value = args[++i];
    if (a == "--host") {
      config.host = value;
    } else if (a == "--data-root") {
      config.data_root = fs::path(value);
    } else if (auto port = parse_port(value)) {
      config.port = *port;
    } else {
      return config_failure("--port must be an integer from 0 to 65535");
    }
  }
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  std::string_view normalised = text::trim_unicode_white_space(host);
  while (!normalised.empty() && (normalised.front() == '[' || normalised.front() == ']')) normalised.remove_prefix(1);
  while (!normalised.empty() && (normalised.back() == '[' || normalised.back() == ']')) normalised.remove_suffix(1);
  return text::ascii_lowercase(normalised) == DEFAULT_HOST;
}

// write may take only part of the bytes, so that part is cut off and the rest tried again. A
// result of 0 becomes EIO, as repeating it might never end.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(system_error(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::variant<ServiceConfig, ConfigExit> parse_config(const std::vector<std::string>& args) {
  ServiceConfig config;
  const auto host = unicode_env("QUILLMAR_AI_VOICE_SERVICE_HOST");
  config.host = host && !blank(*host) ? *host : std::string(DEFAULT_HOST);
  const auto port = unicode_env("QUILLMAR_AI_VOICE_SERVICE_PORT");
  // An unusable port in the environment falls back to the default, whereas a bad --port ends the
  // program.
  config.port = port ? parse_port(*port).value_or(DEFAULT_PORT) : DEFAULT_PORT;
  config.data_root = default_data_root();
  auto token = service_token();
  if (!token) return config_failure(token.error());
  config.token = std::move(*token);
  if (auto exit = apply_arguments(args, config)) return *exit;
  if (!is_loopback_host(config.host)) {
    // The JSON dump quotes the host and escapes control characters; it would throw on invalid
    // UTF-8, hence to_valid first.
    return config_failure(fmt::format("refusing non-loopback bind host {}; AI service must stay local",
                                      nlohmann::json(utf8::to_valid(config.host)).dump()));
  }
  return config;
}

// The token goes to a temporary file in the same folder, which is flushed and then renamed over
// the target, so a reader finds the old file or the whole new one, not half a token.
Result<void> persist_service_token(const fs::path& data_root, std::string_view token) {
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return err(fmt::format("failed to create token directory: {}", ec.message()));
  const fs::path target = data_root / TOKEN_FILE_NAME;
  const fs::path temporary = data_root / fmt::format(".{}.tmp-{}", TOKEN_FILE_NAME, ::getpid());
  // O_EXCL makes the call fail if the name exists, even as a link, so the file is a new one that
  // has had mode 0600 from the start.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(fmt::format("failed to create service token file: {}", system_error(errno)));
  if (auto written = write_all(fd, fmt::format("{}\n", token)); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return err(fmt::format("failed to write service token file: {}", written.error()));
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return err(fmt::format("failed to flush service token file: {}", system_error(code)));
  }
  ::close(fd);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return err(fmt::format("failed to install service token file: {}", system_error(errno)));
  }
  // The rename itself reaches storage with the folder's own flush.
  if (const int dir = ::open(data_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> ensure_service_dirs(const fs::path& data_root) {
  // The service may start before the window has merged an older build's engine folder.
  path_utils::migrate_legacy_ai_engine_dir(data_root);
  for (const fs::path& folder :
       {data_root, data_root / ENGINE_DIR, data_root / OUTPUT_DIR, data_root / REF_DIR}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(fmt::format("failed to create {}: {}", display_path(folder), ec.message()));
  }
  return {};
}

std::string display_path(const fs::path& path) { return utf8::to_valid(path.native()); }

fs::path expand_user_path(std::string_view text) {
  const std::string trimmed = text::trimmed(text);
  const char* home = std::getenv("HOME");
  if (trimmed == "~") return home != nullptr ? fs::path(home) : fs::path(trimmed);
  // substr(2) drops the slash as well, because joining an absolute path would discard the home
  // folder. With HOME=/home/u, "~/a.wav" becomes /home/u/a.wav, while "~x/a.wav" stays as it is.
  if (trimmed.starts_with("~/") && home != nullptr) return fs::path(home) / trimmed.substr(2);
  return fs::path(trimmed);
}

unsigned __int128 timestamp_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<unsigned __int128>(ms);
}

// The digits are made from the last to the first: 407 gives 7, then 0, then 4, each put in front.
// Zero would yield no digits in the loop, hence its own case.
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

Result<void> remove_legacy_user_translation_dictionary(const fs::path& folder) {
  const fs::path file = folder / "user_translation_dictionary.json";
  std::error_code ec;
  // A missing file, or something of that name that is not a regular file, counts as done; so does
  // a file that vanishes before the removal, since remove then returns false without an error.
  if (!fs::is_regular_file(fs::status(file, ec))) return {};
  if (!fs::remove(file, ec) && ec) {
    return err(fmt::format("无法移除旧用户翻译字典 {}：{}", display_path(file), ec.message()));
  }
  return {};
}

}  // namespace quillmar::ai_voice_service
