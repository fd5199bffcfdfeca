#include "core/import/import_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::write_file;

TEST(ImportDiscoveryRulesTest, SupportedAudio) {
  struct Case {
    std::string path;
    bool supported;
  };
  const Case cases[] = {
      {"/s/Take.WAV", true},    {"/s/a.Wave", true},     {"/s/x.RF64", true},      {"/s/a.b.FLAC", true},
      {"/s/q.bwf", true},       {"/s/m.webm", true},     {"/s/song.aifc", false},  {"/s/clip.caf", false},
      {"/s/noext", false},      {"/s/.wav", false},      {"/s/a.", false},         {"/s/dir.wav/file", false},
      {"/s/a.\xff\xfe", false}, {"relative.mp3", true},  {"/s/..wav", true},       {"/s/mp3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_supported_audio(c.path), c.supported) << c.path;
    // The walk judges a listed file by its name alone, with the same answer.
    EXPECT_EQ(is_supported_audio_name(fs::path(c.path).filename().native()), c.supported) << c.path;
  }
}

TEST(ImportDiscoveryRulesTest, ExcludedFilesAndFolders) {
  struct Case {
    std::string path;
    bool excluded_file;
    bool excluded_directory;
  };
  const Case cases[] = {
      {"/s/a.wav", false, false},
      {"/s/_Render.wav", true, false},  // the underscore rule is for file names only
      {"/s/.hidden.wav", true, true},
      {"/s/.git/a.wav", true, true},
      {"/s/.git/deep/er/a.wav", true, true},
      {"/s/_old/a.wav", false, false},
      {"/s/_old", true, false},
      {"/s/./a.wav", false, false},
      {"/s/../a.wav", false, false},
      {"/", false, false},
      {"/s/.\xff/a.wav", false, false},  // components that are not UTF-8 never match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_import_audio_file(c.path), c.excluded_file) << c.path;
    EXPECT_EQ(is_excluded_import_directory(c.path), c.excluded_directory) << c.path;
  }
  // A listed file's own name: the file rules without the parent's components.
  for (const char* name : {"a.wav", "_Render.wav", ".hidden.wav", ".\xff.wav", "_\xfe.wav"}) {
    EXPECT_EQ(is_excluded_import_audio_name(name), is_excluded_import_audio_file(fs::path("/s") / name)) << name;
  }
}

class ImportDiscoveryWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()) / "Sounds";
    for (const char* file : {"a.wav", "B.MP3", "c.txt", ".hidden.wav", "_render.wav", "noext", "sub/d.flac",
                             "sub/e.aifc", "_old/f.ogg", ".git/g.wav", "deep/x/y/z.m4a"}) {
      write_file(root_ / file, "data");
    }
    fs::create_directory_symlink(root_, root_ / "loop");     // a loop back to the root
    fs::create_symlink(root_ / "a.wav", root_ / "link.wav");  // a link to a file
    fs::create_directory_symlink(root_, dir_.path() / "SoundsLink");
  }

  std::vector<ImportAudioFile> scan(const std::vector<std::string>& requested,
                                    const std::vector<db::ManualDeletedPath>& skip = {}) {
    context_.requested_paths = requested.size();
    return scan_requested_import_paths(requested, cancel_, context_, skip, cancel_seen_);
  }

  // Paths relative to `base`, sorted (the file system decides the order within a folder).
  static std::vector<std::string> relative_sorted(const std::vector<ImportAudioFile>& files, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(fs::path(file.path).lexically_relative(base).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  quillmar::testing::ScopedHome home_;
  quillmar::testing::TempDir dir_;
  fs::path root_;
  std::atomic<bool> cancel_{false};
  ImportScanContext context_;
  bool cancel_seen_ = false;
};

TEST_F(ImportDiscoveryWalkTest, WalksTheTreeWithTheExclusionRules) {
  auto files = scan({root_.string()});
  EXPECT_EQ(relative_sorted(files, root_),
            (std::vector<std::string>{"B.MP3", "_old/f.ogg", "a.wav", "deep/x/y/z.m4a", "sub/d.flac"}));
  EXPECT_FALSE(cancel_seen_);
  EXPECT_EQ(context_.discovered.load(), 5u);
  // The requested path, 12 entries of the root (.git is listed but not walked; the two
  // links are listed, not followed), 2 in sub, 1 each in _old, deep, deep/x, deep/x/y.
  EXPECT_EQ(context_.filesystem_entries_seen.load(), 1u + 12u + 2u + 1u + 1u + 1u + 1u);
  EXPECT_EQ(context_.skipped, 2u);  // .hidden.wav and _render.wav; c.txt and noext are no audio
  EXPECT_TRUE(context_.failures.empty());
  for (const auto& file : files) {
    ASSERT_TRUE(file.size.has_value());
    EXPECT_EQ(*file.size, 4);
    EXPECT_TRUE(file.modified.has_value());
  }
}

TEST_F(ImportDiscoveryWalkTest, FollowsARequestedLinkAndKeepsItsPath) {
  auto files = scan({(dir_.path() / "SoundsLink").string()});
  EXPECT_EQ(relative_sorted(files, dir_.path() / "SoundsLink"),
            (std::vector<std::string>{"B.MP3", "_old/f.ogg", "a.wav", "deep/x/y/z.m4a", "sub/d.flac"}));
}

TEST_F(ImportDiscoveryWalkTest, RequestedFilesFollowTheSameRulesAndAreNotDeduplicated) {
  auto files = scan({(root_ / "a.wav").string(), (root_ / "_render.wav").string(), (root_ / "c.txt").string(),
                     (root_ / "missing.wav").string(), (root_ / ".git").string(), (root_ / ".git" / "g.wav").string(),
                     (root_ / "sub").string(), (root_ / "a.wav").string()});
  std::vector<std::string> got;
  for (const auto& file : files) got.push_back(fs::path(file.path).lexically_relative(root_).string());
  EXPECT_EQ(got, (std::vector<std::string>{"a.wav", "sub/d.flac", "a.wav"}));
  EXPECT_EQ(context_.skipped, 3u);  // _render.wav, the .git folder and the file inside it
  EXPECT_EQ(context_.failures, (std::vector<ImportFailureDto>{
                                   {(root_ / "missing.wav").string(),
                                    "requested path does not exist: 找不到该文件或文件夹。"}}));
}

// A folder that cannot be listed, a requested path that is not there and one too long to
// open are kept with their reasons, in the order met; the rest of the walk goes on.
TEST_F(ImportDiscoveryWalkTest, WhatCannotBeReachedIsKeptWithItsReason) {
  context_.folder_open_error = [&](const fs::path& folder) -> std::optional<int> {
    if (folder == root_ / "sub") return EACCES;
    return std::nullopt;
  };
  const fs::path too_long = root_ / std::string(300, 'x');

  auto files = scan({root_.string(), (root_ / "missing.wav").string(), too_long.string()});

  EXPECT_EQ(relative_sorted(files, root_),
            (std::vector<std::string>{"B.MP3", "_old/f.ogg", "a.wav", "deep/x/y/z.m4a"}));
  EXPECT_EQ(context_.failures,
            (std::vector<ImportFailureDto>{
                {(root_ / "sub").string(), "folder could not be read: 没有访问权限。"},
                {(root_ / "missing.wav").string(), "requested path does not exist: 找不到该文件或文件夹。"},
                {too_long.string(), "path too long to open: 名称过长。"}}));
}

// The order one thread's depth-first walk meets files and closed folders in, each folder
// in its listing's order.
void listed_depth_first(const fs::path& folder, const std::vector<fs::path>& closed, std::vector<std::string>& files,
                        std::vector<std::string>& unreadable) {
  if (std::find(closed.begin(), closed.end(), folder) != closed.end()) {
    unreadable.push_back(folder.string());
    return;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) {
      listed_depth_first(entry.path(), closed, files, unreadable);
    } else {
      files.push_back(entry.path().string());
    }
  }
}

