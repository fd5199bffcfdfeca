#pragma once
// The backend driven the way the window drives it, headless: one poll_updates per frame
// and requests polled without blocking. What the session tests of the library, import,
// folder-watch and artwork services share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/db/migrations.h"
#include "core/lifecycle/sync_config.h"
#include "core/sqlite/sqlite.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_database_actions.h"
#include "platform/folder_chooser.h"
#include "platform/trash.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/gate.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/unremovable_dir.h"
#include "tests/support/wait.h"

namespace quillmar::backend::testing {

using quillmar::testing::wait_until;

// Short mono tones, a tenth of a second each.
inline std::vector<std::string> write_short_tones(const std::filesystem::path& folder, int count) {
  return write_tone_folder(folder, count, 4800, [](int) -> std::uint16_t { return 1; });
}

inline std::string png_bytes() {
  std::vector<unsigned char> pixels(8 * 8 * 3, 90);
  std::string png;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size); },
      &png, 8, 8, 3, pixels.data(), 8 * 3);
  return png;
}

class SessionTest : public BackendTest {
 protected:
  // Frames until the import slot shows `phase`.
  std::optional<ImportProgress> frames_until_phase(std::string_view phase) {
    std::optional<ImportProgress> shown;
    EXPECT_TRUE(wait_until([&] {
      (void)backend().poll_updates();
      shown = backend().import().import_progress();
      return shown && shown->phase == phase;
    })) << "waiting for " << phase << ", shown: " << (shown ? shown->phase : "nothing");
    return shown;
  }

  // Every message of a switch, read frame by frame until the worker has dropped its end;
  // an upgrade's progress records are collected as they arrive.
  struct SwitchSeen {
    std::vector<std::string> kinds;
    std::vector<db::DatabaseUpgradeProgressDto> progress;
    std::optional<DatabaseUiSnapshot> session, full;
    std::string error;
  };
  SwitchSeen frames_of_switch(Rx<DbSwitchMsg> rx) {
    SwitchSeen seen;
    std::optional<Rx<db::DatabaseUpgradeProgressDto>> progress;
    const auto drain = [&] {
      if (!progress) return;
      while (auto record = progress->try_recv()) seen.progress.push_back(std::move(*record));
    };
    EXPECT_TRUE(wait_until([&] {
      (void)backend().poll_updates();
      for (;;) {
        drain();
        auto message = rx.try_recv();
        if (!message) return message.error() == RecvError::Disconnected;
        std::visit(
            [&](auto& m) {
              using M = std::decay_t<decltype(m)>;
              if constexpr (std::is_same_v<M, DbSwitchError>) {
                seen.kinds.push_back("error");
                seen.error = m.message;
              } else if constexpr (std::is_same_v<M, DbSwitchUpgradeStarted>) {
                seen.kinds.push_back("upgrade");
                progress.emplace(std::move(m.progress));
              } else if constexpr (std::is_same_v<M, DbSwitchSessionSnapshot>) {
                seen.kinds.push_back("session");
                seen.session = std::move(m.snapshot);
              } else {
                seen.kinds.push_back("ui");
                seen.full = std::move(m.snapshot);
              }
            },
            *message);
      }
    }));
    drain();
    return seen;
  }

  DatabaseSyncOutcome sync(SyncDirection direction, std::optional<std::string> target = std::nullopt) {
    return answer_of(backend().library().spawn_db_sync_with_target_name(direction, ReplaceExisting::no, std::move(target)));
  }

  DatabaseActionOutcome action(DatabaseActionRequest request) {
    auto result = answer_of(backend().library().spawn_database_action(std::move(request), repaint_));
    EXPECT_TRUE(result) << result.error();
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  }

  // The worker threads a switch or sync leaves (post-switch work) and the maintenance
  // passes they start end before the home goes.
  void wait_for_post_switch_work() {
    EXPECT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; })) << live_worker_count();
    EXPECT_TRUE(db::wait_for_background_database_maintenance(std::chrono::minutes(1)));
  }

  template <typename T>
  T answer_of(Rx<T> rx) {
    std::optional<T> answer;
    EXPECT_TRUE(wait_until([&] {
      (void)backend().poll_updates();
      if (auto got = rx.try_recv()) answer = std::move(*got);
      return answer.has_value();
    }));
    if (!answer) throw std::runtime_error("no answer");
    return std::move(*answer);
  }
};

}  // namespace quillmar::backend::testing
