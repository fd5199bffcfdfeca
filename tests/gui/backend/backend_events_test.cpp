/*
 * Checks how backend events become state the window can read, in two layers. The plain tests pass
 * JSON payloads or hand-built values straight to the parsing and decision functions, without a
 * backend. The PollUpdatesTest cases build a backend, emit named events, run poll_updates as one
 * frame would, and then read the slots, queues and flags it filled. State that decides whether an
 * event counts, such as the last started request or the download held, has to be set before the
 * poll that handles the event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/backend/backend.h"
#include "gui/backend/backend_events.h"
#include "tests/gui/backend/backend_test_support.h"

namespace quillmar::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using testing::BackendTest;

// The defaults equal what the parser yields for a payload without a source or an operation id, so
// a value built here can be compared directly with a parsed one.
ImportProgress progress(std::string phase, std::string source = "command", std::uint64_t operation_id = 0) {
  ImportProgress p;
  p.phase = std::move(phase);
  p.source = std::move(source);
  p.operation_id = operation_id;
  return p;
}

// Each row gives the progress on screen, the incoming one and the expected decision. Three things
// decide: the phases, whether the source is the user's command or the watcher, and the operation
// ids when an ending arrives.
TEST(ImportSlotRules, DecideWhetherANewProgressReplacesTheOneOnScreen) {
  struct Case {
    std::optional<ImportProgress> current;
    ImportProgress incoming;
    bool replaces;
  };
  // Ids matter while something is running: "processing" with id 5 ignores "finished" with id 7 but
  // accepts id 5 or id 0. Once id 5 has finished, the ending of id 7 may take its place. Among the
  // user's phases tested against the watcher, "failed" is the one that gives way.
  const Case cases[] = {
      // "busy" never replaces anything, but fills an empty slot.
      {std::nullopt, progress("busy"), true},
      {progress("processing"), progress("busy"), false},
      {progress("finished"), progress("busy"), false},
      {std::nullopt, progress("processing", "folder-watch"), true},
      // The end of another operation does not end the one on screen; a missing id (0) does.
      {progress("processing", "command", 5), progress("finished", "command", 7), false},
      {progress("processing", "command", 5), progress("canceled", "command", 7), false},
      {progress("processing", "command", 5), progress("finished", "command", 5), true},
      {progress("processing", "command", 0), progress("finished", "command", 7), true},
      {progress("processing", "command", 5), progress("finished", "command", 0), true},
      {progress("finished", "command", 5), progress("finished", "command", 7), true},
      // The watcher's progress never covers a user's import that is running or ended.
      {progress("scanning"), progress("processing", "folder-watch"), false},
      {progress("processing"), progress("processing", "folder-watch"), false},
      {progress("finalizing"), progress("processing", "folder-watch"), false},
      {progress("preparing-roots"), progress("processing", "folder-watch"), false},
      {progress("finished"), progress("processing", "folder-watch"), false},
      {progress("canceled"), progress("processing", "folder-watch"), false},
      {progress("failed"), progress("processing", "folder-watch"), true},
      {progress("processing", "folder-watch"), progress("processing", "command"), true},
      {progress("processing", "folder-watch"), progress("finished", "folder-watch"), true},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the expectation itself prints just two booleans.
    // An empty slot has no phase to read, hence the check first.
    SCOPED_TRACE((c.current ? c.current->phase + "/" + c.current->source : std::string("empty")) + " <- " +
                 c.incoming.phase + "/" + c.incoming.source);
    EXPECT_EQ(import_progress_replaces(c.current, c.incoming), c.replaces);
  }
}

// Clearing needs both conditions: the progress came from the watcher, and its phase is not an
// active one. "busy" counts as not active, so it may be cleared like "finished".
TEST(ImportSlotRules, TheWatcherClearsOnlyItsOwnEndedProgress) {
  EXPECT_TRUE(folder_watch_may_clear_import(progress("finished", "folder-watch")));
  EXPECT_TRUE(folder_watch_may_clear_import(progress("busy", "folder-watch")));
  for (const char* active : {"preparing-roots", "processing", "finalizing", "scanning"}) {
    EXPECT_FALSE(folder_watch_may_clear_import(progress(active, "folder-watch"))) << active;
  }
  // The phase alone would allow this one; the source "command" forbids it.
  EXPECT_FALSE(folder_watch_may_clear_import(progress("finished", "command")));
}

// A field of the wrong type does not reject the payload. It falls back to its default, and the
// rest is still read.
TEST(ImportProgressPayload, ReadsBothSpellingsAndTreatsBadFieldsAsMissing) {
  // Mixes snake case and camel case keys with values of the wrong type. The counters reject a
  // negative number, a fraction and a numeric string alike, so -3, 2.5 and "1" all read as 0,
  // while 12 is kept.
  const auto p = import_progress_from_value(json{{"phase", "processing"},
                                                 {"discovered", 12},
                                                 {"processed", -3},
                                                 {"imported", 2.5},
                                                 {"failed", "1"},
                                                 {"currentPath", "/a.wav"},
                                                 {"first_imported_path", 7},
                                                 {"firstImportedPath", "/b.wav"},
                                                 {"importedPaths", json::array({"/b.wav", 3, nullptr, "/c.wav"})},
                                                 {"scanFinished", true},
                                                 {"operationId", 9}});
  EXPECT_EQ(p.phase, "processing");
  EXPECT_EQ(p.discovered, 12U);
  EXPECT_EQ(p.processed, 0U);
  EXPECT_EQ(p.imported, 0U);
  EXPECT_EQ(p.failed, 0U);
  EXPECT_EQ(p.current_path, "/a.wav");
  // The snake case key is present but holds a number, so the reader goes on to the camel case key
  // instead of stopping at the first one found.
  EXPECT_EQ(p.first_imported_path, "/b.wav");
  // The entries 3 and null are skipped one by one; the strings around them keep their order.
  EXPECT_THAT(p.imported_paths, ElementsAre("/b.wav", "/c.wav"));
  EXPECT_FALSE(p.imported_paths_truncated);
  EXPECT_TRUE(p.scan_finished);
  EXPECT_EQ(p.source, "command");  // no "source": the user's command
  EXPECT_EQ(p.operation_id, 9U);
  // A payload that is not an object gives the default progress: empty phase, source "command", id
  // 0.
  EXPECT_EQ(import_progress_from_value(json::array()), progress(""));
}

// Unlike import progress, a scan update without a usable job id is rejected as a whole. A number
// does not count as an id, so `job_id` 4 fails just as a missing one does.
TEST(PluginScanPayload, NeedsAJobIdAndDropsBlankPaths) {
  EXPECT_FALSE(plugin_scan_progress_from_value(json{{"scanned", 1}}, PluginScanEvent::progress));
  EXPECT_FALSE(plugin_scan_progress_from_value(json{{"job_id", 4}}, PluginScanEvent::progress));
  // A path of spaces becomes no path, yet the update itself stays valid. The finished mark follows
  // from the event kind passed in; nothing in the payload states it.
  const auto blank = plugin_scan_progress_from_value(json{{"jobId", "j"}, {"current_path", "   "}}, PluginScanEvent::finished);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->job_id, "j");
  EXPECT_EQ(blank->current_path, std::nullopt);
  EXPECT_TRUE(blank->finished);
  const auto kept = plugin_scan_progress_from_value(
      json{{"job_id", "j"}, {"currentPath", " /x.vst3 "}, {"scanned", 2}, {"total", 5}, {"discovered", 1}, {"failed", 1}},
      PluginScanEvent::progress);
  ASSERT_TRUE(kept);
  // Blankness is the sole test made on the path: one with text keeps its outer spaces unchanged.
  EXPECT_EQ(*kept, (PluginScanProgress{"j", " /x.vst3 ", 2, 5, 1, 1, false}));
}

// A position is taken when its request is the last one started or the editor's preview. A zero on
// either side means the id is unknown, and the position is let through.
TEST(PlaybackPositionRule, TakesOnlyTheCurrentPlaybacksPositions) {
  struct Case {
    std::uint64_t request;
    std::uint64_t last_started;
    std::optional<std::uint64_t> editor_preview;
    bool taken;
  };
  // Request 4 after 5 was started is stale and dropped, unless the editor preview is also 4; a
  // preview of 3 does not help it.
  const Case cases[] = {
      {5, 5, std::nullopt, true}, {4, 5, std::nullopt, false}, {0, 5, std::nullopt, true},
      {4, 0, std::nullopt, true}, {4, 5, 4, true},             {4, 5, 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(playback_position_is_current(c.request, c.last_started, c.editor_preview), c.taken)
        << c.request << " vs " << c.last_started;
  }
  EXPECT_EQ(playback_request_id(json{{"requestId", 7}}), 7U);
  // Unusable ids read as 0, which the rule above accepts: such a position is treated as current,
  // not dropped.
  for (const json& bad : {json{{"requestId", -1}}, json{{"requestId", 1.5}}, json{{"requestId", "7"}}, json::object()}) {
    EXPECT_EQ(playback_request_id(bad), 0U) << bad.dump();
  }
}

// The pump's filter drops a position that repeats the last one passed on, unless the window
// has asked since for the next report whatever it repeats (a resume at a sound's end, which
// pauses again at once where it paused before).
TEST(PlaybackRepeatRule, DropsRepeatsUntilTheWindowAsksForTheNextReport) {
  // The counter is shared with the filter. Raising it is how the window asks for the next report,
  // and one raise lets one repeat through.
  auto wanted = std::make_shared<std::atomic<std::uint64_t>>(0);
  PlaybackRepeatFilter filter(wanted);
  const json at_end{{"requestId", 4}, {"position", 1.0}, {"duration", 1.0}, {"state", "paused"}, {"outputPeak", 0.0}};
  EXPECT_FALSE(filter.repeats("quillmar-playback-position", at_end));
  EXPECT_TRUE(filter.repeats("quillmar-playback-position", at_end));
  wanted->fetch_add(1);
  EXPECT_FALSE(filter.repeats("quillmar-playback-position", at_end)) << "the report after the ask";
  EXPECT_TRUE(filter.repeats("quillmar-playback-position", at_end)) << "and the repeats after it";
  // An event with another name passes, even straight after a repeated position.
  EXPECT_FALSE(filter.repeats("quillmar-assets-changed", json::object()));
}

TEST(ProgressPayloads, ClampAndCapTheirValues) {
  struct AiCase {
    json value;
    std::optional<double> stored;
  };
  // Numbers outside 0 to 1 are pulled to the nearer end, so 1.7 is stored as 1.0 and -2 as 0.0.
  // Null and text reject the whole update instead of reading as 0, as an import counter would.
  const AiCase ai_cases[] = {{1.7, 1.0}, {-2, 0.0}, {0.25, 0.25}, {nullptr, std::nullopt}, {"0.5", std::nullopt}};
  for (const auto& c : ai_cases) {
    const auto p = ai_voice_progress_from_value(json{{"phase", "tts"}, {"value", c.value}});
    // Turning a rejected update into nullopt lets one table cover both outcomes.
    EXPECT_EQ(p ? std::optional<double>(p->value) : std::nullopt, c.stored) << c.value.dump();
  }
  EXPECT_FALSE(ai_voice_progress_from_value(json{{"phase", "tts"}}));

  // The percent is capped at 100. The remaining time is not in the payload and stays empty, so it
  // cannot be mistaken for zero seconds.
  const auto download = model_download_progress_from_value(json{{"feature", "voice"}, {"phase", "download"}, {"percent", 250}});
  ASSERT_TRUE(download);
  EXPECT_EQ(download->percent, 100U);
  EXPECT_EQ(download->remaining_seconds, std::nullopt);
  EXPECT_FALSE(model_download_progress_from_value(json{{"phase", "download"}}));
  // The cap applies to the percent, not to the total, which is kept as sent.
  const auto resolve = resolve_runtime_progress_from_value(json{{"phase", "unpack"}, {"percent", 101}, {"total", 9}});
  ASSERT_TRUE(resolve);
  EXPECT_EQ(resolve->percent, 100U);
  EXPECT_EQ(resolve->total, 9U);
  EXPECT_FALSE(resolve_runtime_progress_from_value(json{{"percent", 1}}));
}

// Editor updates need four fields, and watcher changes need a kind; the other fields are optional.
TEST(EditorAndWatcherPayloads, NeedTheirRequiredFields) {
  const json editor{{"action", "open"}, {"status", "ok"}, {"pluginId", "p"}, {"pluginName", "Verb"}, {"temporary", true}};
  const auto update = vst_editor_update_from_value(editor);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->temporary, true);
  EXPECT_EQ(update->slot_id, std::nullopt);
  for (const char* required : {"action", "status", "pluginId", "pluginName"}) {
    // Works on a fresh copy each time, so exactly one required field is absent per pass.
    json missing = editor;
    missing.erase(required);
    EXPECT_FALSE(vst_editor_update_from_value(missing)) << required;
  }
  // The path is not required: it becomes empty, and the affected count becomes 0. A path without a
  // kind is refused below.
  EXPECT_EQ(folder_watch_changed_from_value(json{{"kind", "import"}, {"pendingCount", 3}}),
            (FolderWatchChanged{"", "import", 0, 3}));
  EXPECT_FALSE(folder_watch_changed_from_value(json{{"path", "/w"}}));
}

class PollUpdatesTest : public BackendTest {
 protected:
  // A fatal assertion inside build() only returns from build(). This wrapper turns it into a
  // failure of SetUp, so gtest skips the test body instead of running it on a backend that was not
  // built.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
};

TEST_F(PollUpdatesTest, AFrameWithoutEventsChangesNothing) {
  EXPECT_THAT(backend().poll_updates(), IsEmpty());
  EXPECT_FALSE(backend().take_assets_changed());
  EXPECT_FALSE(backend().events().take_plugin_scan_dirty());
  EXPECT_FALSE(backend().import().import_progress());
}

TEST_F(PollUpdatesTest, PositionsOfTheCurrentPlaybackComeBackInArrivalOrder) {
  // Makes request 5 the current playback before the frame. Of the three events, the first matches,
  // the second is stale with id 4, and the third has no id and is therefore accepted.
  backend().preview().handles().play.last_started_request->store(5);
  emit_all({{"quillmar-playback-position", json{{"requestId", 5}, {"state", "playing"}, {"position", 1}}},
            {"quillmar-playback-position", json{{"requestId", 4}, {"position", 9.0}}},
            {"quillmar-playback-position", json{{"position", 1.5}, {"duration", 3}, {"output_peak", 0.5}}}});
  // Missing fields come back as an empty state and zeros. Whole numbers are accepted for position
  // and duration, and the peak is read from its snake case key too.
  EXPECT_THAT(backend().poll_updates(),
              ElementsAre(PlaybackUpdate{"playing", 1.0, 0.0, 0.0F}, PlaybackUpdate{"", 1.5, 3.0, 0.5F}));
}

// One batch mixes valid events with ones to be ignored, so a bad event must not disturb the good
// ones around it.
TEST_F(PollUpdatesTest, EventsFillSlotsQueuesAndFlags) {
  // The slot is decided event by event: "processing" with id 5 fills it, "busy" is dropped, and
  // "finished" with id 7 is dropped because it ends another operation.
  emit_all({{"quillmar-artwork-changed", json::object()},
            {"quillmar-import-progress", json{{"phase", "processing"}, {"operation_id", 5}}},
            {"quillmar-import-progress", json{{"phase", "busy"}}},
            {"quillmar-import-progress", json{{"phase", "finished"}, {"operation_id", 7}}},
            {"quillmar-plugin-scan-progress", json{{"scanned", 1}}},
            {"quillmar-folder-watch-changed", json{{"path", "/w"}, {"kind", "import"}, {"affected", 2}}},
            {"quillmar-folder-watch-changed", json{{"path", "/w"}}},
            {"quillmar-ai-voice-worker-idle-shutdown", json{{"model_id", "m1"}}},
            {"quillmar-ai-voice-worker-idle-shutdown", json{{"model_id", 3}}},
            {"quillmar-db-maintenance-progress", json{{"phase", "x"}}}});
  EXPECT_THAT(backend().poll_updates(), IsEmpty());
  // The flag is up although the batch holds no quillmar-assets-changed event.
  EXPECT_TRUE(backend().take_assets_changed());
  ASSERT_TRUE(backend().import().import_progress());
  EXPECT_EQ(backend().import().import_progress()->phase, "processing");
  EXPECT_FALSE(backend().events().plugin_scan_progress());  // no job id: not even the dirty flag
  EXPECT_FALSE(backend().events().take_plugin_scan_dirty());
  // The change without a kind is missing from the queue. Taking the changes empties it, so the
  // second call returns nothing.
  EXPECT_THAT(backend().folder_watch().take_folder_watch_changes(), ElementsAre(FolderWatchChanged{"/w", "import", 2, 0}));
  EXPECT_THAT(backend().folder_watch().take_folder_watch_changes(), IsEmpty());
  // The later event has a number as its model id and does not overwrite the valid one.
  EXPECT_EQ(backend().events().take_worker_idle_shutdown(), "m1");

  backend().import().clear_import_progress_for_folder_watch();  // a user's import stays
  EXPECT_TRUE(backend().import().import_progress());
  backend().import().clear_import_progress();
  EXPECT_FALSE(backend().import().import_progress());
}

// Progress counts only while a download is held, and only for its feature. The same "voice"
// payload is sent before and after the control is set to show the difference.
TEST_F(PollUpdatesTest, ModelDownloadProgressOnlyForTheDownloadHeld) {
  const json other{{"feature", "translation"}, {"phase", "download"}, {"percent", 10}};
  const json held{{"feature", "voice"}, {"phase", "download"}, {"percent", 250}};
  emit_all({{"quillmar-model-download-progress", held}});
  backend().poll_updates();
  EXPECT_FALSE(backend().events().model_download_progress());  // no download at all

  // From here "voice" is the held download, so "translation" progress leaves both the slot and the
  // dirty flag untouched.
  backend().events().set_model_download_control("voice", ModelDownloadControl{});
  emit_all({{"quillmar-model-download-progress", other}});
  backend().poll_updates();
  EXPECT_FALSE(backend().events().model_download_progress());
  EXPECT_FALSE(backend().events().take_model_download_dirty());

  // The scan event carries nothing but a job id, and its name alone marks the scan as finished.
  // Both events are handled in one poll, and each raises its own dirty flag.
  emit_all({{"quillmar-model-download-progress", held}, {"quillmar-plugin-scan-finished", json{{"job_id", "j"}}}});
  backend().poll_updates();
  ASSERT_TRUE(backend().events().model_download_progress());
  EXPECT_EQ(backend().events().model_download_progress()->percent, 100U);
  EXPECT_TRUE(backend().events().take_model_download_dirty());
  ASSERT_TRUE(backend().events().plugin_scan_progress());
  EXPECT_TRUE(backend().events().plugin_scan_progress()->finished);
  EXPECT_TRUE(backend().events().take_plugin_scan_dirty());
}

// Counterpart to the user's import above, which the same call left in place: here the source is
// the watcher and the phase has ended, so the slot is emptied.
TEST_F(PollUpdatesTest, TheWatcherClearsItsOwnFinishedProgress) {
  emit_all({{"quillmar-import-progress", json{{"phase", "finished"}, {"source", "folder-watch"}}}});
  backend().poll_updates();
  ASSERT_TRUE(backend().import().import_progress());
  backend().import().clear_import_progress_for_folder_watch();
  EXPECT_FALSE(backend().import().import_progress());
}

}  // namespace
}  // namespace quillmar::backend