// Many folders are listed side by side; the files, the folders that could not be listed
// and the counts still come out as one thread's depth-first walk gives them.
TEST_F(ImportDiscoveryWalkTest, ManyFoldersComeOutInOneWalksOrder) {
  const fs::path tree = dir_.path() / "Tree";
  for (int top = 0; top < 6; ++top) {
    const fs::path library = tree / ("Library " + std::to_string(top));
    for (int file = 0; file < 3; ++file) write_file(library / ("f" + std::to_string(file) + ".wav"), "data");
    for (int sub = 0; sub < 4; ++sub) {
      const fs::path category = library / ("Category " + std::to_string(sub));
      for (int file = 0; file < 3; ++file) write_file(category / ("g" + std::to_string(file) + ".wav"), "data");
      write_file(category / "Misc" / "h.wav", "data");
    }
  }
  const std::vector<fs::path> closed = {tree / "Library 4", tree / "Library 2" / "Category 1",
                                        tree / "Library 2" / "Category 3" / "Misc"};
  context_.folder_open_error = [&](const fs::path& folder) -> std::optional<int> {
    if (std::find(closed.begin(), closed.end(), folder) != closed.end()) return EACCES;
    return std::nullopt;
  };
  std::vector<std::string> expected_files;
  std::vector<std::string> expected_unreadable;
  listed_depth_first(tree, closed, expected_files, expected_unreadable);
  ASSERT_EQ(expected_files.size(), 5u * 3u + 5u * 4u * 4u - 4u - 1u);

  for (int round = 0; round < 3; ++round) {
    context_.filesystem_entries_seen = 0;
    context_.discovered = 0;
    context_.failures.clear();
    auto files = scan({tree.string()});
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    EXPECT_EQ(paths, expected_files) << round;
    std::vector<std::string> unreadable;
    for (const auto& failure : context_.failures) unreadable.push_back(failure.path);
    EXPECT_EQ(unreadable, expected_unreadable) << round;
    EXPECT_EQ(context_.discovered.load(), expected_files.size());
    // The requested folder, then every entry of each folder that could be listed.
    EXPECT_EQ(context_.filesystem_entries_seen.load(), 1u + 6u + 5u * 7u + 5u * 4u * 5u - 5u - 1u);
  }
}

