/*
 * Pins down how path text is cleaned, which folders are derived from the environment, and how
 * older folders are moved into current ones without replacing a file. Folder tests lay out their
 * files first and then call a lookup, because a lookup may itself create folders and run the
 * migrations. Move tests compare both sides afterwards, so that a file which could not move is
 * shown to be still at its source. The last part replaces the renameat2 call through a
 * process-wide seam and drives the fallback, first step by step and then from competing threads.
 */
#include "core/runtime/path_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::path_utils {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(PathText, SanitizeFileStem) {
  // Literals are split after a hex escape when the next character is a hex digit, since the escape
  // would otherwise swallow it. In the first case the outer spaces go, then the dots, then "/" and
  // ":" become "_", which gives "a_b_c". Invalid UTF-8 such as a lone 0xFF becomes U+FFFD.
  const TextCase cases[] = {
      {"  ..a/b:c..  ", "a_b_c"},
      {"...", ""},
      {"", ""},
      {"kick 01", "kick 01"},
      {"a\"*<>?\\|b", "a_______b"},
      {"\tx\n", "_x_"},             // control characters are replaced before trimming
      {"a\x7f" "b\xc2\x85" "c", "a_b_c"},  // U+007F and U+0085
      {"\xe3\x80\x80\xe9\x9f\xb3\xe6\x95\x88\xc2\xa0", "\xe9\x9f\xb3\xe6\x95\x88"},  // Unicode spaces
      {". a .", " a "},             // dots are trimmed after white space
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_stem(c.input), c.expected) << c.input;
}

TEST(PathText, NormalizeFolderName) {
  // Backslashes turn into slashes, and trimming covers Unicode spaces as well, here U+3000 in
  // front and U+2003 behind.
  const TextCase cases[] = {
      {"  Foo\\Bar  ", "foo/bar"},
      {"\xe3\x80\x80SFX\xe2\x80\x83", "sfx"},
      {"\xc3\x84" "B", "\xc3\x84" "b"},  // only ASCII letters are lowered
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_folder_name(c.input), c.expected) << c.input;
}

