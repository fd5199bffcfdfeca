/*
 * Builds the pretend drive and its volume table before the base fixture's set-up runs, then opens
 * the binding store.
 */
#include "tests/support/volume_library_test.h"

namespace quillmar::testing {

void VolumeLibraryTest::SetUp() {
  base_ = std::filesystem::canonical(home());
  volumes_ = base_ / "Volumes";
  drive_ = volumes_ / "Drive";
  std::filesystem::create_directories(drive_);
  volume_table_.emplace(platform::VolumeTable{.mounts = {{drive_, "ext4", "/dev/sdb1"}}, .parents = {volumes_}});
  ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
  // The macro ends SetUp here too, since a fatal assertion returns only from the function it is
  // in.
  ASSERT_NO_FATAL_FAILURE(open_resolver(base_ / "PortableRoots" / "root-bindings.json"));
}

void VolumeLibraryTest::open_resolver(const std::filesystem::path& bindings) {
  auto resolver = portable_paths::PortablePathResolver::open_at(bindings);
  ASSERT_TRUE(resolver) << resolver.error();
  resolver_ = std::move(*resolver);
}

}  // namespace quillmar::testing
