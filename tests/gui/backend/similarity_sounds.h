#pragma once
// Sounds for the similarity tests of the window's side: short noise files, each of its own
// seed, entered as assets of a library (newest last), and the wait for a request's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "gui/backend/channel.h"
#include "tests/core/similarity/similarity_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::backend::testing {

// "sound N.wav" under `folder` for N in [first, first + count), as assets "sound-N".
inline std::vector<std::string> add_sound_assets(const db::AppDb& db, const std::filesystem::path& folder, int count,
                                                 int first = 0) {
  std::vector<std::string> paths;
  for (int i = first; i < first + count; ++i) {
    const auto path = folder / ("sound " + std::to_string(i) + ".wav");
    quillmar::testing::similarity::write_wav16(
        path, quillmar::testing::similarity::noise(8820, 0.1f + 0.01f * static_cast<float>(i % 40), 100 + i), 44100, 1);
    const std::string when = "datetime('2025-01-01', '+" + std::to_string(i) + " seconds')";
    quillmar::testing::insert_asset_row(db, "sound-" + std::to_string(i), path.string(),
                                        {{"imported_at", when}, {"filename", "'sound " + std::to_string(i) + ".wav'"}});
    paths.push_back(path.string());
  }
  return paths;
}

// The one answer of a request, waited for in real time; none when it never came.
template <typename T>
std::optional<T> receive(Rx<T>& rx) {
  std::optional<T> got;
  (void)quillmar::testing::wait_until([&] {
    if (auto value = rx.try_recv()) got = std::move(*value);
    return got.has_value();
  });
  return got;
}

}  // namespace quillmar::backend::testing
