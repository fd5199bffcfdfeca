/*
 * Reads the diagnostics' log files back for tests, either as raw lines or as the key/value pairs
 * of one event. Each read first flushes the asynchronous log writer, then loads the whole file
 * from the diagnostic logs folder. Lines are picked by an event marker, and the pairs are parsed
 * from the text behind it. The public functions differ mainly in which log file they name.
 */
#include "tests/support/app_event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

std::filesystem::path diagnostic_logs_folder() {
  auto dir = diagnostic_log_commands::diagnostic_logs_dir();
  // A missing folder records a failure without stopping the test; the empty path returned then
  // leaves callers with a bare file name.
  EXPECT_TRUE(dir) << dir.error();
  return dir.value_or(std::filesystem::path());
}

namespace {

// The space on both sides makes the match exact: "save" does not find " event=save_as ".
std::string event_marker(std::string_view name) { return " event=" + std::string(name) + " "; }

std::vector<std::string> log_lines(std::string_view file_name) {
  // Without the flush, events still queued in the writer would be missing from the file.
  EXPECT_TRUE(diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(10)));
  return split_lines(read_file(diagnostic_logs_folder() / file_name));
}

std::vector<std::string> log_lines(std::string_view file_name, std::string_view name) {
  const std::string marker = event_marker(name);
  std::vector<std::string> lines;
  for (auto& line : log_lines(file_name)) {
    if (line.find(marker) != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<AppEventFields> log_events(std::string_view file_name, std::string_view name) {
  // A value may hold backslash escapes, so \" does not end it; the escapes stay in the captured
  // text undecoded.
  static const std::regex pair_pattern(R"re(([A-Za-z0-9_.-]+)="((?:[^"\\]|\\.)*)")re");
  const std::string marker = event_marker(name);
  std::vector<AppEventFields> events;
  for (const auto& line : log_lines(file_name, name)) {
    // log_lines kept only lines holding the marker, so find succeeds here; pairs before the marker
    // are left out.
    const std::string rest = line.substr(line.find(marker) + marker.size());
    AppEventFields fields;
    for (std::sregex_iterator it(rest.begin(), rest.end(), pair_pattern), stop; it != stop; ++it) {
      fields.emplace_back((*it)[1], (*it)[2]);
    }
    events.push_back(std::move(fields));
  }
  return events;
}

}  // namespace

std::vector<std::string> app_event_lines() { return log_lines("app-events.log"); }

std::vector<std::string> app_event_lines(std::string_view name) { return log_lines("app-events.log", name); }

std::vector<AppEventFields> app_events(std::string_view name) { return log_events("app-events.log", name); }

std::vector<AppEventFields> daw_import_events(std::string_view name) { return log_events("daw-import.log", name); }

std::vector<std::string> event_keys(const AppEventFields& fields) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields) keys.push_back(key);
  return keys;
}

std::string event_field(const AppEventFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return "<absent>";
}

}  // namespace quillmar::testing
