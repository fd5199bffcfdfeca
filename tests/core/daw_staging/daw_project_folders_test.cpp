// The open project's folder inferred from what Studio One, Cubase and Nuendo show and hold
// open: window titles, recent-document settings, open-file listings, the folder search on
// real trees, and the copy into a song's Media folder.
#include "core/daw_staging/daw_project_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::clipboard_spot_commands {
namespace {

namespace fs = std::filesystem;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

TEST(StudioOneTitles, NameTheSongBetweenTheDashAndTheUnsavedMarks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Studio One 6 - Chase Scene *", "Chase Scene"},
      {"Studio Pro \u2013 Trailer\u2022", "Trailer"},
      {"  Studio One \u2014 Big Hit  ", "Big Hit"},
      {"Studio One 7 - Mix **\u2022 ", "Mix"},
      {"Studio One - 2024 Cue", "2024 Cue"},
      {"Studio One", std::nullopt},
      {"Studio One 6 Song", std::nullopt},
      {"Studio One 6 - *", std::nullopt},
      {"Cubase 13 - Project", std::nullopt},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(studioone_song_name_from_window_title(title), name) << title;
}

TEST(StudioOneRecentDocuments, DecodeFileUrlsOfSongs) {
  const std::string text =
      "\xEF\xBB\xBF<Recent>\n"
      "<Url url=\"file:///Users/a/Songs/Chase%20Scene/Chase%20Scene.song\"/>\n"
      "<Url url=\"file://localhost/Users/a/Songs/Other/Other.song.autosave\"/>\n"
      "<Url url=\"file:///Users/a/notes.txt\"/>\n"
      "<Url url=\"http://example.invalid/x.song\"/>\n"
      "<Url url=\"file://\"/>\n"
      "<Url url=\"  file:///T/100%zz/T.songtemplate \"/>\n"
      "<Url url=\"file:///open/ended.song";
  EXPECT_EQ(studioone_recent_song_paths_from_settings(text),
            (std::vector<std::string>{"/Users/a/Songs/Chase Scene/Chase Scene.song",
                                      "/Users/a/Songs/Other/Other.song.autosave", "/T/100%zz/T.songtemplate"}));
}

TEST(StudioOneRecentDocuments, PickTheFirstPathOfTheSongOrAnExistingSong) {
  TempDir dir;
  write_file(dir.path() / "Real" / "Real.song", "x");
  const std::string real = (dir.path() / "Real" / "Real.song").string();
  const std::vector<std::string> paths = {"/gone/Gone.song", "/Songs/Chase/Other.song", "/Songs/X/Chase.song", real,
                                          "/Volumes/Drive/Y/Y.song"};
  EXPECT_EQ(studioone_project_folder_from_recent_paths("Chase", paths), "/Songs/Chase");
  EXPECT_EQ(studioone_project_folder_from_recent_paths(" ", paths), (dir.path() / "Real").string());
  EXPECT_EQ(studioone_project_folder_from_recent_paths(std::nullopt, {"/gone/Gone.song", "/Volumes/Drive/Y/Y.song"}),
            "/Volumes/Drive/Y");
  EXPECT_EQ(studioone_project_folder_from_recent_paths("Nope", paths), std::nullopt);
}

TEST(StudioOneOpenFiles, CacheAndHistoryWeighTenMediaOne) {
  TempDir dir;
  const fs::path a = dir.path() / "Alpha", b = dir.path() / "Beta", bare = dir.path() / "Bare";
  write_file(a / "Alpha.song", "x");
  write_file(b / "Beta.song", "x");
  std::string listing = "p1\n";
  for (int i = 0; i < 3; ++i) listing += "n" + (a / "Media" / ("m" + std::to_string(i) + ".wav")).string() + "\n";
  listing += "n" + (b / "Cache" / "c.wav").string() + "\n";
  listing += "n" + (bare / "Media" / "x.wav").string() + "\n";  // no song file there
  const StudioOneEvidence evidence = studioone_evidence({}, listing);
  EXPECT_EQ(evidence.weighted, (std::vector<std::pair<std::string, std::uint64_t>>{{a.string(), 3}, {b.string(), 10}}));
  EXPECT_EQ(studioone_folder_from_evidence(evidence), b.string());

  // Equal weights: the later one wins; a song named in a title picks its own folder.
  const std::string tie = "n" + (a / "History" / "h.wav").string() + "\nn" + (b / "Cache" / "c.wav").string() + "\n";
  EXPECT_EQ(studioone_folder_from_evidence(studioone_evidence({}, tie)), b.string());
  EXPECT_EQ(studioone_folder_from_evidence(studioone_evidence({"Studio One 6 - Alpha"}, tie)), a.string());

  // An open song file outranks every weight.
  const std::string open_song = tie + "n" + (dir.path() / "Open" / "Open.song").string() + "\n";
  EXPECT_EQ(studioone_folder_from_evidence(studioone_evidence({}, open_song)), (dir.path() / "Open").string());
}

TEST(SteinbergListing, AProjectFileWinsElseTheMostUsedProjectAboveAudio) {
  TempDir dir;
  const fs::path one = dir.path() / "One", two = dir.path() / "Two";
  write_file(one / "One.cpr", "x");
  write_file(two / "Two.NPR", "x");
  const auto audio = [](const fs::path& project, const char* name) {
    return "n" + (project / "Audio" / name).string() + "\n";
  };
  struct Case {
    const char* what;
    std::string listing;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"project file first", audio(two, "a.wav") + "n/elsewhere/Song.cpr (deleted)\n" + audio(two, "b.wav"),
       "/elsewhere"},
      {"most used project", audio(one, "a.wav") + audio(two, "b.wav") + audio(two, "c.wav"), two.string()},
      {"tie to the later", audio(two, "a.wav") + audio(one, "b.wav"), one.string()},
      {"external volume", "n/Volumes/Drive/Film/Audio/Sub/x.wav\n", "/Volumes/Drive/Film"},
      {"no project there", audio(dir.path() / "Loose", "x.wav"), std::nullopt},
      {"not audio", "n" + (one / "Audio" / "notes.txt").string() + "\n", std::nullopt},
      {"nothing", "p1\nf3\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(steinberg_project_folder_from_listing(c.listing), c.folder) << c.what;
  EXPECT_FALSE(is_external_volume_path("/Volumes"));
  EXPECT_TRUE(is_steinberg_project_path_name("/a/b.Cpr"));
  EXPECT_FALSE(is_steinberg_project_path_name("/a/b.cprx"));
}

TEST(StudioOneSongFolder, FromATransferPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/Songs/Chase/MEDIA", "/Songs/Chase"},
      {" /Songs/Chase/media/ ", "/Songs/Chase"},
      {"/Songs/Chase/Audio", "/Songs/Chase/Audio"},
      {"Media", "Media"},
      {"   ", std::nullopt},
  };
  for (const auto& [path, song] : cases) EXPECT_EQ(studioone_song_dir_from_transfer_path(path), song) << path;
  EXPECT_EQ(studioone_media_folder("/Songs/Chase"), "/Songs/Chase/Media");
}

// A song file at `folder`, modified `age` ago.
void song_at(const fs::path& folder, const std::string& name, std::chrono::hours age) {
  write_file(folder / (name + ".song"), "x");
  fs::last_write_time(folder / (name + ".song"), fs::file_time_type::clock::now() - age);
}

TEST(StudioOneFolderSearch, FindsTheNewestSongOfTheNameWithinSevenLevels) {
  ScopedHome home;
  const fs::path songs = home.home() / "Documents" / "Studio One" / "Songs";
  song_at(songs / "Old" / "Chase", "Chase", std::chrono::hours(48));
  song_at(songs / "New" / "Renamed", "Chase", std::chrono::hours(1));
  song_at(songs / "Cache" / "Chase", "Chase", std::chrono::hours(0));  // skipped name
  song_at(songs / "1" / "2" / "3" / "4" / "5" / "6" / "Chase", "Chase", std::chrono::hours(0));  // too deep
  song_at(songs / "Other", "Other", std::chrono::hours(0));
  EXPECT_EQ(studioone_folder_search("Chase"), (songs / "New" / "Renamed").string());
  EXPECT_EQ(studioone_folder_search("Other"), (songs / "Other").string());
  EXPECT_EQ(studioone_folder_search("Missing"), std::nullopt);

  // Found through the support folder's recent documents too, before the search.
  const fs::path support = home.home() / "Library" / "Application Support" / "PreSonus" / "Studio One 6";
  write_file(support / "RecentDocuments.settings",
             "<Url url=\"file://" + (songs / "Old" / "Chase" / "Chase.song").string() + "\"/>");
  EXPECT_EQ(studioone_support_directories(), std::vector<fs::path>{support});
  EXPECT_EQ(studioone_folder_from_settings("Chase"), (songs / "Old" / "Chase").string());
}

TEST(StudioOneMediaCopy, CopiesUnderAFreeNameAndKeepsFilesAlreadyThere) {
  TempDir dir;
  const fs::path song = dir.path() / "Song";
  write_file(dir.path() / "in" / "hit.wav", "one");
  write_file(dir.path() / "again" / "hit.wav", "two");
  auto first = copy_into_studioone_media_folder(dir.path() / "in" / "hit.wav", song);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (song / "Media" / "hit.wav").string());
  auto second = copy_into_studioone_media_folder(dir.path() / "again" / "hit.wav", song);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (song / "Media" / "hit 2.wav").string());
  auto inside = copy_into_studioone_media_folder(song / "Media" / "hit.wav", song);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, (song / "Media" / "hit.wav").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(song / "Media"), fs::directory_iterator()), 2) << "no third copy";
  EXPECT_EQ(copy_into_studioone_media_folder(dir.path() / "none.wav", song).error(),
            "文件不存在：" + (dir.path() / "none.wav").string());
}

}  // namespace
}  // namespace quillmar::clipboard_spot_commands
