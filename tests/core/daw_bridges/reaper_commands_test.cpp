// Reaper's discovery, install and exchange, against a scoped home: a stand-in "reaper"
// process where one must run, the real companion under lua5.4 where one must answer, and
// answers planted by the test where the companion would never write them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/wav_writer.h"
#include "core/base/hash.h"
#include "core/base/user_text.h"
#include "core/daw_bridges/reaper_commands.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/process_utils.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/test_env.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
namespace rc = reaper_commands;
using json = nlohmann::json;
using testing::CompanionHostOptions;
using testing::ReaperCompanionHost;
using testing::ReaperStandIn;
using testing::ScopedHome;

// Only builds the path. The folder holds the request and answer files, the `.session` token and
// the remembered `resource_dir`.
fs::path exchange_folder(const ScopedHome& home) { return home.home() / ".quillmar" / "reaper_spot"; }

// Masking with 07777 drops the file type bits and keeps the permissions with setuid, setgid and
// sticky. A path that cannot be read gives 0, so a missing file fails each comparison with a real
// mode below.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Lists what a request left behind, whatever its id: bodies, ready markers, answers and their
// `.tmp` forms. The token and `resource_dir` do not match, so they may stay. The error code keeps
// a missing folder from throwing, so an empty list does not prove that the folder exists.
std::vector<std::string> exchange_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename();
    if (name.find(".req.") != std::string::npos || name.find(".res.") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Interleaved stereo, hence two samples per frame; the default 4800 frames at 48000 Hz last 0.1 s.
// A failed assertion leaves only this helper, not the test that called it.
void write_tone(const fs::path& path, std::size_t frames = 4800) {
  std::vector<float> samples(frames * 2, 0.25f);
  ASSERT_TRUE(audio_convert::write_wav(path, samples, 48000, 2));
}

// --- The start block ---

TEST(ReaperStartupBlock, UpsertTable) {
  const std::string block = "-- BEGIN Quillmar Reaper Spot\nNEW\n-- END Quillmar Reaper Spot\n";
  struct Case {
    std::string current;
    std::string expected;  // "!" + error when refused
  };
  // Text of blanks alone counts as empty and is replaced. Other text is kept and gets one blank
  // line before the block, whether or not it ended in a newline. A whole block is replaced where
  // it stands, while a begin marker without an end, or an end before its begin, is refused because
  // the extent of the block is unknown.
  const Case cases[] = {
      {"", block},
      {" \n\t\n", block},
      {"print('mine')\n", "print('mine')\n\n" + block},
      {"print('mine')", "print('mine')\n\n" + block},
      {"a\n-- BEGIN Quillmar Reaper Spot\nOLD\n-- END Quillmar Reaper Spot\nb\n",
       "a\n-- BEGIN Quillmar Reaper Spot\nNEW\n-- END Quillmar Reaper Spot\nb\n"},
      {"-- BEGIN Quillmar Reaper Spot\nOLD\n-- END Quillmar Reaper Spot", block},
      {"a\n-- BEGIN Quillmar Reaper Spot\nOLD\n", "!" + std::string(rc::STARTUP_INCOMPLETE)},
      {"-- END Quillmar Reaper Spot\n-- BEGIN Quillmar Reaper Spot\n", "!" + std::string(rc::STARTUP_INCOMPLETE)},
  };
  for (const auto& c : cases) {
    auto updated = rc::upsert_reaper_startup_block(c.current, block);
    // The "!" folds result and error into one string, so a single comparison also catches a
    // refusal where text was expected, and the reverse.
    const std::string got = updated ? *updated : "!" + updated.error();
    EXPECT_EQ(got, c.expected) << c.current;
  }
}

TEST(ReaperStartupBlock, PathLiteralReadsBackInLua) {
  const std::string path = "/home/a \"quoted\" \\back\\slash\ttab/été/Quillmar_ReaperSpot.lua";
  const std::string literal = rc::lua_string_literal(path);
  // Quotes, backslashes and the tab are escaped; the UTF-8 bytes of "été" pass through as they
  // are.
  EXPECT_EQ(literal, "\"/home/a \\\"quoted\\\" \\\\back\\\\slash\\ttab/été/Quillmar_ReaperSpot.lua\"");
  process_utils::Command lua("lua5.4");
  // The real interpreter reads the literal back. `io.write` adds no newline, so its output can be
  // compared with the path byte for byte.
  lua.arg("-e").arg("io.write(" + literal + ")");
  auto ran = process_utils::run_command(lua);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_text, path);

  const std::string block = rc::reaper_startup_block(path);
  const auto lines = testing::split_lines(block);
  // The size is asserted first because the fixed indexes below would otherwise read past the end.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], rc::STARTUP_BEGIN_MARKER);
  EXPECT_EQ(lines[1], "local quillmar_spot = " + literal);
  EXPECT_EQ(lines[4], "  reaper.ShowMessageBox(tostring(err), \"Quillmar Reaper Spot\", 0)");
  EXPECT_EQ(lines[6], rc::STARTUP_END_MARKER);
}

