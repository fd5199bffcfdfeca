#pragma once
// A library in a home whose "Volumes/Drive" poses as a mounted volume (everything else is
// on the start-up volume), with a root binding store.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/roots/portable_path_resolver.h"
#include "platform/volumes.h"
#include "tests/support/library_test.h"

namespace quillmar::testing {

class VolumeLibraryTest : public LibraryTest {
 protected:
  using LibraryTest::LibraryTest;

  // Mounts the drive, then opens the library and "PortableRoots/root-bindings.json".
  void SetUp() override;

  // Opens the root binding store at `bindings` in place of the current one; a failure is
  // fatal.
  virtual void open_resolver(const std::filesystem::path& bindings);

  std::filesystem::path base_;     // the home's canonical path
  std::filesystem::path volumes_;  // base_/Volumes, where volumes are mounted
  std::filesystem::path drive_;    // volumes_/Drive, a mounted volume
  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;

 private:
  std::optional<platform::ScopedVolumeTable> volume_table_;
};

}  // namespace quillmar::testing
