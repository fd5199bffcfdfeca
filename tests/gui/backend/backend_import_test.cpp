// User imports and batch-workflow writes started through the backend: progress reaches
// the import slot only through poll_updates, a cancel ends the run with its cancelled
// phase, and a run that fails before its first record still ends on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "gui/backend/backend.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::wait_until;

// Writes 4800 frames at 48000 Hz, a tenth of a second of mono sound. It returns void because the
// ASSERT macros leave the function with a bare return, which also means that a failure here does
// not stop the caller.
void write_tone(const std::filesystem::path& path, double pitch) {
  auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 1);
  ASSERT_TRUE(writer) << writer.error();
  for (int frame = 0; frame < 4800; ++frame) {
    // The peak is a quarter of full scale, well inside the range of a sample. At 220 Hz the file
    // holds 22 full cycles.
    const auto sample = static_cast<float>(0.25 * std::sin(2.0 * M_PI * pitch * frame / 48000.0));
    ASSERT_TRUE(audio_convert::write_pcm24_sample(*writer, sample));
  }
  ASSERT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
}

class BackendImportTest : public testing::BackendTest {
 protected:
  std::filesystem::path sound_folder(int count) {
    const auto folder = home_.home() / "Sounds";
    std::filesystem::create_directories(folder);
    // Each file gets its own pitch, 220, 275 and 330 Hz for a count of 3, so the files differ in
    // content and not only in name.
    for (int i = 0; i < count; ++i) write_tone(folder / ("tone " + std::to_string(i) + ".wav"), 220.0 + 55.0 * i);
    return folder;
  }

  // Frames of the window until the import slot shows `phase`; the record shown last.
  std::optional<ImportProgress> frames_until_phase(std::string_view phase) {
    // Kept outside the wait so that a timeout can still report the last phase seen. A phase that
    // comes and goes between two polls may be missed, so the callers wait for phases that end a
    // run.
    std::optional<ImportProgress> shown;
    const bool reached = wait_until([&] {
      (void)backend().poll_updates();
      shown = backend().import().import_progress();
      return shown && shown->phase == phase;
    });
    EXPECT_TRUE(reached) << "waiting for " << phase << ", shown: " << (shown ? shown->phase : "nothing");
    return shown;
  }
};

TEST_F(BackendImportTest, AnImportReportsThroughTheSlotAndAnEarlierCancelDoesNotStopIt) {
  build();
  const auto folder = sound_folder(3);
  backend().import().cancel_import();  // nothing runs: only the flag, cleared by the next start

  backend().import().import_with_progress({folder.string()});
  // No poll has run since the start, so the slot must still be empty however far the worker has
  // got.
  EXPECT_FALSE(backend().import().import_progress()) << "progress arrives only through poll_updates";
  auto shown = frames_until_phase("finished");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->imported, 3U);
  EXPECT_EQ(shown->source, "command");
  EXPECT_NE(shown->operation_id, 0U);
  // Polled separately, since the change flag need not arrive in the same frame as the finished
  // record.
  EXPECT_TRUE(wait_until([&] {
    (void)backend().poll_updates();
    return backend().take_assets_changed();
  }));
}

TEST_F(BackendImportTest, CancellingARunningImportEndsItWithTheCancelledPhase) {
  // Every file read waits at the gate, so the cancel surely lands while the run works.
  auto gate = std::make_shared<quillmar::testing::Gate>();
  auto options = default_options();
  // The gate is captured as a shared pointer by value, so the runner and its reader keep it alive
  // for as long as they exist.
  options.import_runner = [gate](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    const auto reader = import_commands::default_import_metadata_reader();
    import_commands::ImportRunHooks hooks;
    // Wraps the default reader: each read first stops at the gate and then does the normal work,
    // so apart from the delay the run is a real import.
    hooks.reader = [gate, reader](const std::filesystem::path& path, std::optional<std::int64_t> size,
                                  std::optional<std::int64_t> modified) {
      gate->pass();
      return reader(path, size, modified);
    };
    (void)import_commands::import_audio_paths(paths, app, hooks);
  };
  build(std::move(options));
  const auto folder = sound_folder(2);

  backend().import().import_with_progress({folder.string()});
  // The order matters. One read must be inside the gate before the cancel, which proves that the
  // run has started and its start can no longer clear the flag. Releasing before the cancel could
  // let the run reach "finished", and the wait for "canceled" would time out.
  gate->wait_entered(1);
  backend().import().cancel_import();
  gate->release();
  auto shown = frames_until_phase("canceled");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->source, "command");
}

TEST_F(BackendImportTest, AnImportFailingBeforeItsFirstRecordEndsWithAFailedRecord) {
  auto options = default_options();
  // Throws before any progress is sent, so the failed record must come from the code that calls
  // the runner.
  options.import_runner = [](const std::vector<std::string>&, const app_runtime::AppHandle&) {
    throw std::runtime_error("database disk image is malformed");
  };
  build(std::move(options));
  ::testing::internal::CaptureStderr();
  // The folders need not exist because this runner ignores its paths. Two are passed so that the
  // log line has a count of 2 to show.
  backend().import().import_with_progress({(home_.home() / "Sounds").string(), (home_.home() / "More").string()});
  auto shown = frames_until_phase("failed");
  // Read only after the failed record shows, so the error must be logged before that record is
  // published. The capture also ends before the assertion below, which could leave the test early.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->source, "command");
  EXPECT_EQ(shown->imported, 0U);
  EXPECT_NE(log.find("requested_paths=2 error=database disk image is malformed"), std::string::npos) << log;
}

TEST_F(BackendImportTest, AWorkflowRequestAnswersOnceAlsoWithoutItems) {
  build();
  const auto folder = sound_folder(1);
  // The import puts the file into the library, so the later description change has a row to
  // update.
  backend().import().import_with_progress({folder.string()});
  ASSERT_TRUE(frames_until_phase("finished"));
  const std::string path = (folder / "tone 0.wav").string();

  struct Case {
    std::vector<db::WorkflowApplyItemDto> items;
    db::WorkflowApplyResultDto expected;
  };
  // The total counts the items asked for and updated counts those that matched. The known path and
  // "/nowhere.wav" give 2 and 1, and an empty request still answers with 0 and 0.
  const std::vector<Case> cases{
      {{}, {.total = 0, .updated = 0}},
      {{{.path = path, .description = "door slam"}, {.path = "/nowhere.wav", .description = "x"}},
       {.total = 2, .updated = 1}},
  };
  for (const Case& c : cases) {
    auto rx = backend().import().spawn_workflow_apply_changes(c.items);
    // Two layers: the optional says whether an answer has arrived, the Result whether it
    // succeeded. Hence *answer is the Result and **answer the counts.
    std::optional<Result<db::WorkflowApplyResultDto>> answer;
    ASSERT_TRUE(wait_until([&] { 
      if (auto got = rx.try_recv()) answer = std::move(*got);
      return answer.has_value();
     }));
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(**answer, c.expected);
  }
}

}  // namespace
}  // namespace quillmar::backend