TEST(PathText, StripWindowsExtendedPathPrefix) {
  // UNC is recognised in either case, but only with a separator after it: "UNC\srv" becomes
  // "//srv", while "UNCx" is an ordinary name and just loses the prefix. Backslashes are turned
  // round even where there is no prefix to strip.
  const TextCase cases[] = {
      {"\\\\?\\C:\\Music", "C:/Music"},
      {"\\\\?\\UNC\\srv\\share", "//srv/share"},
      {"\\\\?\\unc\\srv", "//srv"},
      {"\\\\?\\", ""},
      {"//?/UNCx", "UNCx"},
      {"/Users/\xe9\x9f\xb3\xe6\x95\x88/x", "/Users/\xe9\x9f\xb3\xe6\x95\x88/x"},
      {"a\\b", "a/b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_windows_extended_path_prefix(c.input), c.expected) << c.input;
}

TEST(PathText, NormalizedPathKey) {
  // Trailing slashes go, except that a path made of slashes alone keeps one, so "//" gives "/" and
  // not an empty key. Letter case, inner double slashes and a trailing space all stay part of the
  // key. The last case loses its prefix first and then its closing separator.
  const TextCase cases[] = {
      {"/Users/a///", "/Users/a"},
      {"/", "/"},
      {"//", "/"},
      {"a//", "a"},
      {"", ""},
      {"/a//b/./../c ", "/a//b/./../c "},  // a textual identity: nothing is resolved
      {"/A/b", "/A/b"},
      {"/a/\xff", "/a/\xef\xbf\xbd"},
      {"\\\\?\\C:\\x\\", "C:/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_path_key(c.input), c.expected) << c.input;
}

TEST(PathText, PathIsSameOrDescendant) {
  struct Case {
    std::string path, base;
    bool expected;
  };
  // A match must end at a separator: "/a/bc" starts with the text "/a/b" but is its sibling.
  // Trailing slashes on either side make no difference, and "/" holds absolute paths only, so "x"
  // is not below it.
  const Case cases[] = {
      {"/a/bc", "/a/b", false},  {"/a/b/c", "/a/b/", true}, {"/A/b", "/a/b", false},
      {"/a/b", "/a/b", true},    {"/a/b///", "/a/b", true}, {"/a", "/a/b", false},
      {"/x/y", "/", true},       {"/", "/", true},          {"x", "/", false},
      {"/a/b/../c", "/a/b", true},  // textual: ".." is not resolved
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_same_or_descendant(c.path, c.base), c.expected) << c.path << " under " << c.base;
  }
}

// ---- folders ----------------------------------------------------------------------------

fs::path data_home(const ScopedHome& home) { return home.home() / ".local/share"; }

TEST(Folders, SupportRootIsCreatedInTheDataFolder) {
  ScopedHome home;
  auto root = quillmar_support_root_from_env();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, data_home(home) / "quillmar");
  EXPECT_TRUE(fs::is_directory(*root));
}

TEST(Folders, WithoutHomeEveryLookupOnTheSupportRootFails) {
  ScopedHome home;
  home.env().unset("HOME");
  // The XDG variables must go along with HOME, so that no base folder is left to build a path
  // from.
  home.env().unset("XDG_DATA_HOME");
  home.env().unset("XDG_CONFIG_HOME");
  EXPECT_EQ(quillmar_support_root_from_env().error(), "HOME not set");
  EXPECT_EQ(vst_plugins_database_path().error(), "HOME not set");
  EXPECT_EQ(quillmar_import_error_reports_dir().error(), "HOME not set");
  EXPECT_EQ(quillmar_asset_operation_reports_dir().error(), "HOME not set");
  EXPECT_EQ(quillmar_user_config_dir().error(), "HOME not set");
  // The database lookup reports its own text here instead of passing on the one from the support
  // root.
  EXPECT_EQ(default_quillmar_database_dir().error(), "failed to resolve system data directory");
  cleanup_legacy_vst_plugins_databases();  // does nothing, fails nothing
}

TEST(Folders, SupportRootFoldersAreCreated) {
  ScopedHome home;
  const fs::path root = data_home(home) / "quillmar";
  auto vst = vst_plugins_database_path();
  ASSERT_TRUE(vst) << vst.error();
  EXPECT_EQ(*vst, root / "VstCache" / "vst_plugins.db");
  EXPECT_TRUE(fs::is_directory(root / "VstCache"));
  // The lookup prepares the folder and only names the database in it; the file itself must not
  // appear.
  EXPECT_FALSE(fs::exists(*vst));
  EXPECT_EQ(quillmar_import_error_reports_dir().value(), root / "ImportErrorReports");
  EXPECT_EQ(quillmar_asset_operation_reports_dir().value(), root / "AssetOperationReports");
  EXPECT_TRUE(fs::is_directory(root / "ImportErrorReports"));
  EXPECT_TRUE(fs::is_directory(root / "AssetOperationReports"));
  EXPECT_EQ(quillmar_user_config_dir().value(), home.home() / ".config" / "quillmar");
  EXPECT_TRUE(fs::is_directory(home.home() / ".config" / "quillmar"));
}

TEST(Folders, CreationFailuresNameTheFolder) {
  ScopedHome home;
  // A plain file in the folder's place makes creation fail for any user, whereas permission bits
  // would not stop root.
  write_file(data_home(home) / "quillmar", "a file where the support root belongs");
  EXPECT_TRUE(quillmar_support_root_from_env().error().starts_with("failed to create support root: "));
  // An error from the support root is passed on unchanged, so a caller sees the step that really
  // failed.
  EXPECT_EQ(vst_plugins_database_path().error(), quillmar_support_root_from_env().error());

  // The blocking file has to go first, since the next lines need "quillmar" to be a folder with
  // blocking files inside it.
  fs::remove(data_home(home) / "quillmar");
  write_file(data_home(home) / "quillmar" / "VstCache", "");
  write_file(data_home(home) / "quillmar" / "ImportErrorReports", "");
  write_file(home.home() / ".config" / "quillmar", "");
  EXPECT_TRUE(vst_plugins_database_path().error().starts_with("failed to create VST cache directory: "));
  EXPECT_TRUE(quillmar_import_error_reports_dir().error().starts_with(
      "failed to create import error reports directory: "));
  EXPECT_TRUE(quillmar_user_config_dir().error().starts_with("failed to create user config directory: "));

  write_file(data_home(home) / "quillmar" / "Databases", "");
  EXPECT_TRUE(default_quillmar_database_dir().error().starts_with("failed to create database directory: "));
}

TEST(Folders, DocumentsRootFollowsUserDirsThenHomeThenTemp) {
  ScopedHome home;
  EXPECT_EQ(default_quillmar_documents_root(), home.home() / "Documents" / "Quillmar");

  // This per-user file takes precedence over the fixed "Documents" name, and its $HOME is
  // expanded, so the result is the home folder plus "Dokumente/Quillmar".
  write_file(home.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(default_quillmar_documents_root(), home.home() / "Dokumente" / "Quillmar");

  TempDir tmp;
  home.env().set("TMPDIR", tmp.path().string());
  home.env().unset("HOME");
  // Without this, the config folder could still lead to the user-dirs file written above, and the
  // temporary folder would not be reached.
  home.env().unset("XDG_CONFIG_HOME");
  EXPECT_EQ(default_quillmar_documents_root(), tmp.path() / "Quillmar");
  // The default lookup only computes a path; this call also creates the folder, which the check
  // below relies on.
  auto created = quillmar_documents_root_from_env();
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "Quillmar"));
}

TEST(Folders, DefaultDocumentsFoldersAreOnlyNamed) {
  ScopedHome home;
  const fs::path root = home.home() / "Documents" / "Quillmar";
  EXPECT_EQ(quillmar_temp_subdir("quillmar_daw_drag"), root / "Temp" / "quillmar_daw_drag");
  EXPECT_EQ(default_rec_directory(), root / "Rec");
  EXPECT_EQ(default_render_directory(), root / "Render");
  EXPECT_EQ(default_daw_drag_directory(), root / "Transfer");
  // None of the four calls above may create anything, so asking for a default leaves no empty
  // folders in the user's documents.
  EXPECT_FALSE(fs::exists(root));
}

TEST(Folders, DocumentsRootTakesOverTheLegacySupportFolders) {
  ScopedHome home;
  const fs::path support = data_home(home) / "quillmar";
  const fs::path docs = home.home() / "Documents" / "Quillmar";
  // "AI REF" has no counterpart in the documents folder and can move whole, while "Mods" exists on
  // both sides with one clashing name, m.wav, and one free name, n.wav.
  write_file(support / "AI REF" / "voice.wav", "ref");
  write_file(support / "Mods" / "m.wav", "old");
  write_file(support / "Mods" / "n.wav", "n");
  write_file(docs / "Mods" / "m.wav", "new");

  // Asking for one subfolder is enough to migrate the others too: "AI REF" moves although only
  // "Mods" was requested.
  auto sub = quillmar_documents_subdir("Mods");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(*sub, docs / "Mods");
  EXPECT_EQ(read_file(docs / "AI REF" / "voice.wav"), "ref");
  EXPECT_FALSE(fs::exists(support / "AI REF"));
  EXPECT_EQ(read_file(docs / "Mods" / "n.wav"), "n");
  EXPECT_EQ(read_file(docs / "Mods" / "m.wav"), "new");  // the existing target wins
  EXPECT_EQ(read_file(support / "Mods" / "m.wav"), "old");
  // No folder of this name was laid out at the source, so none may turn up at the target.
  EXPECT_FALSE(fs::exists(docs / "AIVoiceOutput"));
}

TEST(Folders, SupportRootThatIsTheDocumentsRootMigratesNothing) {
  ScopedHome home;
  const fs::path support = data_home(home) / "quillmar";
  write_file(support / "AI REF" / "voice.wav", "ref");
  // An empty folder is the sensitive part: a merge of "Mods" into itself would treat it as emptied
  // and remove it.
  fs::create_directories(support / "Mods" / "empty");
  fs::create_directories(home.home() / "Documents");
  // The two roots now differ as text but are one folder on disk, so comparing the path strings
  // would not notice that source and target coincide.
  fs::create_directory_symlink(support, home.home() / "Documents" / "Quillmar");

  ASSERT_TRUE(quillmar_documents_root_from_env());
  EXPECT_EQ(read_file(support / "AI REF" / "voice.wav"), "ref");
  EXPECT_TRUE(fs::is_directory(support / "Mods" / "empty"));
}

TEST(Folders, DocumentsRootCreationFailure) {
  ScopedHome home;
  write_file(home.home() / "Documents", "");
  EXPECT_TRUE(quillmar_documents_root_from_env().error().starts_with(
      "failed to create Quillmar documents directory: "));
  EXPECT_EQ(quillmar_documents_subdir("Mods").error(), quillmar_documents_root_from_env().error());
}

TEST(Folders, DatabaseDirCopiesAndCreatesTheSharedFolder) {
  TempDir tmp;
  auto shared = std::make_shared<fs::path>(tmp.path() / "lib" / "Databases");
  // The result is checked as a value of its own, and the folder behind the pointer is created on
  // the way.
  EXPECT_EQ(quillmar_database_dir(shared).value(), tmp.path() / "lib" / "Databases");
  EXPECT_TRUE(fs::is_directory(*shared));
  write_file(tmp.path() / "file", "");
  *shared = tmp.path() / "file" / "Databases";
  // The path behind the same pointer has changed since the first call, so this one must read it
  // again. Its parent is a plain file, which makes creation fail.
  EXPECT_TRUE(quillmar_database_dir(shared).error().starts_with("failed to create database directory: "));
}

TEST(Folders, ExportDirIsBesideTheDatabaseFolder) {
  TempDir tmp;
  // The file name and its folder are dropped and "export" is added: "a/Databases/x.db" leads to
  // "a/export".
  auto dir = quillmar_export_dir_from_database_path(tmp.path() / "a" / "Databases" / "x.db");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, tmp.path() / "a" / "export");
  EXPECT_TRUE(fs::is_directory(*dir));
  // These paths have no named folder two levels up: "/x.db" lies directly in the root, "x.db" has
  // no parent at all, and the parent of "Databases/x.db" has none.
  for (const char* file : {"/x.db", "x.db", "Databases/x.db"}) {
    EXPECT_EQ(quillmar_export_dir_from_database_path(file).error(), "failed to resolve Quillmar export directory")
        << file;
  }
  write_file(tmp.path() / "b" / "export", "");
  EXPECT_TRUE(quillmar_export_dir_from_database_path(tmp.path() / "b" / "Databases" / "x.db")
                  .error()
                  .starts_with("failed to create csv export directory: "));
}

