// The Resolve exchange against the real companion (the program's embedded copy) under
// Debian's /usr/bin/python3 with the fake DaVinciResolveScript module, and against answers
// planted by the test where the companion would never write them.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/uuid.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::resolve_exchange_test {
namespace {

namespace fs = std::filesystem;
namespace nc = nle_commands;
using json = nlohmann::json;
using testing::ScopedHome;

// An upper limit for slow machines: a test goes on as soon as the answer is there, so only a
// failing one waits this long.
constexpr std::chrono::milliseconds kExchangeWait{20'000};

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, which matches none of the modes the tests expect.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Matches inside the name, so temporary files such as ".b.res.json.77.tmp" count as leftovers too.
// With the error code a folder that does not exist yet gives an empty list instead of an
// exception, which PlantedAnswer relies on when it polls before the first request.
std::vector<std::string> exchange_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename();
    if (name.find(".req.") != std::string::npos || name.find(".res.") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Whether some process holds the exclusive lock on the file.
bool lock_held(const fs::path& path) {
  // Without O_CREAT the probe cannot create the lock file itself; a file that is not there means
  // not held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The probe tries to take the lock without blocking. If that works nobody held it, and closing
  // the descriptor gives it back.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The start frame fits the start timecode at the default rate: 3600 s × 25 = 90000. The playhead
// stands 10 s after the start, which the spot tests count on.
json timeline(int audio_tracks, std::string rate = "25") {
  return {{"name", "Cut 3"},
          {"frame_rate", std::move(rate)},
          {"start_timecode", "01:00:00:00"},
          {"start_frame", 90000},
          {"current_timecode", "01:00:10:00"},
          {"audio_tracks", audio_tracks}};
}

json resolve_state(std::string page, json timeline_state) {
  json project = {{"name", "Reel One"}, {"timeline", std::move(timeline_state)}};
  return {{"page", std::move(page)}, {"project", std::move(project)}};
}

// The companion as the program writes it out, serving the exchange folder of the
// process's home over the fake Resolve kept in `state`.
class ResolveCompanion {
 public:
  ResolveCompanion(const fs::path& home, const fs::path& folder, const json& state) : state_(home / "resolve.json") {
    // The state has to exist before the process starts, because the fake reads it from the path
    // given in the environment.
    write_state(state);
    const fs::path script = home / "companion" / std::string(nc::RESOLVE_COMPANION_SCRIPT_NAME);
    testing::write_file(script, std::string(nc::resolve_companion_script_text()));
    process_utils::Command command("/usr/bin/python3");
    // -B keeps Python from writing bytecode next to the fake module in its own folder.
    command.arg("-B").arg(script.native());
    command.env("PYTHONPATH", QUILLMAR_RESOLVE_FAKE_DIR);
    command.env("QUILLMAR_FAKE_RESOLVE_STATE", state_.native());
    auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
    if (started) child_.emplace(std::move(*started));
    // Serving once it holds the lock.
    for (int i = 0; i < 1000 && child_ && !lock_held(folder / ".companion.lock"); ++i) {
      // 1000 rounds of 10 ms give the companion about 10 s to take the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the loop, which also ends when the time is up or when the spawn
    // failed; both leave running_ false.
    running_ = child_ && lock_held(folder / ".companion.lock");
  }
  // Killing ends the companion and with it the lock, and waiting reaps the child. In the tests the
  // companion is a local, so it is gone before the fixture's home is.
  ~ResolveCompanion() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  // The destructor kills the child, so a second owner of the same process must not exist.
  ResolveCompanion(const ResolveCompanion&) = delete;
  ResolveCompanion& operator=(const ResolveCompanion&) = delete;

  bool running() const { return running_; }
  // Whole or not at all: the companion reads it on every pass.
  void write_state(const json& state) const {
    // The rename replaces the old file in one step. A fresh state also drops the "calls" recorded
    // so far, since they live in the same file.
    testing::write_file(fs::path(state_.native() + ".new"), state.dump());
    fs::rename(state_.native() + ".new", state_);
  }
  json state() const { return json::parse(testing::read_file(state_)); }
  // Gives the argument lists of the calls with this name, in the order recorded. An empty result
  // means the call was never made, and that is how the tests prove that something did not happen.
  std::vector<json> calls(std::string_view name) const {
    std::vector<json> found;
    for (const auto& call : state().value("calls", json::array())) {
      if (call["call"] == name) found.push_back(call["args"]);
    }
    return found;
  }

 private:
  fs::path state_;
  std::optional<process_utils::ChildProcess> child_;
  bool running_ = false;
};

class ResolveExchange : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.home() / ".quillmar" / "resolve_spot"; }
  // Writes the file on every call. Four bytes will do, because the fake does not decode audio;
  // what counts is that the path exists.
  fs::path wav(const std::string& name = "hit.wav") const {
    const fs::path path = home_.home() / "sounds" / name;
    testing::write_file(path, "RIFF");
    return path;
  }
  std::unique_ptr<ResolveCompanion> start(const json& state) {
    // As the program makes it: closed to everyone else.
    fs::create_directories(folder());
    // create_directories leaves the mode to the umask. Both sides refuse a folder that others can
    // write to, so the mode is set to exactly 0700 before the companion starts.
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    auto companion = std::make_unique<ResolveCompanion>(home_.home(), folder(), state);
    // ASSERT_ macros work only in functions that return void, so a companion that failed to start
    // is recorded here and the test goes on.
    EXPECT_TRUE(companion->running());
    return companion;
  }
  // 48000 frames at 48000 Hz are one second of sound. That is why a successful spot moves the
  // playhead from 01:00:10:00 to 01:00:11:00.
  nc::ResolveCompanionRequest spot(const fs::path& file, std::uint64_t track) const {
    return {"spot", file.native(), 48000, 48000, track};
  }

  ScopedHome home_;
};

TEST_F(ResolveExchange, PingReportsTheSession) {
  json state = resolve_state("edit", timeline(2));
  // Breadth-first: the clip of a second-level bin comes before one of a third-level bin.
  state["project"]["media_pool"] = {
      {"clips", {{{"Clip Name", "Title"}}}},
      {"subfolders",
       {{{"clips", json::array()}, {"subfolders", {{{"clips", {{{"File Path", "/deep/a1/a1.wav"}}}}}}}},
        {{"clips", {{{"File Path", ""}}, {{"File Path", "/media/reel/b.wav"}}}}}}}};
  auto companion = start(state);
  auto pong = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_TRUE(pong->ok);
  EXPECT_EQ(pong->project_name, "Reel One");
  EXPECT_EQ(pong->timeline_name, "Cut 3");
  EXPECT_EQ(pong->page, "edit");
  // The root's clip has no "File Path", the second-level bin's first clip has an empty one, and
  // the next gives /media/reel/b.wav, whose folder is reported. A depth-first walk would have met
  // /deep/a1/a1.wav first.
  EXPECT_EQ(pong->media_folder, "/media/reel");
  EXPECT_EQ(pong->audio_track_count, 2u);
  // A finished exchange leaves neither the request, its ready marker nor the answer behind.
  EXPECT_EQ(exchange_files(folder()), std::vector<std::string>{});
  EXPECT_EQ(mode_of(folder()), 0700u);
  // The token signs requests and answers, so its file must be readable by the owner alone.
  EXPECT_EQ(mode_of(folder() / ".session"), 0600u);
}

TEST_F(ResolveExchange, EditSpotAddsTracksAndAppendsAtTheRecordFrame) {
  auto companion = start(resolve_state("edit", timeline(1)));
  const fs::path file = wav();
  auto answer = nc::send_resolve_request(spot(file, 3), kExchangeWait);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->ok) << answer->error.value_or("");
  EXPECT_EQ(answer->message, "已导入 DaVinci Resolve Edit 时间线 A3。");
  EXPECT_EQ(answer->audio_track_count, 3u);
  // The timeline has one audio track and the spot asks for A3, so two tracks are added, one call
  // each.
  EXPECT_EQ(companion->calls("AddTrack"), (std::vector<json>{json::array({"audio", "stereo"}), json::array({"audio", "stereo"})}));
  // Each recorded call is a list of arguments. The single argument of ImportMedia is itself a list
  // of paths, hence the doubled array; AppendToTimeline below is nested the same way with its
  // clips.
  EXPECT_EQ(companion->calls("ImportMedia"), std::vector<json>{json::array({json::array({file.native()})})});
  // 90000 (the timeline's first frame) + 10 s at 25 fps from its start.
  const json clip = {{"mediaType", 2}, {"trackIndex", 3}, {"recordFrame", 90250}, {"media", file.native()}};
  EXPECT_EQ(companion->calls("AppendToTimeline"), std::vector<json>{json::array({json::array({clip})})});
  // The playhead moves on by the length of the sound: 48000 / 48000 = 1 s.
  EXPECT_EQ(companion->calls("SetCurrentTimecode"), std::vector<json>{json::array({"01:00:11:00"})});
}

TEST_F(ResolveExchange, FairlightSpotIgnoresTheTrack) {
  // One track only, although the request below names track 3. On the Fairlight page the sound goes
  // to the track selected there, so nothing is added and the count stays 1.
  auto companion = start(resolve_state("fairlight", timeline(1)));
  const fs::path file = wav();
  auto answer = nc::send_resolve_request(spot(file, 3), kExchangeWait);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->ok) << answer->error.value_or("");
  EXPECT_EQ(answer->message, "已导入 DaVinci Resolve 时间线。");
  EXPECT_EQ(companion->calls("AddTrack"), std::vector<json>{});
  // The arguments after the path are the start offset and the length, both in samples.
  EXPECT_EQ(companion->calls("InsertAudioToCurrentTrackAtPlayhead"),
            std::vector<json>{json::array({file.native(), 0, 48000})});
  EXPECT_EQ(companion->calls("SetCurrentTimecode"), std::vector<json>{json::array({"01:00:11:00"})});
  EXPECT_EQ(answer->audio_track_count, 1u);
}

// A request the program's typed record cannot express, signed as the companion expects.
Result<std::string> send_raw(const fs::path& folder, json request) {
  // The same token the program signs with, so a refusal comes from what the request says and not
  // from its signature.
  auto token = local_ipc::app_owned_session_token(folder);
  if (!token) return err(token.error());
  // Fresh for every request, as the program makes it: the companion refuses a nonce twice.
  const std::string nonce = uuid::random_v4();
  // Gives the text that is signed for a field: nothing for null, a string without its JSON quotes,
  // a number as its digits. So "abc" signs as abc and 48000 as 48000. Any other text than the one
  // the companion derives would break the signature.
  const auto number_text = [&](const char* key) {
    const json& v = request[key];
    return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : v.dump();
  };
  // Built from the fields before the nonce and the signature are added to the request. The order
  // of the fields is part of the signed text.
  const std::string canonical = local_ipc::companion_request_canonical(
      request["type"].get<std::string>(), nonce,
      {{"file", request["file"].get<std::string>()},
       {"total_frames", number_text("total_frames")},
       {"sample_rate", number_text("sample_rate")},
       {"track_index", number_text("track_index")}});
  request["nonce"] = nonce;
  request["auth"] = local_ipc::sign_message(*token, canonical);
  // The JSON goes first and the marker second, because the marker announces a request that is
  // ready to be read. The other way round the companion could look for a file that is not there
  // yet.
  if (auto w = local_ipc::write_private_atomic(folder / "raw.req.json", request.dump()); !w) return err(w.error());
  if (auto w = local_ipc::write_private_atomic(folder / "raw.req.ready", "ready"); !w) return err(w.error());
  for (int i = 0; i < 2000; ++i) {
    // A missing answer reads as empty text and is waited on, for 2000 rounds of 10 ms, about 20 s.
    const std::string text = testing::read_file(folder / "raw.res.json");
    if (!text.empty()) {
      // The name "raw" is used for every request, so an answer left here would be taken for that
      // of the next one.
      fs::remove(folder / "raw.res.json");
      auto response = nc::read_resolve_response(text);
      if (!response) return err(response.error());
      if (auto verified = nc::verify_resolve_response(*token, nonce, text, *response); !verified) {
        return err(verified.error());
      }
      // The companion's refusal is the value of the result, empty if there was none. The result's
      // own error is kept for an exchange that failed.
      return response->error.value_or("");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err(std::string("no answer"));
}

TEST_F(ResolveExchange, CompanionRefusals) {
  // One case is one state of the fake and the exact text the user gets for it.
  struct Case {
    std::string label;
    json state;
    bool file_exists;
    std::string error;
  };
  json no_timeline = resolve_state("edit", timeline(1));
  no_timeline["project"]["timeline"] = nullptr;
  json add_fails = resolve_state("edit", timeline(1));
  // "results" sets what the fake returns for the call of that name. Here the timeline has one
  // track, A3 is asked for, and adding a track fails.
  add_fails["results"] = {{"AddTrack", false}};
  json import_fails = resolve_state("edit", timeline(1));
  import_fails["results"] = {{"ImportMedia", json::array()}};
  // With three tracks A3 is there already, so no track is added and the failure comes from the
  // append itself.
  json append_fails = resolve_state("edit", timeline(3));
  append_fails["results"] = {{"AppendToTimeline", false}};
  json insert_fails = resolve_state("fairlight", timeline(1));
  insert_fails["results"] = {{"InsertAudioToCurrentTrackAtPlayhead", false}};
  const Case cases[] = {
      {"Color page", resolve_state("color", timeline(1)), true, "请先切换到 Resolve Fairlight 或 Edit 页面。"},
      {"missing file", resolve_state("edit", timeline(1)), false, "Resolve 找不到待导入的 WAV 文件。"},
      {"no timeline", no_timeline, true, "Resolve 当前没有打开工程或时间线。"},
      {"no track added", add_fails, true, "Resolve Edit 页面没有可用的 A3 音频轨，且自动创建失败。"},
      {"nothing imported", import_fails, true, "Resolve 未能将 WAV 导入 Media Pool。请检查文件权限。"},
      {"not appended", append_fails, true, "Resolve Edit 页面未能写入 A3 音频轨。请确认时间线可编辑。"},
      {"not inserted", insert_fails, true, "Resolve 未插入音频。请确认 Fairlight 当前选中了可写音轨。"},
  };
  auto companion = start(resolve_state("edit", timeline(1)));
  const fs::path file = wav();
  for (const auto& c : cases) {
    // One companion serves all cases; it reads the state anew on every pass, so replacing the file
    // is enough to switch.
    companion->write_state(c.state);
    auto answer = nc::send_resolve_request(spot(c.file_exists ? file : home_.home() / "gone.wav", 3), kExchangeWait);
    // A refusal is still a complete, signed answer: the exchange succeeds and only `ok` is false.
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    EXPECT_FALSE(answer->ok) << c.label;
    EXPECT_EQ(answer->error, c.error) << c.label;
  }
  // The last case left the Fairlight page with a failing insert. A good state makes sure that the
  // refusals below come from the requests.
  companion->write_state(resolve_state("edit", timeline(1)));
  // The typed request holds its length as an integer, so a text such as "abc" can be sent only
  // this way.
  auto refused = send_raw(folder(), {{"type", "spot"}, {"file", file.native()}, {"total_frames", "abc"},
                                     {"sample_rate", 48000}, {"track_index", nullptr}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, "Quillmar 导入请求缺少有效音频长度。");
  // The signature is valid, so the answer is about the unknown type.
  auto unknown = send_raw(folder(), {{"type", "render"}, {"file", ""}, {"total_frames", nullptr},
                                     {"sample_rate", nullptr}, {"track_index", nullptr}});
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, "未知 Quillmar Resolve 请求。");
}

// A spot request as the program writes it, signed with `token` and planted in the folder
// behind the program's back; true once the companion has taken it away.
bool plant_signed_spot(const fs::path& folder, const fs::path& file, const std::string& token) {
  const std::string nonce = uuid::random_v4();
  json request = {{"type", "spot"}, {"file", file.native()}, {"total_frames", 48000}, {"sample_rate", 48000},
                  {"track_index", 1}, {"nonce", nonce}};
  // The JSON carries numbers, while the signed text carries their digits; both must say the same.
  request["auth"] = local_ipc::sign_message(
      token, local_ipc::companion_request_canonical(
                 "spot", nonce, {{"file", file.native()}, {"total_frames", "48000"}, {"sample_rate", "48000"}, {"track_index", "1"}}));
  // JSON before marker, as in send_raw.
  if (!local_ipc::write_private_atomic(folder / "planted.req.json", request.dump())) return false;
  if (!local_ipc::write_private_atomic(folder / "planted.req.ready", "ready")) return false;
  // Waiting for the marker to go is what gives the checks after it their meaning: the companion
  // has seen the request, so a missing answer is a refusal and not a delay.
  return testing::wait_until([&] { return !fs::exists(folder / "planted.req.ready"); });
}

// Another user who can write into the exchange folder (made 0777 here) may have put a token
// of their own in it (a token file of another uid, made by chown where the test runs as
// root): the program refuses to exchange there and says why, and the companion carries out
// no request it finds there, not even one signed with the token it finds, and answers none.
TEST_F(ResolveExchange, AFolderOrTokenAnotherUserCouldHavePlacedIsRefusedByBothSides) {
  auto companion = start(resolve_state("edit", timeline(1)));
  const fs::path file = wav();
  // A first ping shows that the exchange works under the proper modes, and it leaves the token
  // file the rest of the test needs.
  auto trusted = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_TRUE(trusted) << trusted.error();
  const fs::path token_file = folder() / ".session";
  // The file may end in a newline that is not part of the token; signing with it would give
  // another signature.
  const std::string program_token(text::trim_unicode_white_space(testing::read_file(token_file)));

  // The folder open to everyone: the program's own token could have been swapped meanwhile.
  fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);
  auto open_folder = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_FALSE(open_folder);
  // The message names the folder and its mode in four octal digits.
  EXPECT_EQ(open_folder.error(), user_text::fill(local_ipc::EXCHANGE_FOLDER_OPEN, {folder().native(), "0777"}));
  // Signed with the genuine token, so the folder's mode is the only ground for ignoring the
  // request.
  ASSERT_TRUE(plant_signed_spot(folder(), file, program_token));
  EXPECT_FALSE(fs::exists(folder() / "planted.res.json"));
  EXPECT_EQ(companion->calls("ImportMedia"), std::vector<json>{});
  // Closed again, so that the refusals below can come only from the token's owner.
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);

  // Giving a file to another uid needs root. The half about the open folder has been checked by
  // then, also for an ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "a token file of another user needs root to make";
  // Another user's token in the program's place.
  const std::string strangers_token(64, 'c');
  ASSERT_TRUE(local_ipc::write_private_atomic(token_file, strangers_token + "\n"));
  // The file is written first and given away afterwards. A group of -1 leaves the group as it is.
  ASSERT_EQ(::chown(token_file.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  auto strangers = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_FALSE(strangers);
  EXPECT_EQ(strangers.error(), user_text::fill(local_ipc::SESSION_TOKEN_OTHER_OWNER, {token_file.native(), "4242"}));
  // The signature matches the token now in the file, so only the file's owner can make the
  // companion ignore the request.
  ASSERT_TRUE(plant_signed_spot(folder(), file, strangers_token));
  EXPECT_FALSE(fs::exists(folder() / "planted.res.json"));
  EXPECT_EQ(companion->calls("ImportMedia"), std::vector<json>{});
}

TEST_F(ResolveExchange, AnswersTheProgramRefuses) {
  json raising = resolve_state("edit", timeline(1));
  // "raise" lists the calls on which the fake throws instead of returning.
  raising["raise"] = {"ImportMedia"};
  auto companion = start(raising);
  // An exception's answer carries no nonce.
  auto unsigned_answer = nc::send_resolve_request(spot(wav(), 1), kExchangeWait);
  // The companion did answer, but the program cannot tie an answer without a nonce to its request,
  // so it reports the mismatch and not the companion's error.
  ASSERT_FALSE(unsigned_answer);
  EXPECT_EQ(unsigned_answer.error(), nc::RESOLVE_NONCE_MISMATCH);

  // The companion reads ".session" for every request: another token signs another way.
  ASSERT_TRUE(local_ipc::write_private_atomic(folder() / ".session", std::string(64, 'a') + "\n"));
  auto other_token = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_FALSE(other_token);
  // The nonce is looked at before the signature, as the case above shows, so this answer did name
  // the right request and failed on the signature alone.
  EXPECT_EQ(other_token.error(), nc::RESOLVE_SIGNATURE_INVALID);
}

TEST_F(ResolveExchange, OkFalseStillCountsAsConnected) {
  json no_project = resolve_state("edit", timeline(1));
  // With no project open the companion answers `ok` false, yet the answer itself proves that
  // Resolve and the companion are there.
  no_project["project"] = nullptr;
  auto companion = start(no_project);
  const auto session = nc::detect_resolve_session();
  EXPECT_TRUE(session.running);
  EXPECT_TRUE(session.companion_connected);
  EXPECT_EQ(session.project_name, "");
  EXPECT_EQ(session.timeline_name, "");
  EXPECT_EQ(session.page, "edit");
  // An unknown count is absent, not 0, which would say that the timeline has no audio track.
  EXPECT_EQ(session.audio_track_count, std::nullopt);
  EXPECT_EQ(session.source, "file-companion");
}

// The companion processes running the script at `script` (the test's own children's
// children, found by their command line).
std::vector<pid_t> processes_running(const fs::path& script) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only folders named by digits alone are processes; "self" and the other entries of /proc are
    // passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = testing::read_file(entry.path() / "cmdline");
    // The arguments are separated by NULs, which std::string searches like any other character,
    // and the script's path is one whole argument. It lies in this test's own home, so companions
    // started elsewhere do not match. A process that ended meanwhile reads as empty and is
    // skipped.
    if (cmdline.find(script.native()) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST_F(ResolveExchange, DetectionStartsTheCompanionFromTheRuntime) {
  // A ready runtime over the system's Python with the fake module as Resolve's.
  const fs::path runtime = home_.home() / ".local/share/quillmar/ResolveRuntime/3.11.9";
  fs::create_directories(runtime / "runtime/bin");
  fs::create_symlink("/usr/bin/python3", runtime / "runtime/bin/python3");
  fs::create_directory_symlink("/usr", runtime / "runtime/python");
  fs::create_directories(runtime / "resolve_api");
  // The test does not start this companion and cannot hand it a PYTHONPATH, so the fake module is
  // put where the runtime keeps Resolve's.
  fs::copy_file(fs::path(QUILLMAR_RESOLVE_FAKE_DIR) / "DaVinciResolveScript.py",
                runtime / "resolve_api/DaVinciResolveScript.py");
  testing::write_file(home_.home() / "fusionscript.so", "");
  home_.env().set("XDG_DATA_HOME", (home_.home() / ".local/share").native());
  home_.env().set("RESOLVE_SCRIPT_LIB", (home_.home() / "fusionscript.so").native());
  // With this variable set, the system's Python could be chosen instead of the runtime.
  home_.env().unset("RESOLVE_SCRIPT_API");
  const fs::path state = home_.home() / "resolve.json";
  testing::write_file(state, resolve_state("fairlight", timeline(4)).dump());
  // Set in the test's own environment, from which the companion started by the program inherits
  // it.
  home_.env().set("QUILLMAR_FAKE_RESOLVE_STATE", state.native());

  // A companion just started may miss its first 2-second ping.
  nc::NleSessionDto session;
  // Stops at the first connected answer and gives up after ten attempts.
  for (int attempt = 0; attempt < 10 && !session.companion_connected; ++attempt) session = nc::detect_resolve_session();
  const fs::path copy = runtime / std::string(nc::RESOLVE_COMPANION_SCRIPT_NAME);
  const auto companions = processes_running(copy);
  // Nothing else would end this companion, since the test holds no child object for it. It is
  // killed before the checks and before the home is removed.
  for (const pid_t pid : companions) ::kill(pid, SIGKILL);
  // However many attempts it took, the lock must have kept the program from running a second
  // companion.
  EXPECT_EQ(companions.size(), 1u);
  EXPECT_TRUE(session.running);
  EXPECT_TRUE(session.companion_connected);
  EXPECT_EQ(session.project_name, "Reel One");
  EXPECT_EQ(session.page, "fairlight");
  EXPECT_EQ(session.audio_track_count, 4u);
  EXPECT_EQ(testing::read_file(copy), nc::resolve_companion_script_text());
}

TEST_F(ResolveExchange, HomeUnsetUsesUserProfile) {
  testing::TempDir profile;
  home_.env().unset("HOME");
  home_.env().set("USERPROFILE", profile.path().native());
  const fs::path profile_folder = profile.path() / ".quillmar" / "resolve_spot";
  fs::create_directories(profile_folder);
  fs::permissions(profile_folder, fs::perms::owner_all, fs::perm_options::replace);  // as the program makes it
  // Built directly, because start() would use the folder under the fixture's home and not the one
  // under the profile.
  ResolveCompanion companion(profile.path(), profile_folder, resolve_state("edit", timeline(1)));
  ASSERT_TRUE(companion.running());
  auto pong = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_TRUE(pong->ok);
  EXPECT_TRUE(fs::is_regular_file(profile_folder / ".session"));
  // The fixture's home is still there but no longer named by HOME, so nothing may be created in
  // it.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ResolveExchange, NoHomeWritesNothing) {
  home_.env().unset("HOME");
  home_.env().unset("USERPROFILE");
  auto pong = nc::send_resolve_request({"ping"}, kExchangeWait);
  ASSERT_FALSE(pong);
  // Having no home is an error of its own and is not reported as a time-out.
  EXPECT_EQ(pong.error(), nc::RESOLVE_NO_HOME);
}

// --- Answers planted by the test ---

// Answers the first request that appears, once, with what `answer` makes of its nonce
// and the folder's token; `blank_first` writes a blank answer before it.
class PlantedAnswer {
 public:
  // The thread works on its own moved-in copies, not on members. It must be started before the
  // request is sent, because sending blocks until an answer is there.
  PlantedAnswer(fs::path folder, std::function<std::string(const std::string& nonce, const std::string& token)> answer,
                bool blank_first = false)
      : thread_([folder = std::move(folder), answer = std::move(answer), blank_first] {
          // 2000 rounds of 5 ms, so the thread ends after about 10 s even if no request comes, and
          // the join in the destructor returns.
          for (int i = 0; i < 2000; ++i) {
            for (const auto& name : exchange_files(folder)) {
              // Acting on the marker alone means that the JSON file is already whole.
              if (!name.ends_with(".req.ready")) continue;
              // "x.req.ready" gives "x", the stem shared by the request, the marker and the
              // answer.
              const std::string id = name.substr(0, name.size() - std::string_view(".req.ready").size());
              const json request = json::parse(testing::read_file(folder / (id + ".req.json")));
              const std::string token = text_trimmed(testing::read_file(folder / ".session"));
              const fs::path response = folder / (id + ".res.json");
              if (blank_first) {
                testing::write_file(response, " \n\t");
                // Long enough for the waiting program to come across the blank file before the
                // real answer replaces it.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
              }
              (void)local_ipc::write_private_atomic(response, answer(request["nonce"].get<std::string>(), token));
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // Joining here means that the thread has finished writing once the object's scope is left.
  ~PlantedAnswer() { thread_.join(); }

 private:
  // Trims the end only. The cast matters because std::isspace is undefined for negative char
  // values.
  static std::string text_trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }
  std::thread thread_;
};

// `ok` is what the answer says and `signed_ok` what its signature covers. When they differ, the
// answer looks like one changed after it was signed.
std::string signed_answer(const std::string& nonce, const std::string& token, bool ok, bool signed_ok) {
  json answer = {{"ok", ok}, {"page", "edit"}, {"nonce", nonce}};
  answer["auth"] = local_ipc::sign_message(token, local_ipc::companion_response_canonical(nonce, signed_ok, std::nullopt));
  return answer.dump() + "\n";
}

TEST_F(ResolveExchange, PlantedAnswers) {
  struct Case {
    std::string label;
    std::function<std::string(const std::string&, const std::string&)> answer;
    std::string outcome;  // "ok" or the error
  };
  // "another nonce" is signed correctly for "other", so only the comparison of nonces can refuse
  // it. "count below 0" has no nonce at all and still fails as unreadable: reading comes before
  // verifying. A nonce of the wrong type has a different prefix in its message from the other
  // reading errors.
  const Case cases[] = {
      {"signed", [](auto& n, auto& t) { return signed_answer(n, t, true, true); }, "ok"},
      {"another nonce", [](auto&, auto& t) { return signed_answer("other", t, true, true); },
       std::string(nc::RESOLVE_NONCE_MISMATCH)},
      {"signed for ok true, says false", [](auto& n, auto& t) { return signed_answer(n, t, false, true); },
       std::string(nc::RESOLVE_SIGNATURE_INVALID)},
      {"no ok", [](auto& n, auto&) { return json{{"nonce", n}}.dump(); },
       "解析 Resolve 导入结果失败：missing field `ok`"},
      {"count below 0", [](auto&, auto&) { return std::string(R"({"ok":true,"audio_track_count":-1})"); },
       "解析 Resolve 导入结果失败：invalid value: integer `-1`, expected u64 for `audio_track_count`"},
      {"nonce of the wrong type", [](auto&, auto&) { return std::string(R"({"ok":true,"nonce":5})"); },
       "解析 Resolve 导入鉴权失败：invalid type: integer `5`, expected a string for `nonce`"},
  };
  for (const auto& c : cases) {
    // The optional lets the answer outlive the inner block, whose end joins the planting thread
    // before the folder is checked.
    std::optional<Result<nc::ResolveCompanionResponse>> answer;
    {
      PlantedAnswer planted(folder(), c.answer);
      answer = nc::send_resolve_request({"ping"}, kExchangeWait);
    }
    // `*answer` is the Result inside the optional, so the condition asks whether the exchange
    // succeeded.
    EXPECT_EQ(*answer ? std::string("ok") : answer->error(), c.outcome) << c.label;
    // Refused answers are cleared away like accepted ones.
    EXPECT_EQ(exchange_files(folder()), std::vector<std::string>{}) << c.label;
  }
}

TEST_F(ResolveExchange, BlankAnswerIsWaitedOn) {
  std::optional<Result<nc::ResolveCompanionResponse>> answer;
  {
    // The last argument puts a file of white space in place first. Read as an answer it would be a
    // JSON error, so the program has to go on waiting.
    PlantedAnswer planted(folder(), [](auto& n, auto& t) { return signed_answer(n, t, true, true); }, true);
    answer = nc::send_resolve_request({"ping"}, kExchangeWait);
  }
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((*answer)->page, "edit");
}

TEST_F(ResolveExchange, TimeOutRemovesTheRequest) {
  // No companion was started, so nobody answers and the whole 200 ms pass.
  auto pong = nc::send_resolve_request({"ping"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(pong);
  EXPECT_EQ(pong.error(), nc::RESOLVE_TIMED_OUT);
  // The request is withdrawn; otherwise a companion started later would still find it and carry it
  // out.
  EXPECT_EQ(exchange_files(folder()), std::vector<std::string>{});

  // Detection reports a silent companion through its flags and not as an error.
  const auto session = nc::detect_resolve_session();
  EXPECT_FALSE(session.running);
  EXPECT_FALSE(session.companion_connected);
  EXPECT_EQ(session.source, "file-companion");
  EXPECT_EQ(session.audio_track_count, std::nullopt);
}

TEST_F(ResolveExchange, SweepRemovesExchangeFilesADayOld) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);  // as the program makes it
  // Besides whole files the list has two forms of temporary name, with and without a random part,
  // as an interrupted write leaves them.
  const std::vector<std::string> old_exchange = {"a.req.json", "a.req.ready", "b.res.json",
                                                 ".b.res.json.77.0123456789abcdef0123456789abcdef.tmp",
                                                 ".c.req.json.99.tmp"};
  // "req.json" has no dot before "req", so it does not have the form of an exchange file and
  // stays.
  const std::vector<std::string> kept = {".companion.lock", "notes.txt", "fresh.res.json", "req.json"};
  const auto now = fs::file_time_type::clock::now();
  for (const auto& name : old_exchange) {
    testing::write_file(folder() / name, "x");
    // One hour past the limit of a day.
    fs::last_write_time(folder() / name, now - std::chrono::hours(25));
  }
  for (const auto& name : kept) {
    testing::write_file(folder() / name, "x");
    // "fresh.res.json" has an exchange name and is kept for its age, 23 hours. The others are two
    // days old, so only their names save them.
    fs::last_write_time(folder() / name, now - (name == "fresh.res.json" ? std::chrono::hours(23) : std::chrono::hours(48)));
  }
  (void)nc::send_resolve_request({"ping"}, std::chrono::milliseconds(50));
  // Sending sweeps the folder first of all or along the way, so a ping that nobody answers is
  // enough and its result does not matter.
  for (const auto& name : old_exchange) EXPECT_FALSE(fs::exists(folder() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

// --- The texts of the exchange ---

TEST(ResolveExchangeTexts, RequestFileAndSignedText) {
  // The negative length shows that neither text checks the range; the number is written as it is.
  const nc::ResolveCompanionRequest full{"spot", "/a b/hit.wav", -5, 48000, 3};
  EXPECT_EQ(nc::resolve_request_canonical(full, "n-1"),
            "v1|req|spot|n-1|file=/a b/hit.wav|total_frames=-5|sample_rate=48000|track_index=3");
  EXPECT_EQ(*nc::encode_resolve_request(full, "n-1", "sig"),
            R"({"type":"spot","file":"/a b/hit.wav","total_frames":-5,"sample_rate":48000,"track_index":3,)"
            R"("nonce":"n-1","auth":"sig"})");
  // A field without a value is signed as empty text but written as null in the JSON, so its key is
  // always present.
  const nc::ResolveCompanionRequest ping{"ping"};
  EXPECT_EQ(nc::resolve_request_canonical(ping, "n"), "v1|req|ping|n|file=|total_frames=|sample_rate=|track_index=");
  EXPECT_EQ(*nc::encode_resolve_request(ping, "n", "sig"),
            R"({"type":"ping","file":null,"total_frames":null,"sample_rate":null,"track_index":null,"nonce":"n","auth":"sig"})");
  // The byte 0xff cannot occur in UTF-8, and JSON text must be Unicode. Such a path makes the
  // encoding fail and is not altered silently.
  EXPECT_FALSE(nc::encode_resolve_request({"spot", std::string("/a\xff.wav")}, "n", "sig"));
}

TEST(ResolveExchangeTexts, ResponseReading) {
  struct Case {
    std::string text;
    bool read;
  };
  // Null counts as absent, and an unknown key such as "start_timecode" is ignored. A fraction or a
  // negative number is no count, and 1 is no boolean. A repeated key is refused, which nlohmann's
  // parser would by default let pass, and so are a top-level array and a second value after the
  // first.
  const Case cases[] = {
      {R"({"ok":false})", true},
      {R"({"ok":true,"message":null,"audio_track_count":null,"start_timecode":"01:00:00:00"})", true},
      {R"({"ok":true,"audio_track_count":4})", true},
      {R"({"ok":true,"audio_track_count":4.5})", false},
      {R"({"ok":true,"audio_track_count":-1})", false},
      {R"({"ok":1})", false},
      {R"({"ok":true,"page":3})", false},
      {R"({"ok":true,"ok":true})", false},
      {R"([true])", false},
      {R"({"ok":true} {"ok":true})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(nc::read_resolve_response(c.text)), c.read) << c.text;
}

TEST(ResolveExchangeTexts, CompanionIsEmbedded) {
  const std::string_view text = nc::resolve_companion_script_text();
  // The title must be found, so the comparison below cannot succeed with two empty texts.
  EXPECT_NE(text.find("TITLE = \"Quillmar Resolve Spot\""), std::string_view::npos);
  // The embedded text must equal the file under resources byte for byte, so a change to the script
  // counts only once the program is built again.
  EXPECT_EQ(text, testing::read_file(fs::path(QUILLMAR_RESOLVE_FAKE_DIR) / ".." / ".." / ".." / "resources" /
                                     "companions" / std::string(nc::RESOLVE_COMPANION_SCRIPT_NAME)));
}

}  // namespace
}  // namespace quillmar::resolve_exchange_test
