/*
 * Prepares each import test and supplies a metadata reader that acts on the file's name alone. The
 * base class setup has to finish before its database is wrapped in an import library, and a fatal
 * failure there ends this setup too.
 */
#include "tests/support/import_library_test.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/import_fixture.h"

namespace quillmar::testing {

void ImportLibraryTest::SetUp() {
  // `canonical` throws for a missing directory, so the home must exist before the base setup runs.
  base_ = std::filesystem::canonical(home());
  ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
  auto library = import_library_for(shared_db(), base_, control_);
  ASSERT_TRUE(library) << library.error();
  receiver_ = std::move(library->events);
  app_ = library->app;
  const auto fixed = std::chrono::steady_clock::now();
  hooks_.now = [fixed] { return fixed; };
}

import_commands::ImportMetadataReader stand_in_import_reader(std::shared_ptr<Gate> gate) {
  return [gate](const std::filesystem::path& path, std::optional<std::int64_t> size,
                std::optional<std::int64_t> modified) -> import_commands::ImportReadResult {
    const std::string name = path.filename().string();
    // Prefixes are matched by case: "slow_bad.wav" waits and then parses as WAV. Without a gate it
    // does not wait.
    if (name.starts_with("slow") && gate) gate->pass();
    if (name.starts_with("panic")) throw std::runtime_error("reader exploded");
    if (name.starts_with("bad")) return ImportFailureDto{path.string(), "unsupported or unreadable audio file"};
    return db::ParsedAssetOwned{
        .path = path.string(), .fields = {{"AudioFiletype", "WAV"}}, .file_size = size, .file_mtime = modified};
  };
}

}  // namespace quillmar::testing