TEST_F(ImportDiscoveryWalkTest, OverlappingRequestsDiscoverTwice) {
  auto files = scan({root_.string(), (root_ / "sub").string()});
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files.back().path, root_ / "sub" / "d.flac");
}

TEST_F(ImportDiscoveryWalkTest, SkipList) {
  using Kind = db::ManualDeletedPathKind;
  std::vector<db::ManualDeletedPath> skip = {
      {(root_ / "sub").string(), Kind::Directory},
      {(root_ / "de").string(), Kind::Directory},  // a name prefix, not a folder above deep/
      {(root_ / "a.wav").string(), Kind::File},
      {(root_ / "_old").string(), Kind::File},  // a file entry never matches a folder
  };
  EXPECT_EQ(relative_sorted(scan({root_.string()}, skip), root_),
            (std::vector<std::string>{"B.MP3", "_old/f.ogg", "deep/x/y/z.m4a"}));
  // A requested folder with a trailing separator still matches its directory entry.
  EXPECT_TRUE(scan({(root_ / "sub").string() + "/"}, skip).empty());
}

TEST_F(ImportDiscoveryWalkTest, CancelBeforeTheScanFindsNothing) {
  cancel_ = true;
  EXPECT_TRUE(scan({root_.string()}).empty());
  EXPECT_TRUE(cancel_seen_);
  EXPECT_EQ(context_.filesystem_entries_seen.load(), 0u);
}

TEST_F(ImportDiscoveryWalkTest, CancelDuringTheWalkStopsAtTheNextEntry) {
  // The progress clock is read once per entry: the flag goes up while the first entry
  // of the root is being counted.
  int reads = 0;
  auto now = std::chrono::steady_clock::now();
  context_.now = [&] {
    if (++reads == 2) cancel_ = true;
    return now;
  };
  EXPECT_TRUE(scan({root_.string(), root_.string()}).empty());
  EXPECT_TRUE(cancel_seen_);
  EXPECT_EQ(context_.filesystem_entries_seen.load(), 2u);
}

