// Drag-out renders: the 250 ms settle of the player's region before its render, one render
// at a time, four finished renders kept, failures remembered until the target changes, the
// list kept for the next run, and a real render of a region into the drag folder, found
// again after a restart while its files are as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/drag_render_index.h"
#include "gui/app/drag_renders.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct DragRenderRepaints final : backend::RepaintHandle {
  void request_repaint() override { delays.push_back(0ms); }
  void request_repaint_after(std::chrono::milliseconds delay) override { delays.push_back(delay); }
  std::vector<std::chrono::milliseconds> delays;
};

// The player shows `path` with a region, as after a selection drag in the waveform.
void show_region(QuillmarApp& app, const std::string& path, double start, double end) {
  app.player.player_waveform = std::make_pair(path, waveform::WaveformPeaks{});
  app.player.transport.loaded_path = path;
  app.player.transport.playback_region = std::make_pair(start, end);
}

// An answer the test gives by hand for a render that "runs" for `target`.
Sender<Result<std::string>> fake_running(QuillmarApp& app, const WaveformDragRenderTarget& target) {
  auto [tx, rx] = bounded_channel<Result<std::string>>(1);
  app.polls.drag.running = target;
  app.polls.drag.drag_render_rx = std::move(rx);
  return std::move(tx);
}

WaveformDragRenderTarget target_of(const std::string& path, double start, double end) {
  return waveform_drag_render_target(path, std::make_pair(start, end), std::nullopt, "/drag").value();
}

class DragRenderDebounceTest : public ::testing::Test {
 protected:
  void frame_at(std::chrono::milliseconds at) {
    FrameContext frame{.repaint = repaints_, .now = t0_ + at};
    poll_drag_render_result(app_);
    pre_render_drag_audio(app_, frame);
  }
  QuillmarApp app_;  // no backend: a render that starts reports that it cannot
  DragRenderRepaints repaints_;
  Clock::time_point t0_ = Clock::now();
};

TEST_F(DragRenderDebounceTest, ARegionHeldStillFor250MsStartsItsRenderAndAChangeRestartsTheWait) {
  show_region(app_, "/a.wav", 0.1, 0.5);
  frame_at(0ms);
  ASSERT_TRUE(app_.polls.drag.candidate);
  EXPECT_EQ(repaints_.delays.back(), 250ms);
  frame_at(100ms);
  EXPECT_EQ(repaints_.delays.back(), 150ms) << "the rest of the wait";
  app_.player.transport.playback_region = std::make_pair(0.1, 0.6);  // the user drags on
  frame_at(200ms);
  EXPECT_EQ(repaints_.delays.back(), 250ms);
  frame_at(400ms);
  EXPECT_FALSE(app_.transport_notice) << "only 200 ms since the change";
  frame_at(450ms);
  EXPECT_EQ(app_.transport_notice, "无法拖出素材：拖拽渲染后端不可用");
  EXPECT_FALSE(app_.polls.drag.candidate);
}

TEST(DragRenderPreRender, NothingIsRenderedForAnUnusableRegionOrWithoutAWaveform) {
  struct Case {
    const char* what;
    double start;
    double end;
    bool no_waveform;
  };
  const auto t0 = Clock::now();
  for (const Case& c : {Case{"empty region", 0.5, 0.5, false}, Case{"reversed", 0.6, 0.2, false},
                        Case{"not finite", 0.0, NAN, false}, Case{"no waveform shown", 0.1, 0.5, true}}) {
    QuillmarApp app;
    DragRenderRepaints repaints;
    show_region(app, "/a.wav", c.start, c.end);
    if (c.no_waveform) app.player.player_waveform.reset();
    for (auto at : {0ms, 300ms}) {
      FrameContext frame{.repaint = repaints, .now = t0 + at};
      pre_render_drag_audio(app, frame);
    }
    EXPECT_FALSE(app.polls.drag.candidate) << c.what;
    EXPECT_FALSE(app.transport_notice) << c.what;
  }
}