// --- Texts of the exchange ---

TEST(ReaperCompanionTexts, CanonicalFloat) {
  // The text never takes an exponent, a trailing ".0" or a minus sign on zero, yet keeps the
  // digits the double needs: 0.1 + 0.2 comes out with 17 decimals, not as "0.3".
  const std::pair<double, std::string> cases[] = {
      {-1.0, "-1"}, {12.0, "12"}, {12.5, "12.5"}, {0.0, "0"}, {-0.0, "0"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}, {2.0 / 3.0, "0.6666666666666666"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(rc::canonical_float(value), text) << value;
}

TEST(ReaperCompanionTexts, ResponseReading) {
  struct Case {
    std::string text;
    std::string verdict;  // "ok items=… rate=…" or "error"
  };
  const auto verdict = [](const std::string& text) {
    auto read = rc::read_companion_response(text);
    if (!read) return std::string("error");
    // An absent number shows as "-", which keeps it apart from a number that was read as 0.
    const auto count = [](const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "-"; };
    return std::string(read->ok ? "ok" : "err") + " items=" + count(read->inserted_items) +
           " rate=" + count(read->sample_rate);
  };
  // Counts are rounded, with halves going up (2.5 gives 3), a negative one is dropped, and one too
  // large is held at the 32-bit maximum, so 1e12 gives 4294967295. Both spellings of the item
  // count are read, but giving a key twice, or both spellings at once, is an error. `ok` must be
  // present and a boolean; unknown keys are ignored.
  const Case cases[] = {
      {R"({"ok":true,"insertedItems":1.6})", "ok items=2 rate=-"},
      {R"({"ok":true,"insertedItems":2.5})", "ok items=3 rate=-"},
      {R"({"ok":true,"insertedItems":-3})", "ok items=- rate=-"},
      {R"({"ok":true,"insertedItems":null,"sampleRate":48000.0})", "ok items=- rate=48000"},
      {R"({"ok":true,"inserted_items":4})", "ok items=4 rate=-"},
      {R"({"ok":true,"sampleRate":1e12})", "ok items=- rate=4294967295"},
      {R"({"ok":false,"unknown":{"x":1}})", "err items=- rate=-"},
      {R"({"ok":true,"ok":false})", "error"},
      {R"({"ok":true,"insertedItems":1,"inserted_items":1})", "error"},
      {R"({"ok":"yes"})", "error"},
      {R"({"insertedItems":1})", "error"},
      {R"({"ok":true,"error":5})", "error"},
      {R"({"ok":true,"endPosition":"1"})", "error"},
      {R"([true])", "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.text), c.verdict) << c.text;
}

// --- The exchange against the real companion ---

class ReaperExchange : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so a companion host or planted thread
  // has ended before the home goes away.
  ScopedHome home_;
  fs::path folder() const { return exchange_folder(home_); }
};

TEST_F(ReaperExchange, PingAnswersRateAndProjectFolder) {
  ReaperCompanionHost host(home_.home(), CompanionHostOptions{.sample_rate = 44100, .project_path = "/projects/Rain"});
  auto pong = rc::send_reaper_companion_request({"ping"}, 5);
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_TRUE(pong->ok);
  EXPECT_EQ(pong->sample_rate, 44100u);
  EXPECT_EQ(pong->audio_dir, "/projects/Rain");
  // A finished exchange leaves neither request nor answer behind; the folder and the token stay,
  // open to their owner only.
  EXPECT_TRUE(exchange_files(folder()).empty());
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / ".session"), 0600u);
}

TEST_F(ReaperExchange, SpotInsertsOnTheChosenTrack) {
  ReaperCompanionHost host(home_.home(), CompanionHostOptions{.tracks = 3, .selected = 1});
  const fs::path audio = home_.home() / "Door.wav";
  write_tone(audio);
  // Track -1 means the selected track, -2 a new one at the end, and 0 or more an index. With three
  // tracks and track 1 selected, -1 lands on 1; -2 then adds index 3, which makes four tracks. The
  // later rows also expect four, because all rows share one host.
  struct Case {
    std::int64_t track;
    double position;
    int expected_track;
    int expected_tracks;
  };
  // A position that is no number goes as absent: the edit cursor.
  const Case cases[] = {{-1, -1.0, 1, 3}, {-2, 4.25, 3, 4}, {0, 1.0 / 3.0, 0, 4}, {0, std::nan(""), 0, 4}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto answer = rc::send_reaper_companion_request({"spot", audio.native(), c.track, c.position, 0, "Door"}, 10);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->ok) << answer->error.value_or("");
    EXPECT_EQ(answer->inserted_items, 1u);
    const auto project = host.project();
    // The project keeps the items of earlier rows, so the count grows by one each turn and the
    // newest item is the last.
    ASSERT_EQ(project.items.size(), i + 1);
    const auto& item = project.items.back();
    EXPECT_EQ(item.track, c.expected_track) << c.track;
    EXPECT_EQ(project.tracks, c.expected_tracks);
    EXPECT_EQ(item.name, "Door");
    EXPECT_EQ(item.file, audio.native());
    // Both -1.0 and NaN fail this test. For them the item sits at the cursor, and only the
    // answer's own start and end are compared with it.
    if (c.position >= 0) {
      EXPECT_EQ(item.position, c.position);
    }
    EXPECT_EQ(answer->start_position, item.position);
    // Compared exactly, without a tolerance: the doubles must survive the trip through text in
    // both directions, 1.0 / 3.0 included.
    EXPECT_EQ(answer->end_position, item.position + item.length);
  }
}

