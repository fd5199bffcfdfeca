/*
 * Tests the diagnostic export from its redaction rules up to the files on disk. The first groups
 * call the text functions directly: masking, field splitting, noise thinning, bundle names and
 * summary slots. The export tests then write logs into a ScopedHome, run an export with a fixed
 * clock and compare the text file and the bundle folder with expected content. That content is
 * mostly spelled out byte for byte, so a change to the wording, key order or line ends of the
 * output has to be repeated here. Hashes come from the same function the export uses, so the tests
 * pin what gets hashed and not the digest itself.
 */
#include "core/diagnostics/diagnostic_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/app_runtime.h"
#include "tests/support/test_env.h"

namespace quillmar::diagnostic_log_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::split_lines;
using quillmar::testing::write_file;

using H = std::string;
// Shortens the expected values below. What matters in a call is the exact input: whether quotes, a
// trailing comma or an earlier placeholder is part of the hashed text.
H hash(std::string_view text) { return hash_sensitive_value(text); }

// Gives the Windows spelling of a path, which the redaction list holds next to the normal one.
std::string backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::chrono::system_clock::time_point at_millis(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// The milliseconds are not zero on purpose of the checks: the text header must show them as
// tv_nsec 123000000 and the manifest as 20.123Z, so a lost fraction would show up.
constexpr std::int64_t kExportMillis = 1'700'000'000'123;

// A fixed clock makes file names and timestamps predictable. The lambda copies ms, so the options
// stay valid after this function returns.
DiagnosticExportOptions options_at(std::int64_t ms) {
  DiagnosticExportOptions options;
  options.clock = [ms] { return at_millis(ms); };
  return options;
}

// The folders the export reads, inside the test's home.
struct Folders {
  // Here logs and engine lie below support while platform_logs lies outside it. A log under engine
  // can therefore be reached from two roots, which matters for its label.
  fs::path support;
  fs::path logs;
  fs::path engine;
  fs::path platform_logs;
};

// The result fills the fields by position, and they share one type. Reordering the fields of
// Folders would swap paths without a compile error.
Folders folders(const ScopedHome& home) {
  fs::path support = home.home() / ".local/share/quillmar";
  return {support, support / "DiagnosticLogs", support / "AIEngine", home.home() / ".local/state/quillmar/logs"};
}

// The text file and the bundle of one export carry the same milliseconds, so the two can be
// matched by name.
fs::path text_file_at(const Folders& f, std::int64_t ms) {
  return f.logs / fmt::format("quillmar-diagnostic-logs-{}.txt", ms);
}
fs::path bundle_at(const Folders& f, std::int64_t ms) {
  return f.logs / fmt::format("quillmar-diagnostic-bundle-{}", ms);
}

// Keeps the order of the manifest, so comparing the result also checks how the sources are sorted.
std::vector<std::string> manifest_labels(const fs::path& bundle) {
  auto manifest = nlohmann::json::parse(read_file(bundle / "manifest.json"));
  std::vector<std::string> labels;
  for (const auto& source : manifest["sources"]) labels.push_back(source["label"]);
  return labels;
}

// Directory iteration has no fixed order, so the names go into a set before they are compared.
// Subfolders are listed by name but not entered.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Builds the expected block for one log. The size is that of the raw file, not of the content,
// which may be longer or shorter after redaction and thinning. The content must bring its own
// final line feed, and the notice about omitted lines follows it when the count is above zero.
std::string section(std::string_view label, std::string_view path, std::size_t size, std::string_view content,
                    std::uint64_t omitted = 0, bool truncated = false) {
  std::string text = fmt::format(
      "\n\n--- LOG FILE START ---\nlabel: {}\npath: {}\nsize_bytes: {}\ntruncated_to_tail: {}\n"
      "noise_filtered_lines: {}\n--- CONTENT ---\n{}",
      label, path, size, truncated ? "true" : "false", omitted, content);
  if (omitted > 0) {
    text += fmt::format("event=diagnostic.export_noise omitted_lines={} reason=high_frequency_callback_snapshot\n",
                        omitted);
  }
  return text + "--- LOG FILE END ---\n";
}

// ---------------------------------------------------------------------------------------
// Redaction

TEST(DiagnosticRedactionTest, ListHoldsHomeAndSupportRootInByteOrder) {
  ScopedHome home;
  std::string h = home.home().string();
  std::string support = h + "/.local/share/quillmar";
  RedactionList expected{h, support, backslashes(h), backslashes(support)};
  // The home folder is a prefix of the support root and so sorts before it. The backslash forms
  // sort last, because a slash has the lower byte value.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(diagnostic_log_redactions(), expected);

  // Redacting a bare slash would damage every path in the text. The support root stays in the list
  // although HOME changed; the tests that need no root also unset XDG_DATA_HOME.
  home.env().set("HOME", "/");  // a bare slash adds nothing
  EXPECT_EQ(diagnostic_log_redactions(), (RedactionList{support, backslashes(support)}));

  home.env().unset("HOME");
  // USERPROFILE takes the place of a missing HOME.
  home.env().set("USERPROFILE", "/Users/alice");
  expected = {support, "/Users/alice", backslashes(support), "\\Users\\alice"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(diagnostic_log_redactions(), expected);
}

TEST(DiagnosticRedactionTest, TextLosesHomePathsAndHashesAbsolutePaths) {
  // The list is in byte order, so the home folder is replaced before the longer support root gets
  // its turn. That is why the second case below keeps "/Library/Application Support/quillmar"
  // after the placeholder.
  const RedactionList list{"/Users/alice", "/Users/alice/Library/Application Support/quillmar", "\\Users\\alice",
                           "\\Users\\alice\\Library\\Application Support\\quillmar"};
  auto p = [](std::string_view path) { return "<path:" + hash(path) + ">"; };
  struct Case {
    std::string input;
    std::string expected;
  };
  // A path ends at white space or closing punctuation, so "/Volumes/SFX/Boom 01.wav" hashes the
  // part up to "Boom" and leaves " 01.wav" readable. It must also begin at a boundary and under a
  // known root: "a/tmp/x" starts in the middle of a word, and "/homeless/z" merely resembles
  // "/home/". A drive with nothing after it stays as it is.
  const Case cases[] = {
      {"path=/Users/alice/Music/kick.wav", "path=<redacted-path>/Music/kick.wav"},
      {"root=/Users/alice/Library/Application Support/quillmar/a.log",
       "root=<redacted-path>/Library/Application Support/quillmar/a.log"},
      {"file=/Volumes/SFX/Boom 01.wav", "file=" + p("/Volumes/SFX/Boom") + " 01.wav"},
      {"(/tmp/a.wav)", "(" + p("/tmp/a.wav)")},
      {"/tmp/first", p("/tmp/first")},
      {"{'/private/var/x'}", "{'" + p("/private/var/x") + "'}"},
      // A path at the start of a line is found like one inside a line.
      {"x\n/Volumes/X/y.wav", "x\n" + p("/Volumes/X/y.wav")},
      {"a\r\n/home/bob/y.wav\tz", "a\r\n" + p("/home/bob/y.wav") + "\tz"},
      {"\t/mnt/data/a.wav", "\t" + p("/mnt/data/a.wav")},
      {"src=/media/bob/USB/a.wav,dst=/run/media/bob/USB/b.wav]",
       "src=" + p("/media/bob/USB/a.wav") + ",dst=" + p("/run/media/bob/USB/b.wav") + "]"},
      {"p=C:\\Users\\bob\\x.wav", "p=" + p("C:\\Users\\bob\\x.wav")},
      {"p=C:\\", "p=C:\\"},
      {"a/tmp/x /usr/lib/y /homeless/z", "a/tmp/x /usr/lib/y /homeless/z"},
      {"route=PTSL via Apple Events", "route=ptspot1 via ptspot2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_diagnostic_text(c.input, list), c.expected) << c.input;
}

TEST(DiagnosticRedactionTest, SensitiveEventFieldsAreMaskedWithLengthAndHash) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The length counts the characters between the quotes, but the hash covers the quotes too: "kick
  // drum" gives 9 and the hash of the quoted form. A key with nothing after the equals sign stays
  // unchanged, while an empty quoted value is masked with length 0. The message field is masked in
  // a stderr event and kept in another. Runs of white space shrink to one space, since the line is
  // rebuilt from its fields.
  const Case cases[] = {
      {R"(ts_us=1 event=search.run query="kick drum" backend="fts")",
       R"(ts_us=1 event=search.run query="<text:9:)" + hash(R"("kick drum")") + R"(>" backend="fts")"},
      {R"(query="")", R"(query="<text:0:)" + hash(R"("")") + R"(>")"},
      {"query=", "query="},
      {"search_text=ab Translation_out=x Content=y prompt=p text=t context=c",
       "search_text=<text:2:" + hash("ab") + "> Translation_out=<text:1:" + hash("x") + "> Content=<text:1:" +
           hash("y") + "> prompt=<text:1:" + hash("p") + "> text=<text:1:" + hash("t") + "> context=c"},
      {R"(event=stderr message="hi there")", R"(event=stderr message="<text:8:)" + hash(R"("hi there")") + R"(>")"},
      {R"(event=other message="hi")", R"(event=other message="hi")"},
      {"a   b\t c", "a b c"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_sensitive_event_fields(c.input), c.expected) << c.input;
}

TEST(DiagnosticRedactionTest, LineReaders) {
  using Tokens = std::vector<std::string>;
  // Quotes hold a field together across spaces, and an escaped quote does not close them.
  EXPECT_EQ(split_log_fields(R"(a="b c" d)"), (Tokens{R"(a="b c")", "d"}));
  EXPECT_EQ(split_log_fields(R"(a="x\"y z" w)"), (Tokens{R"(a="x\"y z")", "w"}));
  // Outside quotes a backslash escapes nothing, so the space after it still splits the line.
  EXPECT_EQ(split_log_fields(R"(a\ b)"), (Tokens{R"(a\)", "b"}));
  // An unclosed quote takes the rest of the line as one field, so no part of the value breaks
  // loose as a field of its own.
  EXPECT_EQ(split_log_fields(R"(k="unclosed rest)"), (Tokens{R"(k="unclosed rest)"}));
  // The wide space U+3000 separates fields like a plain one, and trailing white space adds no
  // empty field.
  EXPECT_EQ(split_log_fields("x\u3000y  "), (Tokens{"x", "y"}));
  EXPECT_EQ(split_log_fields(""), Tokens{});

  EXPECT_EQ(log_field_value("ts=1 event=play.start", "event"), "play.start");
  EXPECT_EQ(log_field_value("ts=1 event=play.start", "ts"), "1");
  EXPECT_EQ(log_field_value("ts=1 event=play.start", "level"), std::nullopt);
  EXPECT_EQ(log_field_value(R"(backend="fts")", "backend"), "fts");
  // This reader is simpler than split_log_fields: it stops at the first white space even inside
  // quotes, then drops the quote. Use it for values without spaces.
  EXPECT_EQ(log_field_value(R"(msg="a b")", "msg"), "a");
  // When a key is repeated, the first value counts.
  EXPECT_EQ(log_field_value("event=x event=y", "event"), "x");
}

// Overlong forms and surrogates are invalid bytes, never a white space that splits a line.
TEST(DiagnosticRedactionTest, InvalidSequencesNeverSplitALine) {
  using Tokens = std::vector<std::string>;
  // A decoder that accepted overlong forms could take some of these sequences for white space and
  // split the field.
  for (std::string_view bytes : {"\xE0\x80\xA0", "\xC0\xA0", "\xF0\x83\x80\x80", "\xE0\x82\x85", "\xED\xA0\x80"}) {
    // With a letter on both sides of the bytes, a wrong split would give two fields and a
    // shortened value.
    const std::string line = "a=x" + std::string(bytes) + "y";
    EXPECT_EQ(split_log_fields(line), (Tokens{line}));
    EXPECT_EQ(log_field_value(line, "a"), "x" + std::string(bytes) + "y");
  }
}

TEST(DiagnosticRedactionTest, WorkerLinesSwallowEverythingAfterATextKey) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Worker logs write text without quotes, so nothing marks where a text value ends. The rule
  // masks up to the end of the line, which hides "seed=5" as well: "a dog barking seed=5" counts
  // 20 characters. A path value ends at the next space, so "steps=30" survives. A bare path gets
  // the key "value" and loses its trailing comma, and an option loses its leading dashes.
  const Case cases[] = {
      {"cmd=generate prompt=a dog barking seed=5",
       "cmd=generate prompt=<text:20:" + hash("a dog barking seed=5") + ">"},
      {"context_len=5 rest here", "context_len=<text:11:" + hash("5 rest here") + ">"},
      {"output_path=out.wav steps=30", "output_path=<path:" + hash("out.wav") + "> steps=30"},
      {"/Users/bob/a.wav,", "value=<path:" + hash("/Users/bob/a.wav") + ">"},
      {R"(--input-file="x.wav")", "input-file=<path:" + hash("x.wav") + ">"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_worker_line(c.input), c.expected) << c.input;

  // The length counts characters, not bytes: the accented letter takes two bytes in UTF-8, so six
  // bytes are reported as 5.
  EXPECT_EQ(sanitize_worker_field("caption_text=h\u00e9llo"), "caption_text=<text:5:" + hash("h\u00e9llo") + ">");
  EXPECT_EQ(sanitize_worker_field("title=Boom"), "title=Boom");
  EXPECT_EQ(sanitize_worker_field("prompt="), "prompt=");
}

TEST(DiagnosticRedactionTest, SummaryValueIsRedactedAndCutTo128Characters) {
  ScopedHome home;
  // The cut happens at 128 characters and adds no mark to show that something is missing.
  EXPECT_EQ(sanitize_summary_value(std::string(300, 'a')), std::string(128, 'a'));
  std::string wide;
  // This character takes three bytes in UTF-8. The expected 128 characters fill 384 bytes, and a
  // cut after 128 bytes would split one of them.
  for (int i = 0; i < 200; ++i) wide += "\u97f3";
  std::string expected;
  for (int i = 0; i < 128; ++i) expected += "\u97f3";
  EXPECT_EQ(sanitize_summary_value(wide), expected);
  EXPECT_EQ(sanitize_summary_value("at " + home.home().string() + "/x"), "at <redacted-path>/x");
}

// ---------------------------------------------------------------------------------------
// Noise thinning

std::string numbered_lines(int count, const std::function<std::string(int)>& make) {
  // Counts from 1, so the numbers in the lines match their position in the thinning rule. The last
  // line ends with a line feed too.
  std::string text;
  for (int i = 1; i <= count; ++i) text += make(i) + "\n";
  return text;
}

TEST(DiagnosticNoiseTest, PlaybackSnapshotsKeepTheFirstTwoThenOneInAHundred) {
  // Returns a line maker for a fixed callbacks value. The seq number makes the lines differ, so
  // the test can tell which ones were kept.
  auto snapshot = [](int callbacks) {
    return [callbacks](int i) {
      return fmt::format("event=callback.snapshot stream_id=s1 callbacks={} seq={}", callbacks, i);
    };
  };
  // The first flag turns on the playback rule, the second the worker rule. Of 250 lines, numbers
  // 1, 2, 100 and 200 stay, which leaves 246 omitted.
  auto busy = thin_diagnostic_noise(numbered_lines(250, snapshot(20)), true, false);
  EXPECT_EQ(busy.omitted_lines, 246u);
  EXPECT_EQ(busy.text, snapshot(20)(1) + "\n" + snapshot(20)(2) + "\n" + snapshot(20)(100) + "\n" +
                           snapshot(20)(200) + "\n");

  // Both conditions are needed for thinning: snapshots with 8 callbacks stay complete, and so do
  // busy ones when the playback flag is off.
  for (const auto& quiet : {thin_diagnostic_noise(numbered_lines(250, snapshot(8)), true, false),
                            thin_diagnostic_noise(numbered_lines(250, snapshot(20)), false, false)}) {
    EXPECT_EQ(quiet.omitted_lines, 0u);
    EXPECT_EQ(split_lines(quiet.text).size(), 250u);
  }
}

TEST(DiagnosticNoiseTest, WorkerProgressKeepsTheFirstTwoThenOneInAHundredPerKey) {
  auto download = [](int i) { return fmt::format("event=model.download percent={}", i); };
  // The changing percent is not part of the key, so the 300 lines share one counter. Numbers 1, 2,
  // 100, 200 and 300 stay, and 295 are omitted.
  auto thinned = thin_diagnostic_noise(numbered_lines(300, download), false, true);
  EXPECT_EQ(thinned.omitted_lines, 295u);
  EXPECT_EQ(split_lines(thinned.text),
            (std::vector<std::string>{download(1), download(2), download(100), download(200), download(300)}));

  // Without an event name the number belongs to the key here. The 50 lines have 50 keys, so each
  // is the first of its kind and stays.
  auto own_keys = thin_diagnostic_noise(numbered_lines(50, [](int i) { return fmt::format("progress={}", i); }),
                                        false, true);
  EXPECT_EQ(own_keys.omitted_lines, 0u);

  auto unkeyed = thin_diagnostic_noise("heartbeat\nheartbeat\nheartbeat\nheartbeat", false, true);
  EXPECT_EQ(unkeyed.text, "heartbeat\nheartbeat");  // no final line feed when the input had none
  EXPECT_EQ(unkeyed.omitted_lines, 2u);
  EXPECT_EQ(thin_diagnostic_noise("", false, true).text, "");
}

// ---------------------------------------------------------------------------------------
// Bundle pieces

TEST(DiagnosticBundleTest, CopyNames) {
  // The hash is taken from the label, not from the path. Logs with the same file name in different
  // folders therefore get different copies in one bundle folder.
  std::string label = "quillmar-support/DiagnosticLogs/daw-import.log";
  EXPECT_EQ(bundle_file_name(label, "/x/daw-import.log"), "daw-import-" + hash(label) + ".log");
  // Repeated ".log" endings are removed before one is added back, and the space becomes an
  // underscore.
  EXPECT_EQ(bundle_file_name("l", "/x/my log.log.log"), "my_log-" + hash("l") + ".log");
  // Replacement works by character: the two characters here give two underscores, not one for each
  // byte.
  EXPECT_EQ(bundle_file_name("l", "/x/\u97f3\u9891.log"), "__-" + hash("l") + ".log");
  // A path without a file name, or a name that is not valid UTF-8 as in the next case, falls back
  // to "log".
  EXPECT_EQ(bundle_file_name("l", "/"), "log-" + hash("l") + ".log");
  EXPECT_EQ(bundle_file_name("l", "/x/a\xff.log"), "log-" + hash("l") + ".log");
}

TEST(DiagnosticBundleTest, WorkerLogsAreNamedAfterTheirWorkers) {
  // The name alone decides, in upper or lower case; the folder plays no part.
  for (const char* name : {"translate.log", "ASR-run.log", "voxcpm.log", "my-Worker.log"}) {
    EXPECT_TRUE(is_worker_log(fs::path("/x") / name)) << name;
  }
  // The last name contains "worker" but is not valid UTF-8, so it does not count as a worker log.
  for (const char* name : {"app-events.log", "crash.log", "daw-import.log", "\xff" "worker.log"}) {
    EXPECT_FALSE(is_worker_log(fs::path("/x") / name)) << name;
  }
}

TEST(DiagnosticBundleTest, SummarySlotsFollowTheLastMatchingLine) {
  ScopedHome home;
  DiagnosticBundle bundle;
  // The calls share one bundle, so a slot keeps its value across files until a later matching line
  // replaces it.
  auto add = [&](std::string text) {
    DiagnosticLogFileRecord record;
    record.label = "l";
    record.path = "/x/app-events.log";
    record.export_text = std::move(text);
    bundle.add_log_file(record);
  };
  // The status is the event name without "startup." and with dots turned into underscores. The
  // first line is also an error event, but the second comes later and takes that slot. The line
  // without an event changes nothing.
  add("event=startup.backend_init.error\nevent=pt.import_failed\nno event here\n");
  EXPECT_EQ(bundle.last_startup_status, "backend_init_error");
  EXPECT_EQ(bundle.last_error_event, "pt.import_failed");
  // An unset slot is empty here; the summary file prints it as "unknown".
  EXPECT_EQ(bundle.last_protools_version, std::nullopt);

  // The panic line has no ts, so its ts_us becomes the crash time. The route value is a path and
  // must arrive hashed, and the long search backend must arrive cut to 128 characters, because
  // these values go through the summary rule before they are stored.
  add("event=startup.ready\nevent=panic ts_us=77\nevent=ptsl.connect protools_version=2024.6 backend=/Volumes/X/y\n"
      "event=audio_import.done status=ok total_ms=12\nevent=search.run backend=" + std::string(200, 'b') + "\n"
      "event=play.open_error error=device_lost\nevent=play.device_selected path_hash=abc\n");
  EXPECT_EQ(bundle.last_startup_status, "ready");
  EXPECT_EQ(bundle.last_error_event, "play.open_error");
  EXPECT_EQ(bundle.last_crash_ts, "77");
  EXPECT_EQ(bundle.last_protools_version, "2024.6");
  EXPECT_EQ(bundle.last_protools_route, "<path:" + hash("/Volumes/X/y") + ">");
  EXPECT_EQ(bundle.last_audio_import_status, "ok");
  EXPECT_EQ(bundle.last_audio_import_elapsed_ms, "12");
  EXPECT_EQ(bundle.last_search_backend, std::string(128, 'b'));
  EXPECT_EQ(bundle.last_play_error, "device_lost");
  EXPECT_EQ(bundle.last_play_device_hash, "abc");
}

TEST(DiagnosticBundleTest, WriteFailureNamesTheStep) {
  ScopedHome home;
  fs::path blocker = home.home() / "not-a-folder";
  // A regular file stands where a folder is needed, so creating the bundle folder below it fails,
  // even for a user with full rights.
  write_file(blocker, "x");
  auto written = write_diagnostic_bundle(blocker, DiagnosticBundle{}, 0, 0);
  ASSERT_FALSE(written.has_value());
  // The expected prefix says that creating the bundle folder failed. The rest comes from the
  // system error and is not compared.
  EXPECT_TRUE(written.error().starts_with("创建诊断 bundle 目录失败：")) << written.error();
}

TEST(DiagnosticBundleTest, ExportResultKeepsItsKeyOrder) {
  // The ordered type keeps the order in which the keys were added. A plain json object would sort
  // them and put fileCount first.
  nlohmann::ordered_json json = DiagnosticLogsExportDto{"/x/a.txt", 4, 1};
  EXPECT_EQ(json.dump(), R"({"path":"/x/a.txt","fileCount":4,"truncatedCount":1})");
}

// ---------------------------------------------------------------------------------------
// Export

TEST(DiagnosticExportTest, EmptyExportStillWritesTheBundle) {
  ScopedHome home;
  Folders f = folders(home);
  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->path, text_file_at(f, kExportMillis).string());
  EXPECT_EQ(exported->fileCount, 0u);
  EXPECT_EQ(exported->truncatedCount, 0u);
  // The count line is followed by a sentence that replaces the log blocks when no log was found.
  EXPECT_EQ(read_file(text_file_at(f, kExportMillis)),
            "Quillmar Diagnostic Logs\n========================\n"
            "exported_at: SystemTime { tv_sec: 1700000000, tv_nsec: 123000000 }\nsource_count: 0\n\n"
            "No existing log files were found.\n");

  fs::path bundle = bundle_at(f, kExportMillis);
  // The three subfolders and both JSONL files exist even when nothing goes into them, so a reader
  // of the bundle can rely on its layout.
  EXPECT_EQ(names_in(bundle), (std::set<std::string>{"crash.jsonl", "daw", "events.jsonl", "manifest.json",
                                                      "playback", "summary.txt", "worker"}));
  for (const char* sub : {"worker", "playback", "daw"}) EXPECT_TRUE(fs::is_empty(bundle / sub)) << sub;
  EXPECT_EQ(read_file(bundle / "events.jsonl"), "");
  EXPECT_EQ(read_file(bundle / "crash.jsonl"), "");
  // Compared as text and not parsed, so indentation, key order and the missing final line feed are
  // fixed too. Doubled braces are the fmt spelling of single ones. The session id and the dropped
  // count are asked for at run time because they differ between runs.
  EXPECT_EQ(read_file(bundle / "manifest.json"),
            fmt::format("{{\n  \"bundle_version\": 1,\n  \"session_id\": \"{}\",\n"
                        "  \"exported_at\": \"2023-11-14T22:13:20.123Z\",\n  \"source_count\": 0,\n"
                        "  \"file_count\": 0,\n  \"truncated_count\": 0,\n  \"omitted_lines\": 0,\n"
                        "  \"dropped_async_logs\": {},\n  \"sources\": []\n}}",
                        session_id(), async_log_dropped_total()));
  // Slots that no line has filled are printed as "unknown" instead of being left out.
  EXPECT_EQ(read_file(bundle / "summary.txt"),
            fmt::format("Quillmar Diagnostic Summary\n===========================\nsession_id: {}\n"
                        "last_startup_status: unknown\nlast_crash_ts: unknown\nlast_error_event: unknown\n"
                        "last_protools_version: unknown\nlast_protools_route: unknown\n"
                        "last_audio_import_status: unknown\nlast_audio_import_elapsed_ms: unknown\n"
                        "last_search_backend: unknown\nlast_play_device_hash: unknown\nlast_play_error: unknown\n"
                        "truncated_file_count: 0\nomitted_lines: 0\ndropped_async_logs: {}\n",
                        session_id(), async_log_dropped_total()));
}

TEST(DiagnosticExportTest, TextFileHoldsEveryLogRedactedUnderItsHeader) {
  ScopedHome home;
  Folders f = folders(home);
  std::string h = home.home().string();
  // The home folder in path must become the placeholder, while target lies outside it and must be
  // hashed. One log thus covers both path rules.
  const std::string app_events = "ts_us=1 event=search.run backend=\"fts\" query=\"kick drum\"\n"
                                 "ts_us=2 event=import.done path=\"" + h + "/Music/kick.wav\" target=/Volumes/SFX/a.wav\n";
  // The first line ends with a carriage return and a line feed. The carriage return must neither
  // reach the export nor count in the masked text.
  const std::string worker = "cmd=translate text=hello world\r\nstep=1 output_path=/tmp/out.txt\n";
  // The export adds the missing line feed, so the end marker of the block starts on its own line.
  // size_bytes still gives the raw length without it.
  const std::string platform = "no line feed at the end";
  write_file(f.logs / "app-events.log", app_events);
  write_file(f.logs / "empty.log", "");
  write_file(f.engine / "translate/logs/translate.log", worker);
  write_file(f.platform_logs / "ui.log", platform);
  // Has no log name, so the file count below stays at 4. The empty log does count and gets a block
  // with a single line feed.
  write_file(f.support / "notes.txt", "not a log");

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->fileCount, 4u);
  EXPECT_EQ(exported->truncatedCount, 0u);

  // The input of the second masking pass: "hello world" has 11 characters, and its placeholder, 26
  // characters long, is then masked as text again.
  std::string first_text = "<text:11:" + hash("hello world") + ">";
  // The output path is masked twice in the same way, so the expected text holds the hash of this
  // placeholder.
  std::string out_path = "<path:" + hash("/tmp/out.txt") + ">";
  // The blocks follow the byte order of their labels: ai-engine, platform-app-log, then
  // quillmar-support. The order in which the files were written does not matter.
  std::string expected =
      "Quillmar Diagnostic Logs\n========================\n"
      "exported_at: SystemTime { tv_sec: 1700000000, tv_nsec: 123000000 }\nsource_count: 4\n\n" +
      section("ai-engine/translate/logs/translate.log",
              "<redacted-path>/.local/share/quillmar/AIEngine/translate/logs/translate.log", worker.size(),
              // The worker rule masks the text, the event-field rule masks that placeholder again.
              "cmd=translate text=<text:26:" + hash(first_text) + ">\nstep=1 output_path=<path:" + hash(out_path) +
                  ">\n") +
      section("platform-app-log/ui.log", "<redacted-path>/.local/state/quillmar/logs/ui.log", platform.size(),
              platform + "\n") +
      section("quillmar-support/DiagnosticLogs/app-events.log",
              "<redacted-path>/.local/share/quillmar/DiagnosticLogs/app-events.log", app_events.size(),
              "ts_us=1 event=search.run backend=\"fts\" query=\"<text:9:" + hash("\"kick drum\"") + ">\"\n" +
                  "ts_us=2 event=import.done path=\"<redacted-path>/Music/kick.wav\" target=<path:" +
                  hash("/Volumes/SFX/a.wav") + ">\n") +
      section("quillmar-support/DiagnosticLogs/empty.log",
              "<redacted-path>/.local/share/quillmar/DiagnosticLogs/empty.log", 0, "\n");
  std::string text = read_file(text_file_at(f, kExportMillis));
  EXPECT_EQ(text, expected);
  // Also catches a home path that slipped into a header line rather than into the content.
  EXPECT_EQ(text.find(h), std::string::npos);
}

TEST(DiagnosticExportTest, BundleSplitsLinesIntoJsonAndCopiesSelectedLogs) {
  ScopedHome home;
  Folders f = folders(home);
  // Besides ordinary events this log holds a ts_us that is no number, a panic that belongs in
  // crash.jsonl, and a blank line that must vanish from the JSON output.
  write_file(f.logs / "app-events.log",
             "ts_us=10 event=startup.backend_init.error error=\"db locked\"\n"
             "ts_us=11 event=search.run backend=\"fts5\" query=\"kick drum\"\n"
             "ts_us=abc event=play.device_selected device_hash=\"d1\"\n"
             "ts=2025-01-01T00:00:01.000Z ts_us=12 event=panic thread=\"main\"\n"
             "\n"
             "ts_us=13 event=startup.ready\n");
  // The log has 7 lines: a startup event, the panic event and five report lines without fields.
  // They go to crash.jsonl whatever they contain, because of the log they come from.
  const std::string crash =
      "ts=2025-01-01T00:00:00.000Z ts_us=5 session_id=\"s-1\" pid=1 level=info component=startup "
      "retryable=false event=startup.begin\n"
      "ts=2025-01-01T00:00:02.000Z ts_us=6 session_id=\"s-1\" pid=1 level=error component=crash "
      "retryable=false event=panic thread=\"main\" location=\"a.cpp:1\" payload=\"boom\"\n"
      "recent_events:\nnone\nbacktrace:\n   0: frame\n--- end panic ---\n";
  write_file(f.logs / "crash.log", crash);
  write_file(f.logs / "daw-import.log",
             "ts_us=20 event=protools.import_failed pt_version=\"2024.10\" route=\"PTSL\" error_kind=\"timeout\"\n");
  write_file(f.logs / "audio-playback-trace.log", "ts_us=30 event=play.start_error error_category=\"device_lost\"\n");
  write_file(f.engine / "translate/logs/translate-worker.log", "event=translate.start text=secret words\n");
  write_file(f.engine / "voxcpm/logs/daw-worker.log", "event=tts.start\n");
  write_file(f.support / "other.log", "event=audio_import.finished status=ok total_ms=1234\n");

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->fileCount, 7u);
  fs::path bundle = bundle_at(f, kExportMillis);

  // A masked query is masked once more before it becomes a JSON line.
  std::string first = "<text:9:" + hash("\"kick drum\"") + ">";
  // The first placeholder is 25 characters long, which is the length the second one reports.
  std::string second = "<text:25:" + hash("\"" + first + "\"") + ">";
  auto events = split_lines(read_file(bundle / "events.jsonl"));
  const std::string app_label = "quillmar-support/DiagnosticLogs/app-events.log";
  // ts_us appears twice: as the text "11" among the fields and as the number 11 at the top level.
  // The object is compared as text, so its keys must come out in alphabetical order.
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"({"event":"search.run","fields":{"backend":"fts5","event":"search.run","query":")" + second +
                          R"(","ts_us":"11"},"line":"ts_us=11 event=search.run backend=\"fts5\" query=\")" + second +
                          R"(\"","source":")" + app_label + R"(","ts_us":11})"),
            events.end());
  // "abc" cannot become a number, so the top-level ts_us is left out while the field keeps its
  // text.
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"({"event":"play.device_selected","fields":{"device_hash":"d1","event":"play.device_selected",)"
                      R"("ts_us":"abc"},"line":"ts_us=abc event=play.device_selected device_hash=\"d1\"","source":")" +
                          app_label + R"("})"),
            events.end());
  // 4 app-events lines (no blank, no panic) and one per other non-crash log line.
  EXPECT_EQ(events.size(), 4u + 5u);

  auto crash_lines = split_lines(read_file(bundle / "crash.jsonl"));
  // The panic line from app-events plus the 7 lines of crash.log. The app-events label sorts
  // first, so its line leads the file.
  ASSERT_EQ(crash_lines.size(), 1u + 7u);
  EXPECT_EQ(nlohmann::json::parse(crash_lines[0])["source"], app_label);
  // Index 3 is the third line of crash.log. A line without key=value fields keeps its text and
  // gets an empty fields object.
  EXPECT_EQ(crash_lines[3],
            R"({"fields":{},"line":"recent_events:","source":"quillmar-support/DiagnosticLogs/crash.log"})");

  EXPECT_EQ(names_in(bundle / "daw"),
            std::set<std::string>{"daw-import-" + hash("quillmar-support/DiagnosticLogs/daw-import.log") + ".log"});
  EXPECT_EQ(names_in(bundle / "playback"),
            std::set<std::string>{"audio-playback-trace-" +
                                  hash("quillmar-support/DiagnosticLogs/audio-playback-trace.log") + ".log"});
  const std::string worker_label = "ai-engine/translate/logs/translate-worker.log";
  // daw-worker.log is copied as a worker log and not into the daw folder, although its name starts
  // with "daw".
  EXPECT_EQ(names_in(bundle / "worker"),
            (std::set<std::string>{"translate-worker-" + hash(worker_label) + ".log",
                                   "daw-worker-" + hash("ai-engine/voxcpm/logs/daw-worker.log") + ".log"}));
  std::string worker_copy = read_file(bundle / "worker" / ("translate-worker-" + hash(worker_label) + ".log"));
  // The copies in the bundle are made from the redacted text, not from the files on disk.
  EXPECT_EQ(worker_copy.find("secret"), std::string::npos);
  EXPECT_EQ(read_file(bundle / "daw" / *names_in(bundle / "daw").begin()),
            "ts_us=20 event=protools.import_failed pt_version=\"2024.10\" route=\"ptspot1\" error_kind=\"timeout\"\n");

  // Parsed into the ordered type, since a plain json object would sort the keys and hide a change
  // in their order.
  auto manifest = nlohmann::ordered_json::parse(read_file(bundle / "manifest.json"));
  std::vector<std::string> keys;
  for (const auto& item : manifest.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bundle_version", "session_id", "exported_at", "source_count", "file_count",
                                            "truncated_count", "omitted_lines", "dropped_async_logs", "sources"}));
  EXPECT_EQ(manifest["source_count"], 7);
  // Index 4 is crash.log in label order. size_bytes must be the size of the raw log, taken before
  // redaction.
  EXPECT_EQ(manifest["sources"][4].dump(),
            fmt::format(R"({{"label":"quillmar-support/DiagnosticLogs/crash.log","size_bytes":{},)"
                        R"("truncated":false,"omitted_lines":0}})",
                        crash.size()));
  // Capital letters come before small ones in byte order, so the DiagnosticLogs entries stand
  // before other.log.
  EXPECT_EQ(manifest_labels(bundle),
            (std::vector<std::string>{worker_label, "ai-engine/voxcpm/logs/daw-worker.log", app_label,
                                      "quillmar-support/DiagnosticLogs/audio-playback-trace.log",
                                      "quillmar-support/DiagnosticLogs/crash.log",
                                      "quillmar-support/DiagnosticLogs/daw-import.log", "quillmar-support/other.log"}));

  // Logs are read in label order, not by time. The crash time comes from crash.log because it
  // follows app-events.log, and the last error comes from daw-import.log, which follows both. The
  // startup.begin line in crash.log is read after startup.ready, yet the status stays "ready".
  EXPECT_EQ(read_file(bundle / "summary.txt"),
            fmt::format("Quillmar Diagnostic Summary\n===========================\nsession_id: {}\n"
                        "last_startup_status: ready\nlast_crash_ts: 2025-01-01T00:00:02.000Z\n"
                        "last_error_event: protools.import_failed\nlast_protools_version: 2024.10\n"
                        "last_protools_route: ptspot1\nlast_audio_import_status: ok\n"
                        "last_audio_import_elapsed_ms: 1234\nlast_search_backend: fts5\n"
                        "last_play_device_hash: d1\nlast_play_error: device_lost\n"
                        "truncated_file_count: 0\nomitted_lines: 0\ndropped_async_logs: {}\n",
                        session_id(), async_log_dropped_total()));
}

