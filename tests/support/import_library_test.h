#pragma once
// The base of the tests that run imports on an import library (see import_fixture.h),
// and a stand-in metadata reader for runs without real audio.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "core/import/import_commands.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "tests/support/gate.h"
#include "tests/support/library_test.h"

namespace quillmar::testing {

// An import library in a fresh home: `base_` is the home's canonical path, the handle's
// events wait in `receiver_`, and the clock of `hooks_` stands still, so progress comes by
// count only.
class ImportLibraryTest : public LibraryTest {
 protected:
  ImportLibraryTest() : LibraryTest({.file_name = "library.db"}) {}

  void SetUp() override;

  // Assets in the catalogue, the getting-started placeholder aside.
  int64_t asset_count() const { return number("SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder'"); }

  std::filesystem::path base_;
  std::shared_ptr<ImportControl> control_ = std::make_shared<ImportControl>();
  Receiver<app_runtime::CoreEvent> receiver_;
  app_runtime::AppHandle app_;
  import_commands::ImportRunHooks hooks_;
};

// A metadata reader for runs without real audio: files named "bad*" fail, "slow*" wait at
// `gate`, "panic*" throw; the rest parse as WAV files.
import_commands::ImportMetadataReader stand_in_import_reader(std::shared_ptr<Gate> gate = nullptr);

}  // namespace quillmar::testing