TEST_F(ReaperExchange, PathsWithQuotesTabsAndBackslashesArriveWhole) {
  ReaperCompanionHost host(home_.home());
  // Each of these characters needs escaping somewhere on the way, in JSON or in Lua, and all of
  // them are legal in a Linux file name.
  const fs::path audio = home_.home() / "say \"hi\"\tand \\ back.wav";
  write_tone(audio);
  auto answer = rc::send_reaper_companion_request({"spot", audio.native(), -1, -1.0, 0, "a \"b\""}, 10);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->ok);
  ASSERT_EQ(host.project().items.size(), 1u);
  EXPECT_EQ(host.project().items[0].file, audio.native());

  // A refusal naming such a path is signed over the whole text and verifies.
  const fs::path missing = home_.home() / "gone \"x\"\t\\.wav";
  auto refused = rc::send_reaper_companion_request({"spot", missing.native(), -1, -1.0, 0, "x"}, 10);
  // The call itself succeeds: a refusal by the companion is a verified answer with `ok` false,
  // whereas an error is kept for an exchange that failed.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->error, "Reaper 找不到音频文件：" + missing.native());
}

TEST_F(ReaperExchange, CompanionRefusalPassesTheExchange) {
  // Without a selected track, the -1 sent below has nothing to point to.
  ReaperCompanionHost host(home_.home(), CompanionHostOptions{.selected = std::nullopt});
  const fs::path audio = home_.home() / "a.wav";
  write_tone(audio);
  auto answer = rc::send_reaper_companion_request({"spot", audio.native(), -1, -1.0, 0, "a"}, 10);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "Reaper 当前没有选中轨道。请先选择目标轨道，或从 Quillmar 指定 track index。");
}

TEST_F(ReaperExchange, LaterFilesAtReapersOwnEndsVerify) {
  ReaperCompanionHost host(home_.home());
  const fs::path audio = home_.home() / "a.wav";
  // 4801 frames at 48000 Hz last 0.10002083… s, a length with no short decimal form, so rounding
  // in the number text would show.
  write_tone(audio, 4801);
  double position = -1.0;
  for (int i = 0; i < 3; ++i) {
    auto answer = rc::send_reaper_companion_request({"spot", audio.native(), -1, position, 0, "a"}, 10);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->ok) << answer->error.value_or("") << " at " << position;
    ASSERT_TRUE(answer->end_position);
    // Each file starts where the last one ended, so a number that came from an answer goes out
    // again in the next request. If the two sides wrote it differently, the request would not
    // verify.
    position = *answer->end_position;
  }
  // The ends are REAPER's sums, not round numbers: more than 14 digits are needed.
  EXPECT_GT(rc::canonical_float(position).size(), 15u);
}