TEST_F(DragRenderDebounceTest, WhileARenderRunsTheSettledCandidateWaitsInStepsOf100Ms) {
  show_region(app_, "/a.wav", 0.1, 0.5);
  auto tx = fake_running(app_, target_of("/a.wav", 0.0, 0.2));
  frame_at(0ms);
  frame_at(300ms);
  EXPECT_EQ(repaints_.delays.back(), 100ms);
  EXPECT_TRUE(app_.polls.drag.candidate) << "kept for when the running render ends";
  ASSERT_TRUE(tx.send(Result<std::string>(std::string("/drag/a_render_1.wav"))));
  frame_at(400ms);
  EXPECT_EQ(app_.transport_notice, "无法拖出素材：拖拽渲染后端不可用") << "its turn came";
}

TEST(DragRenderResults, FourFinishedRendersAreKeptAndTheSameTargetIsReplaced) {
  QuillmarApp app;
  for (int i = 0; i < 5; ++i) {
    auto tx = fake_running(app, target_of("/a.wav", i, i + 1.0));
    ASSERT_TRUE(tx.send(Result<std::string>("/drag/" + std::to_string(i) + ".wav")));
    poll_drag_render_result(app);
  }
  const auto& drag = app.polls.drag;
  ASSERT_EQ(drag.drag_renders.size(), DRAG_RENDERS_KEPT);
  EXPECT_FALSE(prepared_waveform_drag_path(target_of("/a.wav", 0, 1), drag)) << "the oldest went";
  EXPECT_EQ(prepared_waveform_drag_path(target_of("/a.wav", 4, 5), drag), "/drag/4.wav");
  EXPECT_FALSE(drag.running);
  EXPECT_FALSE(drag.drag_render_rx);

  auto tx = fake_running(app, target_of("/a.wav", 2, 3));
  ASSERT_TRUE(tx.send(Result<std::string>(std::string("/drag/2b.wav"))));
  poll_drag_render_result(app);
  EXPECT_EQ(drag.drag_renders.size(), DRAG_RENDERS_KEPT) << "one entry per target";
  EXPECT_EQ(drag.drag_renders.back().path, "/drag/2b.wav");
}

TEST(DragRenderResults, ARenderThatLeavesTheListTakesItsFileWithIt) {
  quillmar::testing::TempDir drag_folder;
  quillmar::testing::TempDir elsewhere;
  QuillmarApp app;
  app.settings.settings.daw_drag_directory = drag_folder.path().string();
  auto make = [](const std::filesystem::path& file) {
    std::ofstream(file) << "RIFF";
    return file.string();
  };
  const std::string outside = make(elsewhere.path() / "kept.wav");
  std::vector<std::string> files{outside};
  for (int i = 1; i < 6; ++i) files.push_back(make(drag_folder.path() / (std::to_string(i) + ".wav")));
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto tx = fake_running(app, target_of("/a.wav", static_cast<double>(i), i + 1.0));
    ASSERT_TRUE(tx.send(Result<std::string>(files[i])));
    poll_drag_render_result(app);
  }
  EXPECT_TRUE(std::filesystem::exists(outside)) << "outside the drag folders: left alone";
  EXPECT_FALSE(std::filesystem::exists(files[1])) << "the second oldest left the list with the sixth";
  for (std::size_t i = 2; i < files.size(); ++i) EXPECT_TRUE(std::filesystem::exists(files[i])) << files[i];

  // The same target rendered again: the older file goes, the newer one is kept.
  const std::string again = make(drag_folder.path() / "5b.wav");
  auto tx = fake_running(app, target_of("/a.wav", 5.0, 6.0));
  ASSERT_TRUE(tx.send(Result<std::string>(again)));
  poll_drag_render_result(app);
  EXPECT_FALSE(std::filesystem::exists(files[5]));
  EXPECT_TRUE(std::filesystem::exists(again));
}