TEST(Folders, CleanupLegacyVstPluginsDatabases) {
  ScopedHome home;
  const fs::path support = data_home(home) / "quillmar";
  // This companion file lies here without its database, so each name has to be looked for by
  // itself and not only after the main file was found.
  write_file(support / "vst_plugins.db-shm", "");
  write_file(support / "Databases" / "vst_plugins.db", "");
  write_file(support / "Databases" / "vst_plugins.db-wal", "");
  write_file(support / "Databases" / "library.db", "");
  // Same file name as the legacy ones, but in the folder now in use, so the clean-up must go by
  // place as well as by name.
  write_file(support / "VstCache" / "vst_plugins.db", "");
  fs::create_directories(support / "vst_plugins.db");  // a folder is not a catalogue file

  cleanup_legacy_vst_plugins_databases();
  EXPECT_FALSE(fs::exists(support / "vst_plugins.db-shm"));
  EXPECT_FALSE(fs::exists(support / "Databases" / "vst_plugins.db"));
  EXPECT_FALSE(fs::exists(support / "Databases" / "vst_plugins.db-wal"));
  EXPECT_TRUE(fs::exists(support / "Databases" / "library.db"));
  EXPECT_TRUE(fs::exists(support / "VstCache" / "vst_plugins.db"));
  EXPECT_TRUE(fs::is_directory(support / "vst_plugins.db"));
}