// Answers the next request with what `body` makes of its nonce and the folder's token.
class PlantedAnswer {
 public:
  // Runs on its own thread because the test thread is blocked inside the request. `bodies` is
  // called on that thread too, so whatever it captures must outlive this object.
  PlantedAnswer(fs::path folder, std::function<std::vector<std::string>(const std::string& nonce, const std::string& token)> bodies)
      : thread_([this, folder = std::move(folder), bodies = std::move(bodies)] {
          // A thousand rounds of 5 ms end the thread after roughly five seconds if no request
          // comes.
          for (int i = 0; i < 1000 && !stop_; ++i) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
              const std::string name = entry.path().filename();
              // Waits for the ready marker, not for the JSON, since the body is parsed at once: a
              // half-written one would throw on this thread and end the whole test program.
              if (!name.ends_with(".req.ready")) continue;
              // ".req.ready" has 10 characters, so "7-ab.req.ready" gives the id "7-ab", which the
              // request and answer files share.
              const std::string id = name.substr(0, name.size() - 10);
              const json request = json::parse(testing::read_file(folder / (id + ".req.json")));
              // The token is the first 64 characters; anything after them in the file must not
              // enter the signature.
              const std::string token = testing::read_file(folder / ".session").substr(0, 64);
              const auto texts = bodies(request.at("nonce").get<std::string>(), token);
              for (std::size_t t = 0; t < texts.size(); ++t) {
                testing::write_file(folder / (id + ".res.json"), texts[t]);
                // Several texts go to the same answer file one after the other. The pause gives
                // the waiting side time to see each of them before the next; after the last no
                // pause is needed.
                if (t + 1 < texts.size()) std::this_thread::sleep_for(std::chrono::milliseconds(150));
              }
              // One request is answered per object.
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // The join is required, as destroying a running `std::thread` ends the program. Setting the flag
  // first keeps the wait short when no request came.
  ~PlantedAnswer() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Must stay declared before `thread_`: members are initialised in this order, and the thread
  // reads the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The signature covers the nonce, `ok` and the error text, with the token as key. An empty error
// is left out of the JSON but is still signed as empty text.
std::string signed_answer(const std::string& nonce, const std::string& token, bool ok, const std::string& error) {
  json body = {{"ok", ok}, {"nonce", nonce}};
  if (!error.empty()) body["error"] = error;
  body["auth"] = local_ipc::sign_message(token, local_ipc::companion_response_canonical(nonce, ok, error));
  return body.dump();
}

TEST_F(ReaperExchange, PlantedAnswersAreRefused) {
  struct Case {
    std::string what;
    std::function<std::vector<std::string>(const std::string&, const std::string&)> bodies;
    std::string expected;
  };
  const std::string other_token(64, 'f');
  const Case cases[] = {
      {"another nonce",
       [](const std::string&, const std::string& token) {
         // Signed with the right token, so the nonce is the only thing wrong.
         return std::vector<std::string>{signed_answer("00000000-0000-4000-8000-000000000000", token, true, "")};
       },
       std::string(rc::NONCE_MISMATCH)},
      {"another token",
       [&](const std::string& nonce, const std::string&) {
         // The nonce is right here, and only the key differs.
         return std::vector<std::string>{signed_answer(nonce, other_token, true, "")};
       },
       std::string(rc::SIGNATURE_INVALID)},
      {"unsigned",
       [](const std::string&, const std::string&) {
         // Carries no nonce either, and is refused for that: the nonce is looked at before the
         // signature.
         return std::vector<std::string>{R"({"ok":false,"error":"Reaper Spot 请求签名无效。"})"};
       },
       std::string(rc::NONCE_MISMATCH)},
      {"ok flipped after signing",
       [](const std::string& nonce, const std::string& token) {
         // The signature was made for `ok` false, so turning it to true afterwards must break it.
         json body = json::parse(signed_answer(nonce, token, false, "x"));
         body["ok"] = true;
         return std::vector<std::string>{body.dump()};
       },
       std::string(rc::SIGNATURE_INVALID)},
      {"not JSON",
       [](const std::string&, const std::string&) { return std::vector<std::string>{"{ok"}; },
       "解析 Reaper 导入结果失败："},
  };
  for (const auto& c : cases) {
    // Started before the request and joined at the end of each round, so that no old thread can
    // answer the next case.
    PlantedAnswer planted(folder(), c.bodies);
    auto answer = rc::send_reaper_companion_request({"ping"}, 5);
    ASSERT_FALSE(answer) << c.what;
    // Only the start is compared, since the text for broken JSON ends in a colon with the details
    // after it.
    EXPECT_TRUE(answer.error().starts_with(c.expected)) << c.what << ": " << answer.error();
    EXPECT_TRUE(exchange_files(folder()).empty()) << c.what;
  }
}

TEST_F(ReaperExchange, AnEmptyAnswerIsWaitedOn) {
  PlantedAnswer planted(folder(), [](const std::string& nonce, const std::string& token) {
    // An empty or blank answer file counts as not written yet, so the wait goes on. The third text
    // is the same refusal that is rejected when unsigned; signed, it gets through as the
    // companion's answer.
    return std::vector<std::string>{"", " \n", signed_answer(nonce, token, false, "Reaper Spot 请求签名无效。")};
  });
  auto answer = rc::send_reaper_companion_request({"ping"}, 5);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "Reaper Spot 请求签名无效。");
}

TEST_F(ReaperExchange, TimeOutRemovesItsFiles) {
  // Nothing answers in this test. A ping and a spot that run out of time report different texts.
  auto ping = rc::send_reaper_companion_request({"ping"}, 1, std::chrono::milliseconds(30));
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error(), rc::PING_TIMED_OUT);
  auto spot = rc::send_reaper_companion_request({"spot", "/a.wav", -1, -1.0, 0, "a"}, 1);
  ASSERT_FALSE(spot);
  EXPECT_EQ(spot.error(), rc::SPOT_TIMED_OUT);
  EXPECT_TRUE(exchange_files(folder()).empty());
  // The clean-up takes the files of the request only; the token stays.
  EXPECT_TRUE(fs::exists(folder() / ".session"));
}

// The folder and the token are checked for every request: a folder others could write
// into (made 0777 here), or a token file of another user (made by chown where the test runs
// as root), is refused with the reason, and nothing reaches the companion.
TEST_F(ReaperExchange, AFolderOrTokenAnotherUserCouldHavePlacedIsRefused) {
  ReaperCompanionHost host(home_.home());
  // This first request makes the folder and the token and shows that the exchange works, so the
  // refusals below come from the changes alone.
  ASSERT_TRUE(rc::send_reaper_companion_request({"ping"}, 5));
  fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);
  auto open_folder = rc::send_reaper_companion_request({"ping"}, 5);
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), user_text::fill(local_ipc::EXCHANGE_FOLDER_OPEN, {folder().native(), "0777"}));
  EXPECT_TRUE(exchange_files(folder()).empty());
  // Back to 0700, otherwise the folder would be refused again before the owner of the token
  // mattered.
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
  // Leaves the test here and marks it as skipped; the checks on the folder have already run.
  if (::geteuid() != 0) GTEST_SKIP() << "a token file of another user needs root to make";
  const fs::path token = folder() / ".session";
  // A group of -1 leaves the group as it is, so only the owner changes.
  ASSERT_EQ(::chown(token.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  auto strangers = rc::send_reaper_companion_request({"ping"}, 5);
  ASSERT_FALSE(strangers);
  EXPECT_EQ(strangers.error(), user_text::fill(local_ipc::SESSION_TOKEN_OTHER_OWNER, {token.native(), "4242"}));
  EXPECT_TRUE(exchange_files(folder()).empty());
}

TEST_F(ReaperExchange, SweepsFilesADayOld) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);  // as the program makes it
  const auto now = fs::file_time_type::clock::now();
  // Old files are picked by the end of their name, so a bare ".req.json" with an empty id goes as
  // well.
  const std::string old_names[] = {"1-old.req.json", "1-old.req.ready", "1-old.res.json", "1-old.res.json.tmp",
                                   "1-old.req.json.tmp", ".req.json"};
  // The first has a matching name but is only five minutes old; the other two are old, but their
  // names do not match, "x.req.jso" by one letter.
  const std::string kept_names[] = {"2-young.req.json", "notes.txt", "x.req.jso"};
  for (const auto& name : old_names) {
    testing::write_file(folder() / name, "x");
    fs::last_write_time(folder() / name, now - std::chrono::hours(48));
  }
  for (const auto& name : kept_names) {
    testing::write_file(folder() / name, "x");
    fs::last_write_time(folder() / name, now - (name == "2-young.req.json" ? std::chrono::minutes(5) : std::chrono::hours(48)));
  }
  (void)rc::send_reaper_companion_request({"ping"}, 1);
  for (const auto& name : old_names) EXPECT_FALSE(fs::exists(folder() / name)) << name;
  for (const auto& name : kept_names) EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