// A render a drag took may be read in place by the editor it went to: five renders later it
// is still there and still the one the same region gets; the kept four are the others.
TEST(DragRenderResults, ARenderADragTookStaysAndIsFoundAgainAfterFiveOthers) {
  quillmar::testing::TempDir drag_folder;
  QuillmarApp app;
  app.settings.settings.daw_drag_directory = drag_folder.path().string();
  auto render = [&](double start, const std::string& name) {
    const std::string file = (drag_folder.path() / name).string();
    std::ofstream(file) << "RIFF";
    auto tx = fake_running(app, target_of("/a.wav", start, start + 1.0));
    EXPECT_TRUE(tx.send(Result<std::string>(file)));
    poll_drag_render_result(app);
    return file;
  };
  const std::string dropped = render(0, "dropped.wav");
  take_drag_render(app, dropped);
  std::vector<std::string> others;
  for (int i = 1; i <= 5; ++i) others.push_back(render(i, std::to_string(i) + ".wav"));

  EXPECT_TRUE(std::filesystem::exists(dropped));
  EXPECT_EQ(prepared_waveform_drag_path(target_of("/a.wav", 0, 1), app.polls.drag), dropped);
  EXPECT_FALSE(std::filesystem::exists(others[0])) << "the oldest render no drag took went";
  EXPECT_FALSE(prepared_waveform_drag_path(target_of("/a.wav", 1, 2), app.polls.drag));
  for (std::size_t i = 1; i < others.size(); ++i) EXPECT_TRUE(std::filesystem::exists(others[i])) << others[i];
  EXPECT_EQ(app.polls.drag.drag_renders.size(), DRAG_RENDERS_KEPT + 1);

  // Rendered again all the same (its file changed under it): the taken file is left alone.
  const std::string again = render(0, "dropped 2.wav");
  EXPECT_TRUE(std::filesystem::exists(dropped));
  EXPECT_EQ(prepared_waveform_drag_path(target_of("/a.wav", 0, 1), app.polls.drag), again);
}

TEST(DragRenderResults, AFailedTargetIsNotRenderedAgainUntilTheTargetChanges) {
  QuillmarApp app;
  DragRenderRepaints repaints;
  const auto t0 = Clock::now();
  show_region(app, "/a.wav", 0.1, 0.5);
  const auto failing = waveform_drag_render_target("/a.wav", std::make_pair(0.1, 0.5), std::nullopt,
                                                   current_daw_drag_output_directory(app))
                           .value();
  {
    auto tx = fake_running(app, failing);
    ASSERT_TRUE(tx.send(Result<std::string>(err(std::string("disk full")))));
  }
  poll_drag_render_result(app);
  EXPECT_EQ(app.transport_notice, "无法拖出素材：disk full");
  EXPECT_EQ(app.polls.drag.attempted, failing);
  FrameContext frame{.repaint = repaints, .now = t0};
  pre_render_drag_audio(app, frame);
  EXPECT_FALSE(app.polls.drag.candidate) << "no loop of failing renders";
  app.player.transport.playback_region = std::make_pair(0.1, 0.7);
  pre_render_drag_audio(app, frame);
  EXPECT_TRUE(app.polls.drag.candidate);

  // A worker that ends without answering.
  { auto tx = fake_running(app, target_of("/a.wav", 1, 2)); }
  poll_drag_render_result(app);
  EXPECT_EQ(app.transport_notice, "无法拖出素材：波形拖出渲染任务意外中断");
}

TEST(DragRenderTargets, TargetsDifferByRegionEffectsAndFolderAndTheFolderFollowsTheSetting) {
  QuillmarApp app;
  app.settings.settings.daw_drag_directory = "  ";
  EXPECT_EQ(current_daw_drag_output_directory(app), sidebar_tree::default_daw_drag_directory());
  app.settings.settings.daw_drag_directory = " /x/drag ";
  EXPECT_EQ(current_daw_drag_output_directory(app), "/x/drag");
  const auto a = target_of("/a.wav", 0, 1);
  EXPECT_EQ(a, target_of("/a.wav", 0, 1));
  EXPECT_NE(a, target_of("/a.wav", 0, 2));
  auto other_folder = a;
  other_folder.output_dir = "/elsewhere";
  EXPECT_NE(a, other_folder);
  const auto fx = waveform_drag_render_target("/a.wav", std::make_pair(0.0, 1.0), fast_fx_commands::FastFxStateDto{},
                                              "/drag");
  ASSERT_TRUE(fx && fx->fast_fx_json);
  EXPECT_NE(a, *fx);
}