// ---- migrate_directory_contents -------------------------------------------------------

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  // lstat reads the entry itself and does not follow a link. A failed call gives 0, so a missing
  // destination cannot pass for the folder whose number was noted before.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(MigrateDirectoryContents, MissingDestinationTakesTheWholeFolder) {
  TempDir tmp;
  write_file(tmp.path() / "src" / "sub" / "a.wav", "a");
  // Must be read before the move. A rename keeps the inode number, while a copy would be a new
  // folder with another one.
  const ino_t before = inode_of(tmp.path() / "src");
  migrate_directory_contents(tmp.path() / "src", tmp.path() / "dst");
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
  EXPECT_EQ(inode_of(tmp.path() / "dst"), before);  // one rename, not a copy
  EXPECT_EQ(read_file(tmp.path() / "dst" / "sub" / "a.wav"), "a");
}

TEST(MigrateDirectoryContents, MissingParentsOfTheDestinationAreCreated) {
  TempDir tmp;
  write_file(tmp.path() / "src" / "a.wav", "a");
  migrate_directory_contents(tmp.path() / "src", tmp.path() / "x" / "y" / "dst");
  EXPECT_EQ(read_file(tmp.path() / "x" / "y" / "dst" / "a.wav"), "a");
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
}

TEST(MigrateDirectoryContents, ExistingTargetsWinAndFoldersMerge) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  const fs::path dst = tmp.path() / "dst";
  // Three situations share one tree: a file name taken on both sides, a folder present on both
  // sides with different files, and a file whose target name is free.
  write_file(src / "same.wav", "old");
  write_file(dst / "same.wav", "new");
  write_file(src / "sub" / "a.wav", "a");
  write_file(dst / "sub" / "b.wav", "b");
  write_file(src / "only.wav", "only");

  migrate_directory_contents(src, dst);
  EXPECT_EQ(read_file(dst / "same.wav"), "new");
  EXPECT_EQ(read_file(src / "same.wav"), "old");
  EXPECT_EQ(read_file(dst / "sub" / "a.wav"), "a");
  EXPECT_EQ(read_file(dst / "sub" / "b.wav"), "b");
  EXPECT_EQ(read_file(dst / "only.wav"), "only");
  EXPECT_FALSE(fs::exists(src / "sub"));  // emptied folders are removed
  EXPECT_FALSE(fs::exists(src / "only.wav"));
  EXPECT_TRUE(fs::is_directory(src));  // still holds same.wav
}