TEST(ReaperExchangeHome, WithoutAHomeFolder) {
  testing::ScopedEnv env;
  // With neither variable set there is no home to build the folder from, so the request fails with
  // a reason and the default resource folder is empty.
  env.unset("HOME");
  env.unset("USERPROFILE");
  auto answer = rc::send_reaper_companion_request({"ping"}, 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "无法定位用户主目录，不能创建 Reaper 导入交换目录。");
  EXPECT_FALSE(rc::default_reaper_resource_dir());
}

// --- Discovery and install with a stand-in process ---

class ReaperProcessDiscovery : public ::testing::Test {
 protected:
  testing::ReaperProcessTurn turn_;
  ScopedHome home_;
  fs::path default_dir() const { return home_.home() / ".config" / "REAPER"; }
  fs::path portable() const { return home_.home() / "Apps" / "REAPER Portable"; }
};

// Follows one folder through its life: found from the running process, remembered in
// `resource_dir`, still used once the process has ended, and dropped when its `reaper.ini` is
// gone.
TEST_F(ReaperProcessDiscovery, PortableFolderFoundRememberedAndDropped) {
  EXPECT_EQ(rc::find_reaper_pid(), 0);
  // Nothing runs and nothing is remembered: the default folder, even without reaper.ini.
  EXPECT_EQ(rc::reaper_resource_dir().value_or(""), default_dir());
  {
    ReaperStandIn reaper(portable());
    EXPECT_EQ(rc::find_reaper_pid(), reaper.pid());
    EXPECT_EQ(rc::live_reaper_resource_dir(), portable());
    EXPECT_EQ(rc::reaper_resource_dir().value_or(""), portable());
    EXPECT_EQ(testing::read_file(exchange_folder(home_) / "resource_dir"), portable().native());
  }
  EXPECT_EQ(rc::find_reaper_pid(), 0);
  EXPECT_EQ(rc::reaper_resource_dir().value_or(""), portable());
  // A remembered folder counts only while it holds `reaper.ini`; without it the search moves on to
  // the default folder.
  fs::remove(portable() / "reaper.ini");
  testing::write_file(default_dir() / "reaper.ini", "");
  EXPECT_EQ(rc::reaper_resource_dir().value_or(""), default_dir());
}

