#include "core/protools/protools_session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/hash.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::protools_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Answers each command line with its recorded output and keeps every call.
class RecordedTools final : public ProToolsToolRunner {
 public:
  std::map<std::string, ToolOutput> answers;
  std::vector<std::string> calls;
  void answer(const std::string& line, std::string out, int code = 0) { answers[line] = {code, std::move(out)}; }
  std::optional<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    calls.push_back(line);
    const auto found = answers.find(line);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }
};

std::string s(const fs::path& p) { return p.string(); }

TEST(ProToolsDetection, OpenFilesGiveTheSessionAndItsAudioFolder) {
  TempDir dir;
  const fs::path film = dir.path() / "Film";
  write_file(film / "Film.ptx", "session");
  write_file(film / "Audio Files" / "Door_01.wav", "x");
  write_file(film / "Mix Two.ptx", "session");
  struct Case {
    std::string name;
    std::string lsof;
    std::string session_path;
    std::string session_name;
    std::string session_dir;
    std::string audio_dir;
    std::string source;
  };
  const std::string audio = s(film / "Audio Files");
  const Case cases[] = {
      {"a .ptx after an audio file keeps the earlier audio folder",
       "p42\nn" + s(film / "Audio Files/Door_01.wav") + "\nn" + s(film / "Film.ptx") + "\n", s(film / "Film.ptx"),
       "Film", s(film), audio, "lsof_ptx"},
      {"audio files only", "p42\nn" + s(film / "Audio Files/Door_01.wav") + "\n", "", "Film", s(film), audio,
       "lsof_audio_dir"},
      {"the folder itself", "n" + audio + "\r\n", "", "Film", s(film), audio, "lsof_audio_dir"},
      {"an escaped space", "n" + s(film) + "/Mix\\x20Two.ptx\n", s(film / "Mix Two.ptx"), "Mix Two", s(film),
       audio, "lsof_ptx"},
  };
  for (const auto& c : cases) {
    RecordedTools tools;
    tools.answer("pgrep -x Pro Tools", "42\n");
    tools.answer("lsof -p 42 -Fn", c.lsof);
    const ProToolsSessionDto session = detect_protools_session(tools);
    EXPECT_EQ(session.session_path, c.session_path) << c.name;
    EXPECT_EQ(session.session_name, c.session_name) << c.name;
    EXPECT_EQ(session.session_dir, c.session_dir) << c.name;
    EXPECT_EQ(session.audio_dir, c.audio_dir) << c.name;
    EXPECT_EQ(session.source, c.source) << c.name;
    EXPECT_EQ(session.pid, 42) << c.name;
    EXPECT_TRUE(session.running) << c.name;
    // A found audio folder needs no window titles.
    EXPECT_EQ(std::ranges::count_if(tools.calls, [](const auto& l) { return l.starts_with("osascript"); }), 0)
        << c.name;
  }
}