TEST(MigrateDirectoryContents, LinksMoveAsLinks) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  const fs::path dst = tmp.path() / "dst";
  write_file(tmp.path() / "elsewhere" / "keep.wav", "k");
  fs::create_directories(src);
  // The target is a real folder while the source of that name is a link to one. A check that
  // follows links would see two folders, merge them, and pull keep.wav out of "elsewhere".
  fs::create_directories(dst / "linked");
  fs::create_directory_symlink(tmp.path() / "elsewhere", src / "linked");
  fs::create_directory_symlink(tmp.path() / "elsewhere", src / "link2");

  migrate_directory_contents(src, dst);
  EXPECT_TRUE(fs::is_symlink(dst / "link2"));
  EXPECT_TRUE(fs::is_symlink(src / "linked"));  // target taken: the link stays
  EXPECT_EQ(read_file(tmp.path() / "elsewhere" / "keep.wav"), "k");
  EXPECT_FALSE(fs::exists(dst / "linked" / "keep.wav"));
}

TEST(MigrateDirectoryContents, NothingHappensForAMissingSourceOrAFolderIntoItself) {
  TempDir tmp;
  migrate_directory_contents(tmp.path() / "missing", tmp.path() / "dst");
  EXPECT_FALSE(fs::exists(tmp.path() / "dst"));

  write_file(tmp.path() / "src" / "a.wav", "a");
  // A rename cannot put a folder below itself, and a merge would add to the very tree it is
  // walking, so the call has to give up before it creates "inner".
  migrate_directory_contents(tmp.path() / "src", tmp.path() / "src" / "inner");
  EXPECT_EQ(read_file(tmp.path() / "src" / "a.wav"), "a");
  EXPECT_FALSE(fs::exists(tmp.path() / "src" / "inner"));
}

// An older build's "AiEngine" beside "AIEngine": merged in, nothing replaced, nothing lost,
// and a file held open while it moves goes on being written where it now lies.
TEST(AiEngineFolder, TheOlderSpellingIsMergedInWithoutReplacingAnything) {
  TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path older = root / "AiEngine";
  const fs::path current = root / "AIEngine";
  write_file(older / "translate" / "logs" / "worker.log", "old worker\n");
  write_file(older / "voxcpm" / "settings.json", "older settings");
  write_file(older / "notes.txt", "notes");
  write_file(current / "voxcpm" / "settings.json", "current settings");
  write_file(current / "voxcpm" / "model.bin", "model");
  // An open handle follows the file through a rename. If the move were a copy and a delete, the
  // text written later would end up in a file that no longer has a name.
  FILE* held = std::fopen((older / "translate" / "logs" / "worker.log").c_str(), "a");
  ASSERT_NE(held, nullptr);

  migrate_legacy_ai_engine_dir(root);

  std::fputs("still writing\n", held);
  // Closing flushes the buffered line, so it must come before the log is read back.
  std::fclose(held);
  EXPECT_EQ(read_file(current / "translate" / "logs" / "worker.log"), "old worker\nstill writing\n");
  EXPECT_EQ(read_file(current / "notes.txt"), "notes");
  EXPECT_EQ(read_file(current / "voxcpm" / "settings.json"), "current settings") << "the current file wins";
  EXPECT_EQ(read_file(current / "voxcpm" / "model.bin"), "model");
  EXPECT_EQ(read_file(current / "AiEngine (older copy)" / "voxcpm" / "settings.json"), "older settings")
      << "the older file is kept";
  EXPECT_FALSE(fs::exists(older)) << "one AI engine folder is left";

  // A later older folder with a name both copies hold: merged into the older copy, still
  // replacing nothing, and what cannot go anywhere stays where it was.
  write_file(older / "voxcpm" / "settings.json", "oldest settings");
  // This name is free in the current folder, so the file goes straight there and not into the
  // older copy.
  write_file(older / "voxcpm" / "extra.txt", "extra");
  migrate_legacy_ai_engine_dir(root);
  EXPECT_EQ(read_file(current / "voxcpm" / "extra.txt"), "extra");
  EXPECT_EQ(read_file(current / "AiEngine (older copy)" / "voxcpm" / "settings.json"), "older settings");
  EXPECT_EQ(read_file(older / "voxcpm" / "settings.json"), "oldest settings");

  // Only the current folder, or none: nothing to do.
  TempDir other;
  migrate_legacy_ai_engine_dir(other.path());
  EXPECT_FALSE(fs::exists(other.path() / "AIEngine"));
}