TEST_F(ReaperProcessDiscovery, ExecutableFolderWithoutIniFallsToDefault) {
  // The process runs from a folder without `reaper.ini`. The live lookup then takes the default
  // folder, but only once that one has the file, unlike `reaper_resource_dir()`, which names it
  // regardless.
  ReaperStandIn reaper(home_.home() / "bin", false);
  EXPECT_EQ(rc::live_reaper_resource_dir(), std::nullopt);
  testing::write_file(default_dir() / "reaper.ini", "");
  EXPECT_EQ(rc::live_reaper_resource_dir(), default_dir());
}

TEST_F(ReaperProcessDiscovery, InstallWritesScriptAndBlock) {
  EXPECT_FALSE(rc::reaper_integration_installed());
  // The default folder has no `reaper.ini` yet, so the install refuses instead of creating a
  // folder tree that Reaper may not use.
  auto refused = rc::install_reaper_integration_blocking();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), rc::NO_RESOURCE_DIR);

  testing::write_file(default_dir() / "reaper.ini", "");
  fs::create_directories(default_dir() / "Scripts");
  // These modes differ from those the install gives its own files, which shows below that what
  // already exists keeps its mode.
  fs::permissions(default_dir() / "Scripts", fs::perms(0755), fs::perm_options::replace);
  testing::write_file(default_dir() / "Scripts" / "__startup.lua", "print('mine')\n");
  fs::permissions(default_dir() / "Scripts" / "__startup.lua", fs::perms(0640), fs::perm_options::replace);

  auto installed = rc::install_reaper_integration_blocking();
  ASSERT_TRUE(installed) << installed.error();
  const fs::path script = default_dir() / "Scripts" / "Quillmar" / "Quillmar_ReaperSpot.lua";
  const fs::path startup = default_dir() / "Scripts" / "__startup.lua";
  EXPECT_EQ(installed->message, "Reaper 集成已安装到 " + default_dir().native() + "。下次启动 Reaper 时会自动连接 Quillmar。");
  EXPECT_EQ(installed->script_path, script.native());
  EXPECT_EQ(installed->startup_path, startup.native());
  EXPECT_EQ(installed->resource_dir, default_dir().native());
  EXPECT_EQ(testing::read_file(script), testing::read_file(testing::reaper_companion_source()));
  // What the install creates for itself is open to the owner only: 0600 for the script, 0700 for
  // its folder.
  EXPECT_EQ(mode_of(script), 0600u);
  EXPECT_EQ(mode_of(script.parent_path()), 0700u);
  EXPECT_EQ(mode_of(default_dir() / "Scripts"), 0755u);
  EXPECT_EQ(mode_of(startup), 0640u);
  EXPECT_EQ(testing::read_file(startup), "print('mine')\n\n" + rc::reaper_startup_block(script));
  EXPECT_TRUE(rc::reaper_integration_installed());

  // Again, while Reaper runs: one block, replaced in place.
  ReaperStandIn reaper(home_.home() / "bin", false);
  // Text after the block tells replacing from appending: a block removed and added again at the
  // end would come after this line.
  testing::write_file(startup, testing::read_file(startup) + "print('after')\n");
  auto again = rc::install_reaper_integration_blocking();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->message, "Reaper 集成已安装到 " + default_dir().native() +
                                "。请重启 Reaper；也可在 Reaper 中运行一次 Quillmar_ReaperSpot.lua 后再导入。");
  EXPECT_EQ(testing::read_file(startup), "print('mine')\n\n" + rc::reaper_startup_block(script) + "print('after')\n");
}