TEST(DragRenderTargets, OneFolderSpelledAnyWayIsOneOutputFolder) {
  struct Case {
    const char* setting;
    const char* transfer_path;  // the selected target's, when it has one
    const char* expected;
  };
  for (const Case& c : {Case{"/x/drag/", nullptr, "/x/drag"}, Case{" /x//drag ", nullptr, "/x/drag"},
                        Case{"/x/./drag", nullptr, "/x/drag"}, Case{"/", nullptr, "/"},
                        Case{"/x/drag", "/x/drag/", "/x/drag"}, Case{"/x/drag", " /y//t/ ", "/y/t"}}) {
    QuillmarApp app;
    app.settings.settings.daw_drag_directory = c.setting;
    if (c.transfer_path != nullptr) {
      app.polls.transfers.export_settings[app.settings.selected_daw.id] = {std::nullopt, std::nullopt, c.transfer_path};
    }
    EXPECT_EQ(current_daw_drag_output_directory(app), c.expected) << c.setting << " / " << (c.transfer_path ? c.transfer_path : "-");
  }
}

// An entry of the index as the window writes it, for the file's text.
nlohmann::json index_entry(const std::string& file, double start) {
  return {{"source", "/a.wav"},          {"region", {start, start + 1}}, {"effects", nullptr},
          {"folder", "/drag"},           {"file", file},                 {"sourceFile", "/a.wav"},
          {"sourceStamp", {{"size", 10}, {"modifiedNs", 5}}},
          {"fileStamp", {{"size", 20}, {"modifiedNs", -7}}}};
}

TEST(DragRenderIndex, WhatIsWrittenIsReadBackAndAnUnreadableFileListsNothing) {
  quillmar::testing::TempDir dir;
  const auto file = dir.path() / "state" / "drag-renders.json";
  EXPECT_TRUE(read_drag_render_index(file).empty()) << "no file yet";

  std::vector<FinishedDragRender> renders;
  for (double start : {0.1, 1.0 / 3.0}) {
    FinishedDragRender entry{.target = target_of("/a.wav", start, start * 2), .path = "/drag/a.wav",
                             .source_file = "/lib/a.wav", .source = DragRenderFileStamp{10, 1},
                             .file = DragRenderFileStamp{20, -2}};
    renders.push_back(entry);
  }
  renders[1].target.fast_fx_json = R"({"slots":[]})";
  renders[1].taken = true;
  renders.push_back(FinishedDragRender{.target = target_of("/b.wav", 0, 1), .path = "/drag/b.wav"});
  ASSERT_TRUE(write_drag_render_index(file, renders));
  const auto read = read_drag_render_index(file);
  ASSERT_EQ(read.size(), 2u) << "a render without its stamps is not kept";
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].target, renders[i].target) << "regions come back to the bit";
    EXPECT_EQ(read[i].path, renders[i].path);
    EXPECT_EQ(read[i].source_file, "/lib/a.wav");
    EXPECT_EQ(read[i].source, renders[i].source);
    EXPECT_EQ(read[i].file, renders[i].file);
    EXPECT_TRUE(read[i].earlier_run);
    EXPECT_FALSE(read[i].checked);
    EXPECT_EQ(read[i].taken, renders[i].taken);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"drag-renders.json"}) << "no private file left beside it";

  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> files;  // what is read from it
  };
  nlohmann::json no_stamp = index_entry("/drag/x.wav", 0);
  no_stamp.erase("fileStamp");
  nlohmann::json bad_region = index_entry("/drag/x.wav", 0);
  bad_region["region"] = {1};
  nlohmann::json six = nlohmann::json::array();
  for (int i = 0; i < 6; ++i) six.push_back(index_entry("/drag/" + std::to_string(i) + ".wav", i));
  // Two a drag took among eight: both stay listed, beside the newest four of the others.
  nlohmann::json eight = nlohmann::json::array();
  for (int i = 0; i < 8; ++i) {
    eight.push_back(index_entry("/drag/" + std::to_string(i) + ".wav", i));
    if (i == 0 || i == 5) eight.back()["taken"] = true;
  }
  nlohmann::json bad_taken = index_entry("/drag/x.wav", 0);
  bad_taken["taken"] = "yes";
  const auto index_of = [](const nlohmann::json& list) { return nlohmann::json{{"version", 1}, {"renders", list}}.dump(); };
  const Case cases[] = {
      {"cut short", index_of({index_entry("/drag/x.wav", 0)}).substr(0, 40), {}},
      {"not JSON", "\xff\xfe garbage", {}},
      {"another version", nlohmann::json{{"version", 2}, {"renders", {index_entry("/drag/x.wav", 0)}}}.dump(), {}},
      {"no list", R"({"version":1,"renders":{}})", {}},
      {"entries not whole are skipped",
       index_of({no_stamp, bad_region, 7, index_entry("/drag/y.wav", 0)}), {"/drag/y.wav"}},
      {"the later of one target stands", index_of({index_entry("/drag/1.wav", 0), index_entry("/drag/2.wav", 0)}),
       {"/drag/2.wav"}},
      {"the newest four", index_of(six), {"/drag/2.wav", "/drag/3.wav", "/drag/4.wav", "/drag/5.wav"}},
      {"every taken one and the newest four others", index_of(eight),
       {"/drag/0.wav", "/drag/3.wav", "/drag/4.wav", "/drag/5.wav", "/drag/6.wav", "/drag/7.wav"}},
      {"a taken mark that is not a yes or no", index_of({bad_taken, index_entry("/drag/y.wav", 1)}), {"/drag/y.wav"}},
  };
  for (const Case& c : cases) {
    quillmar::testing::write_file(file, c.text);
    std::vector<std::string> files;
    for (const auto& entry : read_drag_render_index(file)) files.push_back(entry.path);
    EXPECT_EQ(files, c.files) << c.what;
  }
}