// ---- database folder ------------------------------------------------------------------

TEST(DatabaseDir, IsTheDatabasesFolderOfTheSupportRoot) {
  ScopedHome home;
  auto dir = default_quillmar_database_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, data_home(home) / "quillmar" / "Databases");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(DatabaseDir, MovesOnlyLibraryFilesOfALegacyFolder) {
  ScopedHome home;
  const fs::path legacy = data_home(home) / "com.quillmar.app";
  const fs::path current = data_home(home) / "quillmar" / "Databases";
  // A stem and a known extension are needed, in either letter case. ".db" has no stem, " d.db"
  // starts with a space and one name holds a control character, so these stay. "a.db-wal" travels
  // with "a.db", while "x.db-wal" has no database beside it and is left.
  for (const char* name : {"a.db", "a.db-wal", "a.db-shm", "b.SQLITE", "c.txt", ".db", " d.db",
                           "current-database.txt", "x.db-wal", "e.db\x7f.db", "f..db"}) {
    // Each file holds its own name, so reading it back later proves that the right file arrived.
    write_file(legacy / name, name);
  }
  fs::create_directories(legacy / "dir.db");

  ::testing::internal::CaptureStderr();
  auto dir = default_quillmar_database_dir();
  // Files passed over by the rules are not failed moves, so nothing may be logged for them.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(dir) << dir.error();

  for (const char* moved : {"a.db", "a.db-wal", "a.db-shm", "b.SQLITE", "current-database.txt", "f..db"}) {
    EXPECT_EQ(read_file(current / moved), moved) << moved;
    EXPECT_FALSE(fs::exists(legacy / moved)) << moved;
  }
  for (const char* kept : {"c.txt", ".db", " d.db", "x.db-wal", "e.db\x7f.db"}) {
    EXPECT_TRUE(fs::exists(legacy / kept)) << kept;
    EXPECT_FALSE(fs::exists(current / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_directory(legacy / "dir.db"));
}

TEST(DatabaseDir, MovesFromTheCopiedMacLayoutToo) {
  ScopedHome home;
  // This legacy place hangs off HOME and not off the data folder; the test that moves across file
  // systems depends on that.
  const fs::path legacy = home.home() / "Library/Application Support/quillmar/Databases";
  write_file(legacy / "e.sqlite3", "e");
  ASSERT_TRUE(default_quillmar_database_dir());
  EXPECT_EQ(read_file(data_home(home) / "quillmar" / "Databases" / "e.sqlite3"), "e");
}

TEST(DatabaseDir, ExistingTargetWinsSilently) {
  ScopedHome home;
  const fs::path legacy = data_home(home) / "com.quillmar.app";
  const fs::path current = data_home(home) / "quillmar" / "Databases";
  write_file(legacy / "a.db", "old");
  write_file(legacy / "a.db-wal", "old-wal");
  write_file(legacy / "current-database.txt", "old");
  write_file(current / "a.db", "new");
  write_file(current / "current-database.txt", "new");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(default_quillmar_database_dir());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(current / "a.db"), "new");
  EXPECT_EQ(read_file(legacy / "a.db"), "old");
  EXPECT_EQ(read_file(legacy / "a.db-wal"), "old-wal");
  // The name is free, yet the log must not move: a write-ahead log belongs to the database it was
  // written for, and here it would lie beside a different a.db.
  EXPECT_FALSE(fs::exists(current / "a.db-wal"));
  EXPECT_EQ(read_file(current / "current-database.txt"), "new");
}

TEST(DatabaseDir, LegacyFolderThatIsTheCurrentOneIsLeftAlone) {
  ScopedHome home;
  // A data folder set to the macOS location makes the copied layout the current folder.
  home.env().set("XDG_DATA_HOME", (home.home() / "Library/Application Support").string());
  const fs::path current = home.home() / "Library/Application Support/quillmar/Databases";
  write_file(current / "a.db", "a");
  auto dir = default_quillmar_database_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, current);
  EXPECT_EQ(read_file(current / "a.db"), "a");
}