TEST_F(ReaperProcessDiscovery, InstallLeavesAnIncompleteStartScriptAlone) {
  testing::write_file(default_dir() / "reaper.ini", "");
  // The begin marker has no end, so the user's line "mine" could be taken for part of the block;
  // the file must stay as it was, byte for byte.
  const std::string broken = "-- BEGIN Quillmar Reaper Spot\nmine\n";
  testing::write_file(default_dir() / "Scripts" / "__startup.lua", broken);
  auto installed = rc::install_reaper_integration_blocking();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), rc::STARTUP_INCOMPLETE);
  EXPECT_EQ(testing::read_file(default_dir() / "Scripts" / "__startup.lua"), broken);
}

TEST_F(ReaperProcessDiscovery, NewStartScriptGetsTheUsualMode) {
  testing::write_file(default_dir() / "reaper.ini", "");
  // The mode of a new file depends on the process mask: 0666 without 022 is 0644. The mask is
  // fixed for the one call and put back before the assertions, which could leave the test early.
  const mode_t mask = ::umask(022);
  auto installed = rc::install_reaper_integration_blocking();
  ::umask(mask);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(mode_of(default_dir() / "Scripts" / "__startup.lua"), 0644u);
}

TEST_F(ReaperProcessDiscovery, SessionDetection) {
  auto none = rc::detect_reaper_session();
  EXPECT_FALSE(none.running);
  EXPECT_EQ(none.source, "process");

  ReaperStandIn reaper(portable());
  // The process runs but no companion answers, so the session counts as running and not connected.
  auto silent = rc::detect_reaper_session();
  EXPECT_TRUE(silent.running);
  EXPECT_EQ(silent.pid, reaper.pid());
  EXPECT_FALSE(silent.companion_connected);
  EXPECT_EQ(silent.source, "process+file");
  // Detection remembers the folder of the running process too, not just the direct lookup.
  EXPECT_EQ(testing::read_file(exchange_folder(home_) / "resource_dir"), portable().native());

  // The blanks around the project path are there to show that `audio_dir` comes back trimmed.
  ReaperCompanionHost host(home_.home(), CompanionHostOptions{.sample_rate = 96000, .project_path = " /p/Media "});
  auto connected = rc::detect_reaper_session();
  EXPECT_TRUE(connected.companion_connected);
  EXPECT_EQ(connected.sample_rate, 96000u);
  EXPECT_EQ(connected.audio_dir, "/p/Media");
}