TEST_F(ImportDiscoveryWalkTest, ReportsScanningProgressByCountAndByTime) {
  fs::path flat = dir_.path() / "Flat";
  for (const char* name : {"1.wav", "2.wav", "3.wav"}) write_file(flat / name, "x");
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  context_.app = app_runtime::AppHandle::builder().event_sink(std::move(sender)).build();
  context_.progress_interval = 2;
  context_.source = "folder-watch";
  auto fixed = std::chrono::steady_clock::now();
  auto clock = fixed;
  context_.last_scan_progress = fixed;
  context_.now = [&] { return clock; };

  auto collect = [&] {
    std::vector<std::pair<std::uint64_t, bool>> got;  // (discovered, current path set)
    while (auto event = receiver.try_recv()) {
      EXPECT_EQ(event->name, "quillmar-import-progress");
      EXPECT_EQ(event->payload["phase"], "scanning");
      EXPECT_EQ(event->payload["scan_finished"], false);
      EXPECT_EQ(event->payload["source"], "folder-watch");
      got.emplace_back(event->payload["discovered"].get<std::uint64_t>(), event->payload["current_path"].is_string());
    }
    return got;
  };

  // Entries 1 (the folder), 2 and 4 are due by count; files 1 and 2 by their own rule.
  EXPECT_EQ(scan({flat.string()}).size(), 3u);
  EXPECT_EQ(collect(), (std::vector<std::pair<std::uint64_t, bool>>{{0, true}, {0, true}, {1, true}, {2, true}, {2, true}}));

  // With 150 ms passing between readings, every entry and every file is due.
  ImportScanContext timed;
  timed.app = context_.app;
  timed.progress_interval = 100;
  timed.source = "folder-watch";
  timed.last_scan_progress = fixed;
  timed.now = [&] { return clock += std::chrono::milliseconds(150); };
  bool seen = false;
  scan_requested_import_paths({flat.string()}, cancel_, timed, {}, seen);
  EXPECT_EQ(collect().size(), 4u + 3u);
}

TEST(ImportDiscoveryChannelTest, HandsFilesToTheChannel) {
  std::atomic<bool> cancel{false};
  auto [sender, receiver] = bounded_channel<ImportAudioFile>(1);
  ImportAudioFile file{.size = 1, .modified = 2, .modified_ns = std::nullopt, .path = "/s/a.wav"};

  EXPECT_FALSE(send_import_audio_file_to_channel(sender, file, cancel));
  // Full: the producer waits until a worker takes the queued file.
  std::thread worker([&receiver] { receiver.recv(); });
  EXPECT_FALSE(send_import_audio_file_to_channel(sender, file, cancel));
  worker.join();
  EXPECT_EQ(receiver.try_recv().value(), file);

  cancel = true;
  EXPECT_TRUE(send_import_audio_file_to_channel(sender, file, cancel));
  EXPECT_FALSE(receiver.try_recv().has_value());

  cancel = false;
  receiver.close();
  EXPECT_TRUE(send_import_audio_file_to_channel(sender, file, cancel));
}

TEST(ImportDiscoveryMetadataTest, ReadsTypesWithAndWithoutFollowingLinks) {
  quillmar::testing::TempDir dir;
  write_file(dir.path() / "f.wav", "12345");
  fs::create_symlink(dir.path() / "f.wav", dir.path() / "l.wav");
  auto file = read_import_file_metadata(dir.path() / "f.wav", false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, ImportFileType::Regular);
  EXPECT_EQ(file->size, 5);
  EXPECT_EQ(read_import_file_metadata(dir.path() / "l.wav", false)->type, ImportFileType::Symlink);
  EXPECT_EQ(read_import_file_metadata(dir.path() / "l.wav", true)->type, ImportFileType::Regular);
  EXPECT_EQ(read_import_file_metadata(dir.path(), true)->type, ImportFileType::Directory);
  EXPECT_FALSE(read_import_file_metadata(dir.path() / "missing", true));
}

}  // namespace
}  // namespace quillmar::import_commands
