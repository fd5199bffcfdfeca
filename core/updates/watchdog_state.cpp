/*
 * Turns the watchdog's state file into a typed record and decides whether that record may be acted
 * on. Parsing checks only the form: each member must be present, of the right kind and in range.
 * Validation is a separate step that compares the record with this program's identity and with
 * paths worked out independently of it, since the watchdog later renames and deletes what the
 * record names. Callers that act on the paths need both steps, parse first.
 */
#include "core/updates/watchdog_state.h"

#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/app_metadata.h"
#include "core/updates/update_files.h"

namespace quillmar::app_update {
namespace {

namespace sj = strict_json;

// The position in this table is the index used by parse_watchdog_state and in the error texts, so
// a change of order must be made in both places. The 19 names have indexes 0 to 18; index 12, for
// example, is "staging_path".
constexpr std::array<std::string_view, 19> kMembers = {
    "schema_version", "app_bundle_path", "backup_path", "marker_path", "health_path",
    "archive_path", "helper_path", "watchdog_path", "state_path", "launch_agent_template_path",
    "launch_agent_path", "launch_agent_label", "staging_path", "bundle_name", "identifier",
    "executable_name", "target_version", "target_arch", "health_timeout_seconds"};

Result<std::uint64_t> required_unsigned(const sj::RecordFields& record, std::size_t index, std::uint64_t max,
                                        std::string_view expected) {
  const sj::Node* node = record.fields[index];
  // A missing member has no position of its own, so the error points to the end of the record.
  if (node == nullptr) return err(sj::error_at(fmt::format("missing field `{}`", kMembers[index]), record.end));
  if (node->kind != sj::Node::Kind::Unsigned) return err(sj::invalid_type(*node, expected));
  if (node->unsigned_value > max) {
    return err(sj::error_at(fmt::format("invalid value: integer `{}`, expected {}", node->unsigned_value, expected),
                            node->end));
  }
  return node->unsigned_value;
}

// Reads every member in order; the first failure is the state's.
class MemberReader {
 public:
  explicit MemberReader(const sj::RecordFields& record) : record_(record) {}
  void text(std::size_t index, std::string& out) {
    // After the first failure the later reads do nothing, which lets the caller read all members
    // in a row and check once at the end.
    if (failure_) return;
    if (auto value = sj::required_string(record_, index, kMembers[index])) {
      out = std::move(*value);
    } else {
      failure_ = value.error();
    }
  }
  void path(std::size_t index, std::filesystem::path& out) {
    std::string value;
    text(index, value);
    // The path is assigned only after a successful read, so a failure leaves the output as it was.
    if (!failure_) out = std::filesystem::path(std::move(value));
  }
  template <typename T>
  void number(std::size_t index, T& out) {
    if (failure_) return;
    // The largest value of T is the limit, so the cast below loses nothing: a four-byte member
    // accepts 4294967295 and refuses 4294967296.
    auto value = required_unsigned(record_, index, std::numeric_limits<T>::max(),
                                   sizeof(T) == 4 ? "u32" : "u64");
    if (value) {
      out = static_cast<T>(*value);
    } else {
      failure_ = value.error();
    }
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // Held by reference, so the record must outlive the reader.
  const sj::RecordFields& record_;
  std::optional<std::string> failure_;
};

// Accepts "0" and "10", refuses "01" and an empty part.
bool numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return part.size() == 1 || part[0] != '0';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when asked.
bool dotted_identifiers(std::string_view text, bool numeric_rule) {
  // With the numeric rule "rc.1" passes and "rc.01" fails; without it "001" passes too. An empty
  // part fails, so "a..b" and a trailing dot are refused. A hyphen counts as a non-digit, which
  // makes "0-1" an ordinary identifier.
  for (std::string_view rest = text;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_rule && all_digits && !numeric_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    rest = rest.substr(dot + 1);
  }
}

bool identity_matches(const MacOsUpdateWatchdogState& state) {
  const auto& meta = app_metadata::app_metadata();
  return state.schema_version == 1 && state.bundle_name == meta.bundle_name && state.identifier == meta.identifier &&
         state.executable_name == meta.main_executable && state.launch_agent_label == LAUNCH_AGENT_LABEL;
}

bool paths_are_ours(const MacOsUpdateWatchdogState& s, const std::filesystem::path& state_path,
                    const std::filesystem::path& launch_agent, const std::filesystem::path& staging_root) {
  // The record must agree with the locations the caller worked out; it cannot choose its own.
  if (!same_path(s.state_path, state_path)) return false;
  if (!same_path(s.staging_path, staging_root) || !s.staging_path.is_absolute()) return false;
  const std::filesystem::path bundle = lexical_path(s.app_bundle_path);
  const std::string last = bundle.filename().native();
  if (!utf8::is_valid(last) || last != s.bundle_name || !bundle.is_absolute()) return false;
  // Backup, marker and health are derived again from the bundle path and compared, so a record
  // cannot pair this bundle with some other folder to be deleted or renamed.
  return same_path(s.backup_path, backup_path_of(bundle)) && same_path(s.marker_path, marker_path_of(bundle)) &&
         same_path(s.health_path, health_path_of(bundle)) && same_path(s.launch_agent_path, launch_agent);
}

// A control file the cleanup will remove: a plain name directly in the staging folder,
// reached through no link and no ".." ("<staging>/.." would name the user's state folder).
bool inside_staging(const std::filesystem::path& path, const std::filesystem::path& staging) {
  // The components are checked as written, before lexical_path is applied, so that a ".." cannot
  // be folded away unseen.
  for (const auto& component : path) {
    if (component == "..") return false;
  }
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const std::filesystem::path parent = path.parent_path();
  if (!same_path(parent, staging)) return false;
  // The two folders this program owns ("quillmar/updates" in the user's state folder) must
  // be folders themselves, not links to somewhere a removal would reach instead.
  const std::filesystem::path normal = lexical_path(parent);
  for (const auto& folder : {normal, normal.parent_path()}) {
    std::error_code error;
    // A folder that is missing or cannot be examined does not have the directory type either, so
    // it is refused like a link.
    if (std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::directory) return false;
  }
  return true;
}

bool parameters_valid(const MacOsUpdateWatchdogState& state) {
  if (state.target_arch != "x86_64" && state.target_arch != "arm64") return false;
  // The trim applies to this check alone; the stored version keeps its white space.
  if (!is_semantic_version(text::trim_unicode_white_space(state.target_version))) return false;
  return state.health_timeout_seconds >= 1 && state.health_timeout_seconds <= MAX_HEALTH_TIMEOUT_SECONDS;
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens itself: in "1.2.3+a-b" a search
  // for the hyphen first would leave "1.2.3+a" as the core.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    if (!dotted_identifiers(core.substr(plus + 1), false)) return false;
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    if (!dotted_identifiers(core.substr(dash + 1), true)) return false;
    core = core.substr(0, dash);
  }
  // Counts the dots, since the loop leaves before the last increment: "1.4.0" ends with 2 and
  // passes, "1.4" ends with 1 and fails.
  int pieces = 0;
  for (std::string_view rest = core;; ++pieces) {
    const std::size_t dot = rest.find('.');
    if (!numeric_identifier(rest.substr(0, dot))) return false;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return pieces == 2;
}

Result<MacOsUpdateWatchdogState> parse_watchdog_state(std::string_view text) {
  auto root = sj::parse(text);
  if (!root) return err(root.error());
  auto record = sj::record_fields(*root, kMembers, "MacOsUpdateWatchdogState");
  if (!record) return err(record.error());
  MacOsUpdateWatchdogState s;
  // Each number below is a position in kMembers, and the reader method has to fit the type of the
  // field.
  MemberReader read(*record);
  read.number(0, s.schema_version);
  read.path(1, s.app_bundle_path);
  read.path(2, s.backup_path);
  read.path(3, s.marker_path);
  read.path(4, s.health_path);
  read.path(5, s.archive_path);
  read.path(6, s.helper_path);
  read.path(7, s.watchdog_path);
  read.path(8, s.state_path);
  read.path(9, s.launch_agent_template_path);
  read.path(10, s.launch_agent_path);
  read.text(11, s.launch_agent_label);
  read.path(12, s.staging_path);
  read.text(13, s.bundle_name);
  read.text(14, s.identifier);
  read.text(15, s.executable_name);
  read.text(16, s.target_version);
  read.text(17, s.target_arch);
  read.number(18, s.health_timeout_seconds);
  // Until this check the record may be only partly filled, so it is returned only when no read has
  // failed.
  if (read.failure()) return err(*read.failure());
  return s;
}

Result<void> validate_watchdog_state(const MacOsUpdateWatchdogState& state, const std::filesystem::path& state_path,
                                     const std::filesystem::path& launch_agent_path,
                                     const std::filesystem::path& staging_root) {
  if (!identity_matches(state)) return err(std::string(STATE_IDENTITY_MISMATCH));
  // This has to precede the loop below, which measures the control files against
  // state.staging_path and so relies on that path already matching the real staging root.
  if (!paths_are_ours(state, state_path, launch_agent_path, staging_root)) return err(std::string(STATE_UNSAFE_PATH));
  // These are the paths the cleanup deletes one by one. The unit file is deleted as well but lies
  // outside this list; it was compared with the expected unit path above.
  for (const auto* path : {&state.archive_path, &state.helper_path, &state.watchdog_path, &state.state_path,
                           &state.launch_agent_template_path}) {
    if (!inside_staging(*path, state.staging_path)) return err(std::string(STATE_OUTSIDE_STAGING));
  }
  if (!parameters_valid(state)) return err(std::string(STATE_BAD_PARAMETERS));
  return ok();
}

}  // namespace quillmar::app_update