class ReaperProcessImport : public ::testing::Test {
 protected:
  testing::ReaperProcessTurn turn_;
  ScopedHome home_;
};

TEST_F(ReaperProcessImport, ImportsOneFile) {
  const fs::path audio = home_.home() / "Library" / "Rain.wav";
  fs::create_directories(audio.parent_path());
  write_tone(audio);
  // The audio file is valid, so the missing process is the only reason to refuse.
  auto not_running = rc::import_to_reaper_blocking(audio.native(), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error(), rc::NOT_RUNNING);

  ReaperStandIn reaper(home_.home() / "bin");
  ReaperCompanionHost host(home_.home(), CompanionHostOptions{.tracks = 2, .selected = 0});
  rc::ReaperImportOptionsDto options;
  // Track 0 is selected, so an item on track 1 proves that the option was used and not the
  // selection.
  options.track = 1;
  options.position_seconds = 2.5;
  auto imported = rc::import_to_reaper_blocking(audio.native(), options, std::nullopt, std::nullopt);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->ok);
  EXPECT_EQ(imported->imported_path, audio.native());  // a library file goes as it is
  EXPECT_EQ(imported->rendered_path, "");
  EXPECT_EQ(imported->track, 1);
  EXPECT_EQ(imported->position_seconds, 2.5);
  EXPECT_EQ(imported->inserted_items, 1u);
  EXPECT_EQ(imported->total_frames, 4800);
  EXPECT_EQ(imported->sample_rate, 48000u);
  EXPECT_EQ(imported->start_position, 2.5);
  const auto project = host.project();
  ASSERT_EQ(project.items.size(), 1u);
  EXPECT_EQ(project.items[0].track, 1);
  EXPECT_EQ(project.items[0].name, "Rain");
  EXPECT_EQ(imported->end_position, 2.5 + project.items[0].length);

  // The first file does not exist, while the second is written just below, so it can only be
  // refused for its format.
  const std::pair<std::string, std::string> refusals[] = {
      {(home_.home() / "nothing.wav").native(), "请选择一个有效音频文件。"},
      {(home_.home() / "notes.txt").native(), "当前文件格式暂不支持导入 Reaper。"}};
  testing::write_file(home_.home() / "notes.txt", "x");
  for (const auto& [path, text] : refusals) {
    auto refused = rc::import_to_reaper_blocking(path, {}, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text);
  }
}

// A process without a companion: the import gives up with its own text instead of a timed-out
// spot, and leaves no request in the folder for a companion started later.
TEST_F(ReaperProcessImport, CompanionNotAnsweringStopsBeforeTheSpot) {
  const fs::path audio = home_.home() / "Rain.wav";
  write_tone(audio);
  ReaperStandIn reaper(home_.home() / "bin");
  auto imported = rc::import_to_reaper_blocking(audio.native(), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), rc::NOT_CONNECTED);
  EXPECT_TRUE(exchange_files(exchange_folder(home_)).empty());
}

TEST(ReaperItemName, FirstThatApplies) {
  // The display name comes first, then the rendered file, then the source, then a fixed name.
  // Extensions are cut off, a name of blanks or dots counts as none, and characters such as ":"
  // and "?" become "_", so "Bad:Name?.wav" gives "Bad_Name_".
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"/a/Source.wav", "/t/Render.wav", "Shown Name.wav", "Shown Name"},
      {"/a/Source.wav", "/t/Render.wav", "  ", "Render"},
      {"/a/Source.wav", "", "", "Source"},
      {"", "", "", "Quillmar Audio"},
      {"/a/Bad:Name?.wav", "", "", "Bad_Name_"},
      {"", "", "...", "Quillmar Audio"},
  };
  for (const auto& [source, rendered, display, expected] : cases) {
    EXPECT_EQ(rc::reaper_item_name(source, rendered, display), expected) << source << "|" << rendered << "|" << display;
  }
}

}  // namespace
}  // namespace quillmar