// The list's name holding what the program did not write there: a link to a list kept
// elsewhere (or to the zero device), a named pipe, a gigabyte file. Each lists nothing at
// once (a pipe is not waited on, the zero device not read), and the next write puts a list
// of the program's own in its place without writing through the link.
TEST(DragRenderIndex, ALinkAPipeOrAHugeFileAtItsNameListsNothingAndIsReplacedByTheNextWrite) {
  quillmar::testing::TempDir dir;
  const auto file = dir.path() / "drag-renders.json";
  const auto elsewhere = dir.path() / "elsewhere.json";
  const std::string kept = nlohmann::json{{"version", 1}, {"renders", {index_entry("/drag/x.wav", 0)}}}.dump();
  quillmar::testing::write_file(elsewhere, kept);
  ASSERT_EQ(read_drag_render_index(elsewhere).size(), 1u);
  const std::vector<FinishedDragRender> renders{FinishedDragRender{.target = target_of("/a.wav", 0, 1), .path = "/drag/a.wav",
                                                                   .source_file = "/lib/a.wav", .source = DragRenderFileStamp{10, 1},
                                                                   .file = DragRenderFileStamp{20, 2}}};
  const std::function<void()> plants[] = {
      [&] { std::filesystem::create_symlink(elsewhere, file); },
      [&] { std::filesystem::create_symlink("/dev/zero", file); },
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
      [&] {
        quillmar::testing::write_file(file, "");
        std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
      },
  };
  for (std::size_t i = 0; i < std::size(plants); ++i) {
    std::filesystem::remove(file);
    plants[i]();
    EXPECT_TRUE(read_drag_render_index(file).empty()) << i;
    ASSERT_TRUE(write_drag_render_index(file, renders)) << i;
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular) << i;
    EXPECT_EQ(read_drag_render_index(file).size(), 1u) << i;
    EXPECT_EQ(quillmar::testing::read_file(elsewhere), kept) << i;
  }
}