TEST(ProToolsDetection, LsofEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {{"plain", "plain"},       {"a\\x20b", "a b"},   {"a\\X2Fb", "a/b"},  {"a\\\\b", "a\\b"},
                        {"t\\tn\\n", "t\tn\n"},   {"a\\qb", "a\\qb"},   {"end\\", "end\\"},  {"a\\x2", "a\\x2"},
                        {"a\\xZZ", "a\\xZZ"},     {"\\xff", "\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(unescape_lsof_path(c.in), c.out) << c.in;
}

TEST(ProToolsDetection, WindowTitlesAndIndexHitsWhenNoFolderIsOpen) {
  TempDir dir;
  write_file(dir.path() / "A/Film/Film.ptx", "s");
  write_file(dir.path() / "B/Film.ptx", "s");
  write_file(dir.path() / "C/Film/Session File Backups/Film.ptx", "s");
  RecordedTools tools;
  tools.answer("pgrep -x Pro Tools", "7\n");
  tools.answer("lsof -p 7 -Fn", "p7\n");
  tools.answer(
      "osascript -e tell application \"System Events\" to tell process \"Pro Tools\" to get name of windows",
      "Edit: Film, Mix: Film\n");
  tools.answer("mdfind -name Film", s(dir.path() / "A/Film/Film.ptx") + "\n" + s(dir.path() / "B/Film.ptx") + "\n" +
                                        s(dir.path() / "C/Film/Session File Backups/Film.ptx") + "\n");
  const ProToolsSessionDto session = detect_protools_session(tools);
  EXPECT_EQ(session.session_path, s(dir.path() / "A/Film/Film.ptx"));
  EXPECT_EQ(session.audio_dir, s(dir.path() / "A/Film/Audio Files"));
  EXPECT_EQ(session.source, "window_title_mdfind");
  EXPECT_EQ(std::ranges::count(tools.calls, "mdfind -name Film"), 1);

  EXPECT_EQ(protools_window_session_names("Edit: Film, Mix: Film\nMix: Door FX.ptx*, Edit：Rain\n"),
            (std::vector<std::string>{"Film", "Door FX", "Rain"}));
  EXPECT_EQ(score_protools_session_candidate(s(dir.path() / "A/Film/Film.ptx"), "film"), 120);
  EXPECT_EQ(score_protools_session_candidate(" " + s(dir.path() / "B/Film.ptx") + " ", "Film"), 100);
  EXPECT_EQ(score_protools_session_candidate(s(dir.path() / "C/Film/Session File Backups/Film.ptx"), "Film"),
            std::nullopt);
  EXPECT_EQ(score_protools_session_candidate(s(dir.path() / "B/Other.ptx"), "Film"), std::nullopt);
}

TEST(ProToolsDetection, VersionRule) {
  struct Case {
    std::string text;
    std::optional<ProToolsProductVersion> version;
    bool supported;
  };
  const Case cases[] = {
      {"2025.6", ProToolsProductVersion{2025, 6, 0}, true},
      {"2025.6.0", ProToolsProductVersion{2025, 6, 0}, true},
      {"2025.5.1", ProToolsProductVersion{2025, 5, 1}, false},
      {"24.10", ProToolsProductVersion{2024, 10, 0}, false},
      {"24.10.2 (build 7)", ProToolsProductVersion{2024, 10, 2}, false},
      {"2026.1", ProToolsProductVersion{2026, 1, 0}, true},
      {"2025", std::nullopt, false},
      {"", std::nullopt, false},
      {"99999999999.1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_protools_product_version(c.text);
    EXPECT_EQ(parsed, c.version) << c.text;
    EXPECT_EQ(parsed && protools_version_supports_scripting(*parsed), c.supported) << c.text;
  }
}

TEST(ProToolsDetection, VersionFromTheRunningBundle) {
  TempDir dir;
  const fs::path exe = dir.path() / "Pro Tools.app/Contents/MacOS/Pro Tools";
  write_file(exe, "bin");
  RecordedTools tools;
  tools.answer("pgrep -x Pro Tools", "", 1);
  tools.answer("pgrep -f Pro Tools", "\n900\n");
  tools.answer("ps -p 900 -o comm=", s(exe) + "\n");
  const std::string plist = s(dir.path() / "Pro Tools.app/Contents/Info.plist");
  tools.answer("/usr/bin/plutil -extract CFBundleShortVersionString raw -o - " + plist, "", 1);
  tools.answer("/usr/bin/plutil -extract CFBundleVersion raw -o - " + plist, "2025.6.0\n");
  const ProToolsSessionDto session = detect_protools_session(tools);
  EXPECT_EQ(session.pid, 900);
  EXPECT_EQ(session.executable_path, s(exe));
  EXPECT_EQ(session.product_version, "2025.6.0");
  EXPECT_EQ(session.version_major, 2025u);
  EXPECT_TRUE(session.scheme1_supported);
}

TEST(ProToolsDetection, APatternHitOutsideTheBundleIsRefused) {
  RecordedTools tools;
  tools.answer("pgrep -x Pro Tools", "");
  tools.answer("pgrep -f Pro Tools", "311\n");
  tools.answer("ps -p 311 -o comm=", "/usr/bin/less\n");
  EXPECT_EQ(find_protools_pid(tools), 0);
  EXPECT_EQ(detect_protools_session(tools), ProToolsSessionDto{});
  // Nothing is asked after the process search.
  EXPECT_EQ(std::ranges::count_if(tools.calls, [](const auto& l) { return l.starts_with("lsof"); }), 0);
}

TEST(ProToolsDetection, ThisSystemFindsNothingAndStartsNothing) {
  const auto before = protools_tool_children_started();
  EXPECT_EQ(detect_protools_session(), ProToolsSessionDto{});
  EXPECT_EQ(find_protools_pid(), 0);
  EXPECT_EQ(protools_tool_children_started(), before);
  EXPECT_EQ(before, 0u);
}

TEST(ProToolsDetection, AudioFolderFromATransferPath) {
  EXPECT_EQ(protools_audio_dir_from_transfer_path("/Volumes/SFX/Film"), "/Volumes/SFX/Film/Audio Files");
  EXPECT_EQ(protools_audio_dir_from_transfer_path("/Volumes/SFX/Film/audio files"), "/Volumes/SFX/Film/audio files");
  EXPECT_EQ(protools_audio_dir_from_transfer_path("/Volumes/SFX/Film/AUDIO FILES/"), "/Volumes/SFX/Film/AUDIO FILES/");
}

ProToolsSessionDto running(std::int32_t pid, std::string audio_dir, std::string version = "2025.6") {
  ProToolsSessionDto session;
  session.pid = pid;
  session.running = true;
  session.audio_dir = std::move(audio_dir);
  session.product_version = std::move(version);
  return session;
}

TEST(ProToolsSessionCache, FreshForEightSecondsOnTheGivenClock) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProToolsSessionCache cache([&] { return now; });
  EXPECT_EQ(cache.fresh(), std::nullopt);  // stale from the start
  int detections = 0;
  const ProToolsDetector detect = [&] {
    ++detections;
    return running(10, "/A/Audio Files");
  };
  EXPECT_EQ(cached_or_detect_protools_session(cache, detect).pid, 10);
  now += std::chrono::seconds(8);
  EXPECT_EQ(cached_or_detect_protools_session(cache, detect).pid, 10);
  EXPECT_EQ(detections, 1);
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(cache.fresh(), std::nullopt);
  cached_or_detect_protools_session(cache, detect);
  EXPECT_EQ(detections, 2);
}

TEST(ProToolsSessionCache, ALostAudioFolderOfTheSameProcessKeepsTheResolvedRecord) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProToolsSessionCache cache([&] { return now; });
  cache.write_detected(running(10, "/A/Audio Files"));
  cache.write_detected(running(10, ""));
  EXPECT_EQ(cache.stored().audio_dir, "/A/Audio Files");
  cache.write_detected(running(11, ""));  // another process: replaced
  EXPECT_EQ(cache.stored(), running(11, ""));
  cache.write_detected(ProToolsSessionDto{});
  EXPECT_EQ(cache.stored(), ProToolsSessionDto{});

  // The resolved read prefers the older record with a folder, whatever its age.
  cache.write(running(12, "/B/Audio Files"));
  now += std::chrono::seconds(30);
  const auto chosen = cached_or_detect_resolved_protools_session(cache, [] { return running(12, ""); });
  EXPECT_EQ(chosen.audio_dir, "/B/Audio Files");
  // The plain read takes the new detection as it is.
  now += std::chrono::seconds(30);
  EXPECT_EQ(cached_or_detect_protools_session(cache, [] { return running(12, ""); }).audio_dir, "");
}

TEST(ProToolsSessionMonitor, ReportsQuitAndRestartButNotAFolderChange) {
  ScopedHome home;
  std::vector<ProToolsSessionDto> passes = {running(10, "/A/Audio Files"), running(10, "/A/Other/Audio Files"),
                                            ProToolsSessionDto{}, running(20, "/A/Audio Files")};
  std::size_t next = 0;
  MonitorStop stop;
  ProToolsSessionCache cache;
  run_protools_session_monitor(
      stop, cache,
      [&] {
        ProToolsSessionDto session = passes[next++];
        if (next == passes.size()) stop.request();
        return session;
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(next, passes.size());
  ASSERT_EQ(daw_import_events("protools.session.detect.begin").size(), 1u);
  const auto finish = daw_import_events("protools.session.detect.finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(event_field(finish[0], "pid"), "10");
  EXPECT_EQ(event_field(finish[0], "source"), "session-monitor");
  const auto changed = daw_import_events("protools.session.changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(event_field(changed[0], "running"), "false");
  EXPECT_EQ(event_field(changed[1], "pid"), "20");
  EXPECT_EQ(event_field(changed[1], "session_path_hash"), diagnostic_log_commands::hash_sensitive_value(""));
  EXPECT_EQ(cache.stored().pid, 20);
}

TEST(ProToolsSessionMonitor, IdentityHashesTheSessionPath) {
  ProToolsSessionDto session = running(3, "");
  session.session_path = "/S/Film.ptx";
  EXPECT_EQ(protools_session_identity(session).session_path_hash, hash::sha256_hex("/S/Film.ptx"));
  EXPECT_EQ(protools_session_identity(session).session_path_hash.size(), 64u);
}

}  // namespace
}  // namespace quillmar::protools_commands