TEST(DiagnosticExportTest, SourcesAreFoundToTheirDepthAndLabelledByTheirRoot) {
  ScopedHome home;
  Folders f = folders(home);
  // The engine root is searched five folders deep, so deep5.log is found and deep6.log is not. The
  // support root reaches two folders down: AIEngine/translate/worker.log is found,
  // x/y/z/too-deep.log is not. Names such as app-events.log.1 and a.logger count as logs, because
  // ".log" need not be the end of the name.
  for (const fs::path& file :
       {f.logs / "app-events.log.1", f.support / "a.logger", f.support / "notes.txt", f.engine / "engine.log",
        f.engine / "translate/worker.log", f.engine / "translate/logs/translate.log",
        f.engine / "1/2/3/4/5/deep5.log", f.engine / "1/2/3/4/5/6/deep6.log", f.support / "x/y/z/too-deep.log",
        f.platform_logs / "sub/ui.log"}) {
    write_file(file, "x\n");
  }
  // A folder with a log name must not be taken for a source.
  fs::create_directories(f.support / "dir.log");

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // A file that both roots can reach is listed once, under the support label, as with
  // AIEngine/engine.log. Files too deep for the support root get the ai-engine label.
  EXPECT_EQ(manifest_labels(bundle_at(f, kExportMillis)),
            (std::vector<std::string>{"ai-engine/1/2/3/4/5/deep5.log", "ai-engine/translate/logs/translate.log",
                                      "platform-app-log/sub/ui.log", "quillmar-support/AIEngine/engine.log",
                                      "quillmar-support/AIEngine/translate/worker.log",
                                      "quillmar-support/DiagnosticLogs/app-events.log.1",
                                      "quillmar-support/a.logger"}));
}