class DragRenderBackendTest : public testing::PlayerBackendTest {
 protected:
  // The first file's middle region shown with the drag folder set to `folder`, and the
  // frames that settle it: its render is started ahead of any drag.
  void settle_a_region(const std::filesystem::path& folder, Clock::time_point t0) {
    app_->settings.settings.daw_drag_directory = folder.string();
    show_region(*app_, files_[0], 0.25, 0.5);
    FrameContext first{.repaint = repaints_, .now = t0};
    pre_render_drag_audio(*app_, first);
    FrameContext settled{.repaint = repaints_, .now = t0 + 260ms};
    pre_render_drag_audio(*app_, settled);
  }

  // The render of the settled region, once it is done.
  bool render_finishes() {
    return quillmar::testing::wait_until([&] {
      poll_drag_render_result(*app_);
      return !app_->polls.drag.drag_render_rx;
    });
  }

  // The window closed and opened again over the same home: a new backend and state, with
  // what the last one kept.
  void restart() {
    app_.reset();
    ASSERT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
    build();
    app_ = std::make_unique<QuillmarApp>();
    app_->backend = std::move(backend_);
    app_->player.clock = clock_;
    testing::make_picture_channels(app_->player);
    app_->list.rows = testing::rows_of(files_);
    restore_drag_renders(*app_, index_);
  }

  std::vector<std::string> visible_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  DragRenderRepaints repaints_;
  std::filesystem::path index_ = home_.home() / "state" / "drag-renders.json";
};

// After a restart the same region of the unchanged source is not rendered again: the
// pre-render and the drag take the file the last run made. Once its file or its source
// changed or its file went, the region is rendered anew and a changed file is left alone.
TEST_F(DragRenderBackendTest, AfterARestartTheSameRegionTakesItsRenderWhileItsFilesAreAsTheyWere) {
  const auto folder = home_.home() / "drag";
  const std::string stem = std::filesystem::path(files_[0]).stem().string();
  restore_drag_renders(*app_, index_);
  auto t0 = Clock::now();
  settle_a_region(folder, t0);
  ASSERT_TRUE(render_finishes());
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  const std::string first = app_->polls.drag.drag_renders[0].path;
  ASSERT_EQ(visible_names(folder), std::vector<std::string>{stem + ".wav"});

  restart();
  t0 += 1s;
  settle_a_region(folder, t0);
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "the render of the last run is the one";
  EXPECT_FALSE(app_->polls.drag.candidate);
  EXPECT_EQ(matching_waveform_drag_render(*app_, app_->polls.drag.drag_renders.at(0).target, true), first);
  EXPECT_EQ(visible_names(folder), std::vector<std::string>{stem + ".wav"});

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;  // the folder's files after the render anew
  };
  const Case cases[] = {
      {"the render was deleted", [&] { std::filesystem::remove(first); }, {stem + ".wav"}},
      {"the render was changed", [&] { std::ofstream(first, std::ios::app) << "edited"; }, {stem + " 2.wav", stem + ".wav"}},
      {"the source was changed", [&] { std::ofstream(files_[0], std::ios::app) << std::string(4, '\0'); },
       {stem + " 2.wav", stem + " 3.wav", stem + ".wav"}},
  };
  for (const Case& c : cases) {
    c.change();
    restart();
    t0 += 1s;
    settle_a_region(folder, t0);
    ASSERT_TRUE(app_->polls.drag.drag_render_rx) << c.what << ": rendered anew";
    ASSERT_TRUE(render_finishes()) << c.what;
    ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << c.what << ": " << app_->transport_notice.value_or("");
    EXPECT_EQ(visible_names(folder), c.names) << c.what;
  }
  // The drag itself compares again: a render changed while the window runs is not handed out.
  const auto target = app_->polls.drag.drag_renders.at(0).target;
  std::ofstream(app_->polls.drag.drag_renders[0].path, std::ios::app) << "edited";
  EXPECT_EQ(matching_waveform_drag_render(*app_, target, false), app_->polls.drag.drag_renders[0].path)
      << "checked once it is made";
  EXPECT_EQ(matching_waveform_drag_render(*app_, target, true), std::nullopt);
  EXPECT_TRUE(app_->polls.drag.drag_renders.empty());
  EXPECT_TRUE(read_drag_render_index(index_).empty()) << "the index follows";
}