// A folder on a file system other than the one of `other`, or nothing.
std::optional<fs::path> folder_on_another_device(const fs::path& other) {
  struct stat a {}, b {};
  // Differing st_dev values mean that a rename between the two folders cannot work. Any failed
  // stat, or one shared device, gives nothing, and the caller then skips its test.
  if (::stat("/dev/shm", &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  std::string pattern = "/dev/shm/quillmar-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real name. The caller has to remove the folder.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

TEST(DatabaseDir, FailedMoveIsReportedAndTheNextFileIsTried) {
  ScopedHome home;
  auto other = folder_on_another_device(home.home());
  if (!other) GTEST_SKIP() << "no second file system to move across";
  // The folder lies outside the scoped home and needs its own removal. A destructor also runs when
  // an ASSERT returns early, and the error_code overload keeps remove_all from throwing out of it.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{*other};
  // HOME on another file system: renames out of its copied macOS folder fail.
  home.env().set("HOME", other->string());
  const fs::path legacy = *other / "Library/Application Support/quillmar/Databases";
  // Only HOME was changed, so the current folder is still expected under the first home, on the
  // other file system.
  const fs::path current = data_home(home) / "quillmar" / "Databases";
  write_file(legacy / "a.db", "a");
  write_file(legacy / "b.db", "b");

  ::testing::internal::CaptureStderr();
  // Failed moves are logged and do not fail the lookup. Two files are used to show that the first
  // failure does not end the loop.
  ASSERT_TRUE(default_quillmar_database_dir());
  const std::string out = ::testing::internal::GetCapturedStderr();
  for (const char* name : {"a.db", "b.db"}) {
    // The line is compared only up to the colon, because the reason after it is the system's own
    // text.
    const std::string line = "[Quillmar][storage] failed to migrate " + (legacy / name).string() + " -> " +
                             (current / name).string() + ": ";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(legacy / name));
  }
}

// ---- renames that never replace, where the file system lacks the no-replace flag ----

std::atomic<int> g_missing_flag_errno{EINVAL};

// Refuses every call, whatever its flags, and touches no file. The seam takes a plain function
// pointer that cannot carry state, so the errno comes from a global, which is atomic because
// claimer threads read it.
int renameat2_without_no_replace(int, const char*, int, const char*, unsigned int) {
  errno = g_missing_flag_errno.load();
  return -1;
}

// Every rename_no_replace in scope runs as on a file system whose renameat2 refuses the
// no-replace flag with `error`.
class WithoutNoReplaceFlag {
 public:
  // The errno is stored before the stub goes in, so no call through the seam can pick up the value
  // of an earlier test.
  explicit WithoutNoReplaceFlag(int error) {
    g_missing_flag_errno = error;
    detail::set_renameat2_seam(&renameat2_without_no_replace);
  }
  ~WithoutNoReplaceFlag() { detail::set_renameat2_seam(nullptr); }
  // The seam is a single global pointer, so the destructor of a copy would clear it while the
  // first object was still in use. For the same reason two of these must not overlap.
  WithoutNoReplaceFlag(const WithoutNoReplaceFlag&) = delete;
  WithoutNoReplaceFlag& operator=(const WithoutNoReplaceFlag&) = delete;
};

TEST(RenameNoReplaceWithoutTheFlag, ClaimsFreeNamesAndNeverATakenOne) {
  // Each of these codes has to start the fallback instead of being handed back to the caller.
  for (const int error : {EINVAL, ENOSYS, ENOTSUP}) {
    SCOPED_TRACE(error);
    TempDir dir;
    const fs::path d = dir.path();
    WithoutNoReplaceFlag seam(error);

    write_file(d / "a.wav", "a");
    // An empty error_code means success, so EXPECT_FALSE here asserts that the rename worked.
    EXPECT_FALSE(rename_no_replace(d / "a.wav", d / "b.wav"));
    EXPECT_FALSE(fs::exists(d / "a.wav"));
    EXPECT_EQ(read_file(d / "b.wav"), "a");

    write_file(d / "c.wav", "c");
    EXPECT_EQ(rename_no_replace(d / "c.wav", d / "b.wav"), std::errc::file_exists);
    EXPECT_EQ(read_file(d / "b.wav"), "a");
    EXPECT_EQ(read_file(d / "c.wav"), "c");

    // Links move as links; folders (which have no hard links) move whole.
    fs::create_symlink("b.wav", d / "link");
    EXPECT_FALSE(rename_no_replace(d / "link", d / "moved-link"));
    EXPECT_TRUE(fs::is_symlink(d / "moved-link"));
    // symlink_status looks at the entry itself, so even a leftover link with no target would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "link")));
    write_file(d / "folder" / "inside.txt", "i");
    EXPECT_FALSE(rename_no_replace(d / "folder", d / "moved"));
    EXPECT_EQ(read_file(d / "moved" / "inside.txt"), "i");
    EXPECT_FALSE(fs::exists(d / "folder"));

    // A folder never replaces a folder, not even an empty one, nor a file.
    write_file(d / "other" / "x.txt", "x");
    fs::create_directory(d / "empty");
    EXPECT_EQ(rename_no_replace(d / "other", d / "moved"), std::errc::file_exists);
    // The telling case: a plain rename puts a folder over an empty one without any error. The
    // mixed pairs below would fail with other codes in a plain rename, but callers are to see
    // file_exists for each taken name.
    EXPECT_EQ(rename_no_replace(d / "other", d / "empty"), std::errc::file_exists);
    EXPECT_EQ(rename_no_replace(d / "other", d / "b.wav"), std::errc::file_exists);
    EXPECT_EQ(rename_no_replace(d / "c.wav", d / "empty"), std::errc::file_exists);
    EXPECT_TRUE(fs::is_empty(d / "empty"));
    EXPECT_EQ(read_file(d / "other" / "x.txt"), "x");
    EXPECT_EQ(read_file(d / "b.wav"), "a");

    // A missing source claims nothing.
    EXPECT_EQ(rename_no_replace(d / "gone.wav", d / "free.wav"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(rename_no_replace(d / "gone", d / "free"), std::errc::no_such_file_or_directory);
    // A fallback that reserved the target before looking at the source would leave its placeholder
    // here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "free.wav")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "free")));
  }
}

// Renders and migrations race for one name: exactly one claimer gets it, the file there
// is the winner's, and every loser keeps its own file. A check before a plain rename let
// several "win" and overwrite each other.
TEST(RenameNoReplaceWithoutTheFlag, ConcurrentClaimersNeverOverwriteEachOther) {
  constexpr int kClaimers = 8;
  constexpr int kRounds = 30;
  // Installed before the first claimer starts and removed after the last one has been joined, so
  // no thread sees the seam change.
  WithoutNoReplaceFlag seam(EINVAL);
  // Files and folders both have to be raced, since a folder cannot be claimed through a hard link
  // and needs another way.
  for (const bool folders : {false, true}) {
    SCOPED_TRACE(folders ? "folders" : "files");
    TempDir dir;
    for (int round = 0; round < kRounds; ++round) {
      const fs::path target = dir.path() / ("target-" + std::to_string(round));
      std::vector<fs::path> sources;
      for (int c = 0; c < kClaimers; ++c) {
        sources.push_back(dir.path() / ("claimer-" + std::to_string(round) + "-" + std::to_string(c)));
        // The content is the claimer's number, which later tells whose file ended up at the
        // target.
        write_file(folders ? sources.back() / "owner" : sources.back(), std::to_string(c));
      }
      std::array<std::error_code, kClaimers> results;
      // Holds the threads until all have arrived, so that their renames overlap as closely as
      // possible. The count must equal the number of threads, or they would wait for ever.
      std::barrier start(kClaimers);
      {
        // jthread joins when destroyed, so the end of this block waits for all claimers. Only then
        // may the results be read; each thread writes just its own slot, so no lock is needed.
        std::vector<std::jthread> claimers;
        for (int c = 0; c < kClaimers; ++c) {
          // The index is captured by value because the loop goes on changing it while the threads
          // run.
          claimers.emplace_back([&, c] {
            start.arrive_and_wait();
            results[c] = rename_no_replace(sources[c], target);
          });
        }
      }
      int winners = 0;
      for (int c = 0; c < kClaimers; ++c) {
        if (!results[c]) {
          ++winners;
          EXPECT_EQ(read_file(folders ? target / "owner" : target), std::to_string(c));
          EXPECT_FALSE(fs::exists(sources[c]));
        } else {
          // A loser must learn that the name was taken and still have its own file with its own
          // number in it.
          EXPECT_EQ(results[c], std::errc::file_exists) << results[c].message();
          EXPECT_EQ(read_file(folders ? sources[c] / "owner" : sources[c]), std::to_string(c));
        }
      }
      // Catches both directions: two winners would mean that one overwrote the other, and none
      // would mean that the claimers blocked each other and the free name went unused.
      ASSERT_EQ(winners, 1) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quillmar::path_utils
