#pragma once
// Test builds only: a file of mountinfo lines (the format of /proc/self/mountinfo) that
// stands for the mount table while the program runs. The folder watcher and the volumes
// read it in place of the kernel's, and each rewrite of it (in place, or written beside
// and renamed over it) is heard as a mount or unmount, so a test that cannot mount unplugs
// and replugs a drive by rewriting the file: QUILLMAR_TEST_MOUNT_TABLE names it. Its folder
// is watched with everything below it: give the file a small folder of its own.
#include <filesystem>

namespace quillmar::app {

#ifdef QUILLMAR_TEST_HOOKS
// Reads the file now and follows its rewrites until the program ends; false (and logged)
// when its folder cannot be watched.
bool install_test_mount_table(const std::filesystem::path& file);
#endif

}  // namespace quillmar::app