TEST(DiagnosticExportTest, OversizedLogIsReadFromItsTail) {
  ScopedHome home;
  Folders f = folders(home);
  fs::path big = f.logs / "big.log";
  // Two different bytes at the start show where the reading begins: "A" must be cut off and "B"
  // must be kept.
  write_file(big, "AB");
  fs::resize_file(big, DIAGNOSTIC_TAIL_LIMIT_BYTES + 1);  // sparse: nothing is really written

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->truncatedCount, 1u);
  std::string text = read_file(text_file_at(f, kExportMillis));
  // The tail starts one byte in: "B" and the hole after it.
  std::string expected_start =
      "size_bytes: 16777217\ntruncated_to_tail: true\nnoise_filtered_lines: 0\n--- CONTENT ---\nB";
  // Added separately, because a zero byte inside the literal would end the string there.
  expected_start.push_back('\0');
  auto content = text.find(expected_start);
  ASSERT_NE(content, std::string::npos);
  auto end = text.find("\n--- LOG FILE END ---", content);
  // Subtracting 2 goes back over "B" and the zero byte to the start of the content. The distance
  // to the end marker must equal the limit, so no byte of the tail is lost or added.
  EXPECT_EQ(end - (content + expected_start.size() - 2), DIAGNOSTIC_TAIL_LIMIT_BYTES);
  auto manifest = nlohmann::json::parse(read_file(bundle_at(f, kExportMillis) / "manifest.json"));
  EXPECT_EQ(manifest["truncated_count"], 1);
  EXPECT_EQ(manifest["sources"][0]["truncated"], true);
  EXPECT_EQ(manifest["sources"][0]["size_bytes"], DIAGNOSTIC_TAIL_LIMIT_BYTES + 1);
}