// A region dragged out, then five others rendered: the dropped render is still in the drag
// folder, and the same region asked again is handed the same file, not rendered beside it.
TEST_F(DragRenderBackendTest, FiveRendersAfterADropTheDroppedRenderIsKeptAndHandedOutAgain) {
  const auto folder = home_.home() / "drag";
  restore_drag_renders(*app_, index_);
  auto t0 = Clock::now();
  settle_a_region(folder, t0);
  ASSERT_TRUE(render_finishes());
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  const FinishedDragRender dropped = app_->polls.drag.drag_renders[0];
  take_drag_render(*app_, dropped.path);

  for (int i = 1; i <= 5; ++i) {
    t0 += 1s;
    show_region(*app_, files_[0], 0.02 * i, 0.02 * i + 0.1);
    FrameContext first{.repaint = repaints_, .now = t0};
    pre_render_drag_audio(*app_, first);
    FrameContext settled{.repaint = repaints_, .now = t0 + 260ms};
    pre_render_drag_audio(*app_, settled);
    ASSERT_TRUE(app_->polls.drag.drag_render_rx) << i;
    ASSERT_TRUE(render_finishes()) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(dropped.path));
  EXPECT_EQ(visible_names(folder).size(), DRAG_RENDERS_KEPT + 1) << ::testing::PrintToString(visible_names(folder));

  t0 += 1s;
  settle_a_region(folder, t0);
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "the dropped render is the one";
  EXPECT_EQ(matching_waveform_drag_render(*app_, dropped.target, true), dropped.path);

  // And after a restart, though four renders no drag took are newer than it.
  restart();
  t0 += 1s;
  settle_a_region(folder, t0);
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "the dropped render is still the one";
  EXPECT_EQ(matching_waveform_drag_render(*app_, dropped.target, true), dropped.path);
  EXPECT_EQ(visible_names(folder).size(), DRAG_RENDERS_KEPT + 1) << ::testing::PrintToString(visible_names(folder));
}

TEST_F(DragRenderBackendTest, ASettledRegionIsRenderedIntoTheDragFolderAndFoundByTheNextDrag) {
  const auto folder = home_.home() / "drag";
  const auto t0 = Clock::now();
  settle_a_region(folder, t0);
  ASSERT_TRUE(app_->polls.drag.drag_render_rx);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll_drag_render_result(*app_);
    return !app_->polls.drag.drag_render_rx;
  }));
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  const auto rendered = std::filesystem::path(app_->polls.drag.drag_renders[0].path);
  EXPECT_EQ(rendered.parent_path(), folder);
  EXPECT_TRUE(std::filesystem::exists(rendered));
  EXPECT_EQ(prepare_waveform_drag_audio(*app_, files_[0], std::make_pair(0.25, 0.5), std::nullopt), std::nullopt);
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "a prepared render is not made again";
}

// The region rendered ahead while the drag folder setting names the folder, then the
// target's export settings arrive naming the same folder another way: the drag takes the
// render made, and nothing is rendered beside it.
TEST_F(DragRenderBackendTest, ARenderMadeBeforeTheExportSettingsIsTakenWhenTheyNameTheSameFolder) {
  const auto folder = home_.home() / "drag";
  const auto t0 = Clock::now();
  settle_a_region(folder, t0);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll_drag_render_result(*app_);
    return !app_->polls.drag.drag_render_rx;
  }));
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");

  app_->polls.transfers.export_settings[app_->settings.selected_daw.id] = {std::nullopt, std::nullopt,
                                                                           folder.string() + "/"};
  FrameContext later{.repaint = repaints_, .now = t0 + 600ms};
  pre_render_drag_audio(*app_, later);
  EXPECT_FALSE(app_->polls.drag.candidate) << "the render made is the one for this folder";
  EXPECT_EQ(prepare_waveform_drag_audio(*app_, files_[0], std::make_pair(0.25, 0.5), std::nullopt), std::nullopt);
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "not rendered again";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace quillmar::app