TEST(DiagnosticExportTest, NoiseIsThinnedAndCounted) {
  ScopedHome home;
  Folders f = folders(home);
  std::string trace;
  for (int i = 1; i <= 250; ++i) {
    trace += fmt::format("event=callback.snapshot stream_id=out callbacks=20 seq={}\n", i);
  }
  // The capital letters check that a playback trace is recognized by its name in any case.
  write_file(f.logs / "Audio-Playback-Trace.log", trace);
  std::string worker;
  for (int i = 1; i <= 300; ++i) worker += fmt::format("event=model.download percent={}\n", i);
  write_file(f.engine / "voxcpm/logs/voxcpm.log", worker);

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  std::string text = read_file(text_file_at(f, kExportMillis));
  // The format arrives as a parameter and is not known at compile time, hence fmt::runtime.
  auto kept = [](std::string_view format, std::initializer_list<int> numbers) {
    std::string out;
    for (int n : numbers) out += fmt::format(fmt::runtime(format), n) + "\n";
    return out;
  };
  EXPECT_NE(text.find(section("quillmar-support/DiagnosticLogs/Audio-Playback-Trace.log",
                              "<redacted-path>/.local/share/quillmar/DiagnosticLogs/Audio-Playback-Trace.log",
                              trace.size(),
                              kept("event=callback.snapshot stream_id=out callbacks=20 seq={}", {1, 2, 100, 200}),
                              246)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(section("ai-engine/voxcpm/logs/voxcpm.log",
                              "<redacted-path>/.local/share/quillmar/AIEngine/voxcpm/logs/voxcpm.log", worker.size(),
                              kept("event=model.download percent={}", {1, 2, 100, 200, 300}), 295)),
            std::string::npos)
      << text;
  fs::path bundle = bundle_at(f, kExportMillis);
  auto manifest = nlohmann::json::parse(read_file(bundle / "manifest.json"));
  // 246 snapshot lines and 295 progress lines make 541. The total covers the whole export, while
  // the blocks above carry the count of their own log.
  EXPECT_EQ(manifest["omitted_lines"], 541);
  EXPECT_NE(read_file(bundle / "summary.txt").find("\nomitted_lines: 541\n"), std::string::npos);
}

TEST(DiagnosticExportTest, EachExportKeepsTheThreeNewestOfEachKind) {
  ScopedHome home;
  Folders f = folders(home);
  // The part after the prefix is no number, so this file takes no part in the clean-up and has to
  // survive.
  write_file(f.logs / "quillmar-diagnostic-logs-latest.txt", "kept: no number");
  // "+500" is read as the number 500, which makes this the oldest export and the first to be
  // removed.
  write_file(f.logs / "quillmar-diagnostic-logs-+500.txt", "oldest");
  // With 500, 1000, 2000 and 3000 present, the first one goes; the export at 4000 then pushes out
  // 1000. Text files and bundles are counted apart, so three of each remain.
  for (std::int64_t ms : {1000, 2000, 3000, 4000}) {
    ASSERT_TRUE(export_diagnostic_logs_blocking(options_at(ms)).has_value());
  }
  EXPECT_EQ(names_in(f.logs),
            (std::set<std::string>{"quillmar-diagnostic-logs-latest.txt", "quillmar-diagnostic-logs-2000.txt",
                                   "quillmar-diagnostic-logs-3000.txt", "quillmar-diagnostic-logs-4000.txt",
                                   "quillmar-diagnostic-bundle-2000", "quillmar-diagnostic-bundle-3000",
                                   "quillmar-diagnostic-bundle-4000"}));
}

TEST(DiagnosticExportTest, UnreadableLogIsSkippedAndNamedInTheSummary) {
  ScopedHome home;
  Folders f = folders(home);
  write_file(f.logs / "app-events.log", "event=ok\n");
  fs::create_directories(f.logs);
  // A link at a log's name is not followed (its target could be any file of the user's),
  // whoever runs the test.
  fs::create_symlink("/proc/self/mem", f.logs / "mem.log");
  std::string expected_notes = "skipped_unreadable_log: quillmar-support/DiagnosticLogs/mem.log "
                               "(读取日志失败：不是程序自己的日志文件（是一个链接）)\n";
  // Root can read a file whatever its permissions are, so the locked log is set up for other users
  // only.
  if (::geteuid() != 0) {
    write_file(f.logs / "locked.log", "secret\n");
    fs::permissions(f.logs / "locked.log", fs::perms::none);
    // The new note goes in front because the notes follow the label order, and "locked" sorts
    // before "mem".
    expected_notes = "skipped_unreadable_log: quillmar-support/DiagnosticLogs/locked.log "
                     "(读取日志失败：没有访问权限。)\n" + expected_notes;
  }

  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // Skipped logs are not counted here and do not appear in the manifest; the summary is where they
  // are named.
  EXPECT_EQ(exported->fileCount, 1u);
  fs::path bundle = bundle_at(f, kExportMillis);
  EXPECT_EQ(manifest_labels(bundle), std::vector<std::string>{"quillmar-support/DiagnosticLogs/app-events.log"});
  std::string summary = read_file(bundle / "summary.txt");
  // The notes come after the last fixed line of the summary, so its usual lines keep their places.
  EXPECT_TRUE(summary.ends_with(fmt::format("dropped_async_logs: {}\n", async_log_dropped_total()) + expected_notes))
      << summary;
  EXPECT_NE(read_file(text_file_at(f, kExportMillis)).find("event=ok\n"), std::string::npos);

  // With nothing readable the text does not claim that no log exists.
  fs::remove(f.logs / "app-events.log");
  // One millisecond later gives new file names, so the first export is not overwritten.
  ASSERT_TRUE(export_diagnostic_logs_blocking(options_at(kExportMillis + 1)).has_value());
  // source_count counts the logs that were found, readable or not: the link, plus the locked file
  // when the user is not root. The text ends right after it, without the sentence that no log was
  // found.
  EXPECT_TRUE(read_file(text_file_at(f, kExportMillis + 1)).ends_with("source_count: " +
                                                                      std::string(::geteuid() != 0 ? "2" : "1") +
                                                                      "\n\n"));
}

TEST(DiagnosticExportTest, AttachmentIsTheTextFile) {
  ScopedHome home;
  Folders f = folders(home);
  write_file(f.logs / "app-events.log", "event=ok\n");
  auto attachment = diagnostic_log_attachment_bytes(options_at(kExportMillis));
  ASSERT_TRUE(attachment.has_value()) << attachment.error();
  EXPECT_EQ(attachment->file_name, "quillmar-diagnostic-logs-1700000000123.txt");
  std::string text = read_file(text_file_at(f, kExportMillis));
  // The attachment is compared with the file on disk, so building it also leaves a normal export
  // behind.
  EXPECT_EQ(std::string(attachment->bytes.begin(), attachment->bytes.end()), text);

  // No clock is passed on this way, so the test checks the folder of the result and not its file
  // name.
  auto through_handle = export_diagnostic_logs(app_runtime::AppHandle{});
  ASSERT_TRUE(through_handle.has_value()) << through_handle.error();
  EXPECT_EQ(fs::path(through_handle->path).parent_path(), f.logs);
}

TEST(DiagnosticExportTest, WithoutASupportRootNothingIsWritten) {
  ScopedHome home;
  // HOME alone is not enough, since XDG_DATA_HOME can still supply a support root.
  home.env().unset("HOME");
  home.env().unset("XDG_DATA_HOME");
  auto exported = export_diagnostic_logs_blocking(options_at(kExportMillis));
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error(), "HOME not set");
  // The failure must come before a folder is created, so that a failed export leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(folders(home).logs));
}

}  // namespace
}  // namespace quillmar::diagnostic_log_commands
