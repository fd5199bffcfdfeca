/*
 * Pins down the library's observable behaviour, from UUID text and locator hashes up to lookups on
 * disk and volume marker files. The groups build on each other: a path is split against a root,
 * the remainder is normalised into a stored path and a lowercased key, and the root's UUID plus
 * that key give the locator hash. The lexical tests use invented /Volumes paths and create
 * nothing, while the disk and marker tests work on folders they set up themselves. Error texts are
 * compared in full or by prefix, so rewording a message breaks tests here.
 */
#include "core/portable_paths/portable_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "platform/volumes.h"
#include "tests/support/test_env.h"

namespace quillmar::portable_paths {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// The hyphenated lowercase form that the accepted spellings must normalise to. It can therefore be
// compared directly with results and used where a normalised UUID is expected.
constexpr const char* kUuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// A temp folder under its canonical name, so results compare with canonical paths.
fs::path canonical_temp(const TempDir& dir) { return fs::canonical(dir.path()); }

// Collects names that extend the marker's own name, which is how a temporary file from marker
// creation would show up. The exact name is skipped because a finished marker is meant to stay.
// Keep the prefix in step with the names used during creation, since a file named otherwise is not
// listed.
std::vector<std::string> marker_leftovers(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".quillmar-volume") && name != ".quillmar-volume") names.push_back(name);
  }
  return names;
}

// --- UUIDs and hashes -----------------------------------------------------------------

TEST(PortablePathsUuid, AcceptedFormsNormalise) {
  // The cases vary the spelling and not the value: braces, missing hyphens, capitals, the urn
  // prefix and surrounding blanks. U+3000 is a space outside ASCII, so trimming has to know
  // Unicode white space and not just the ASCII characters.
  for (const std::string text : {
           " {0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D} ",
           "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d",
           "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
           "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
           "\u3000\t0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n",
       }) {
    // Comparing the result with a plain value covers failure too, because a result holding an
    // error has no value that could match.
    EXPECT_EQ(normalize_uuid(text), kUuid) << text;
  }
}

TEST(PortablePathsUuid, MalformedFormsFail) {
  // Several cases defeat a shortcut. The one with misplaced hyphens still has 36 characters and
  // four hyphens, so counting them is not enough, and the one with spaces also has the right
  // length. Capital hex digits are accepted but a capital URN prefix is not.
  for (const std::string text : {
           "0a1b2c3d",
           "",
           "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4",   // 35 characters
           "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g",  // not a hex digit
           "0a1b2c3d4e5f-4a6b-8c7d-9e0f1a2b3c4d-",  // hyphens in the wrong places
           "(0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d)",
           "URN:UUID:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
           "0a1b2c3d 4e5f 4a6b 8c7d 9e0f1a2b3c4d",
       }) {
    const auto result = normalize_uuid(text);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().starts_with("invalid portable UUID: ")) << result.error();
    // The message must say something after the prefix, so an error that stops at the colon fails
    // here.
    EXPECT_GT(result.error().size(), std::string("invalid portable UUID: ").size());
  }
}

TEST(PortablePathsUuid, RandomUuidsAreVersionFourAndNormalised) {
  const auto a = uuid::random_v4();
  const auto b = uuid::random_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(normalize_uuid(a), a);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the
  // version.
  EXPECT_EQ(a[14], '4');
  // Index 19 opens the fourth group. Its top two bits are fixed to 10, which leaves the hex digits
  // 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

TEST(PortablePathsHash, MatchesFixedVectors) {
  // SHA-256 over (u64 big-endian length, bytes) of "quillmar-portable-locator-v1", the
  // normalised UUID and the key, computed independently.
  EXPECT_EQ(locator_hash(kUuid, "sfx/boom 01.wav"), "61e4332c7ac52d32c649883b93b4bea57ace7ceec5c87578ef03ee64a5be9b12");
  // An empty key is legal input. locate_path_inner needs it to describe a root itself, whose
  // relative path is empty.
  EXPECT_EQ(locator_hash(kUuid, ""), "17ec1144b0e0083cf3870b04d6745631b39de715898ece75408a6189c6997529");
  // With a non-ASCII key, a length counted in characters would give a different digest from one
  // counted in bytes.
  EXPECT_EQ(locator_hash(kUuid, "σασ/café.wav"), "584e0ae0789a50f9163abb6fba1a88e906058aa3c89edba263475630f2a0bdec");
}

TEST(PortablePathsHash, UuidFormDoesNotMatterButTheKeyIsTakenAsIs) {
  const auto expected = locator_hash(kUuid, "a/b.wav");
  EXPECT_EQ(locator_hash("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", "a/b.wav"), expected);
  EXPECT_EQ(locator_hash("0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D", "a/b.wav"), expected);
  // The hash does not lowercase its key, so callers have to pass the normalised relative_path_key
  // and not the path as typed. Otherwise one file could end up with two hashes.
  EXPECT_NE(locator_hash(kUuid, "A/b.wav"), expected);
  EXPECT_TRUE(locator_hash("nope", "a").error().starts_with("invalid portable UUID: "));
}

// --- relative paths -------------------------------------------------------------------

TEST(PortablePathsRelative, AcceptedPathsAndKeys) {
  // `path` keeps the letters' case but has forward slashes and composed characters. `key` is that
  // path lowercased, so "Foo/Bar.wav" and "Foo\Bar.wav" both give the key "foo/bar.wav".
  struct Case {
    std::string input, path, key;
  };
  const std::vector<Case> cases = {
      {"Foo/Bar.wav", "Foo/Bar.wav", "foo/bar.wav"},
      {"Foo\\Bar.wav", "Foo/Bar.wav", "foo/bar.wav"},
      {"Cafe\u0301/E\u0301.wav", "Caf\u00e9/\u00c9.wav", "caf\u00e9/\u00e9.wav"},  // composed in both
      {"\u03a3\u0391\u03a3.wav", "\u03a3\u0391\u03a3.wav", "\u03c3\u03b1\u03c3.wav"},  // ΣΑΣ → σασ, no final sigma
      {"console.wav", "console.wav", "console.wav"},
      {"com0.wav", "com0.wav", "com0.wav"},
      {"com10.wav", "com10.wav", "com10.wav"},
      {"lpt0", "lpt0", "lpt0"},
      {"x.con", "x.con", "x.con"},
      {".hidden/a b", ".hidden/a b", ".hidden/a b"},
      {"\u0130x", "\u0130x", "i\u0307x"},  // full mapping of İ: i + combining dot above
      {"STRASSE/\u1E9E", "STRASSE/\u1E9E", "strasse/\u00df"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_relative_path(c.input);
    // A failed ASSERT leaves the test, so the member accesses below do not run on a result without
    // a value.
    ASSERT_TRUE(result) << c.input << ": " << result.error();
    EXPECT_EQ(result->relative_path, c.path) << c.input;
    EXPECT_EQ(result->relative_path_key, c.key) << c.input;
  }
}

TEST(PortablePathsRelative, RejectedPaths) {
  struct Case {
    std::string input, message;
  };
  // These three messages end with the offending component and not the whole path: "dir/lpt9.txt"
  // is reported as "lpt9.txt". Comparing the full text therefore also checks which component was
  // blamed.
  const std::string trailing = "Windows 不支持以空格或句点结尾的路径组件：";
  const std::string incompatible = "路径组件包含 Windows 不兼容字符：";
  const std::string reserved = "路径组件使用 Windows 保留名称：";
  // The rows fix which check answers first. "c:a" counts as absolute because a letter precedes the
  // colon, while "1:a" has no drive letter and falls through to the character check. A reserved
  // name is judged up to its first dot, so "COM1.x.y" is refused. Composition comes before the
  // component checks, as the composed é in the message shows. The control character literals are
  // split in two because a hex escape takes in following hex digits: "\x01b" would be the single
  // byte 0x1b.
  const std::vector<Case> cases = {
      {"", "portable relative path is empty"},
      {"/a", "portable relative path must not be absolute"},
      {"\\a", "portable relative path must not be absolute"},
      {"C:/a", "portable relative path must not be absolute"},
      {"c:a", "portable relative path must not be absolute"},
      {"1:a", incompatible + "1:a"},
      {"a/b/", "portable relative path contains an empty component"},
      {"a//b", "portable relative path contains an empty component"},
      {"a\\\\b", "portable relative path contains an empty component"},
      {"a/./b", "portable relative path contains a traversal component"},
      {"../b", "portable relative path contains a traversal component"},
      {"a/..", "portable relative path contains a traversal component"},
      {"a/take ", trailing + "take "},
      {"take.", trailing + "take."},
      {"con.wav", reserved + "con.wav"},
      {"Aux", reserved + "Aux"},
      {"dir/lpt9.txt", reserved + "lpt9.txt"},
      {"NUL", reserved + "NUL"},
      {"COM1.x.y", reserved + "COM1.x.y"},
      {"a?b", incompatible + "a?b"},
      {"a*b", incompatible + "a*b"},
      {"a\"b", incompatible + "a\"b"},
      {"a<b", incompatible + "a<b"},
      {"a>b", incompatible + "a>b"},
      {"a|b", incompatible + "a|b"},
      {std::string("a\x01") + "b", incompatible + "a\x01" + "b"},
      {"a\x7f" "b", incompatible + "a\x7f" "b"},
      {"a\u0085b", incompatible + "a\u0085b"},
      {"ok/e\u0301.", trailing + "\u00e9."},  // the message shows the composed component
      {"a/\xff\xfe", "portable path contains a non-UTF-8 component"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_relative_path(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), c.message) << c.input;
  }
}

// --- lexical helpers ------------------------------------------------------------------

TEST(PortablePathsComponents, ByteWiseContainment) {
  using Components = std::optional<std::vector<std::string>>;
  // Three outcomes are told apart: nullopt means the path lies outside the root, an empty list
  // means it is the root, and otherwise the list holds the components below the root.
  struct Case {
    fs::path root, path;
    Components expected;
  };
  // Containment goes by whole components, so "/Volumes/AB" is not under "/Volumes/A", and by
  // bytes, so case matters. Doubled slashes, "." and a trailing slash drop out, but ".." is kept:
  // "/Volumes/A/../B" gives {"..", "B"}. Resolving it here would hide the traversal that the
  // relative path rules refuse later.
  const std::vector<Case> cases = {
      {"/Volumes/A", "/Volumes/AB/x", std::nullopt},
      {"/Volumes/A", "/Volumes/a/x", std::nullopt},
      {"/Volumes/A", "/Volumes/A", std::vector<std::string>{}},
      {"/Volumes/A/", "/Volumes//A/./x/", std::vector<std::string>{"x"}},
      {"/Volumes/A", "/Volumes/A/../B", std::vector<std::string>{"..", "B"}},
      {"/Volumes/A/b/c", "/Volumes/A", std::nullopt},
      {"/", "/x/y", std::vector<std::string>{"x", "y"}},
      {"Volumes/A", "/Volumes/A/x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = relative_components(c.root, c.path);
    ASSERT_TRUE(result) << result.error();
    // Being outside the root is an ordinary answer and not an error, hence the optional inside a
    // successful result.
    EXPECT_EQ(*result, c.expected) << c.root << " " << c.path;
  }
  EXPECT_EQ(relative_components("/a", "/a/\xff").error(), "portable path contains a non-UTF-8 component");
  // Encoding is checked before the match is decided: "/\xff" could not contain "/b" anyway, yet
  // the call reports the bad bytes and not nullopt.
  EXPECT_EQ(relative_components("/\xff", "/b").error(), "portable path contains a non-UTF-8 component");
}

TEST(PortablePathsLexical, BindingSyntaxAndDisplayNames) {
  // Only the text is judged, so the folder does not have to exist.
  EXPECT_TRUE(validate_binding_path_syntax("/Volumes/S"));
  EXPECT_EQ(validate_binding_path_syntax("Volumes/S").error(), "portable root binding must be an absolute path");
  EXPECT_EQ(validate_binding_path_syntax("").error(), "portable root binding must be an absolute path");
  EXPECT_EQ(validate_binding_path_syntax("/a/\xff").error(), "portable root binding path is not valid UTF-8");

  EXPECT_EQ(path_display_name("/Volumes/Sounds"), "Sounds");
  EXPECT_EQ(path_display_name("/Volumes/Sounds/"), "Sounds");
  // Blanks around a name are kept. White space matters just for deciding whether a name is blank,
  // as in the U+3000 case below, which falls back to "Library".
  EXPECT_EQ(path_display_name("/Volumes/ Sounds "), " Sounds ");
  EXPECT_EQ(path_display_name("/"), "Library");
  // A last component of ".." names no folder by itself, so it gets the fallback too.
  EXPECT_EQ(path_display_name("/a/.."), "Library");
  EXPECT_EQ(path_display_name("/a/\u3000"), "Library");
  EXPECT_EQ(path_display_name("/a/\xff"), "Library");

  EXPECT_FALSE(should_create_volume_marker("/"));
  // A doubled slash still denotes the system root, so comparing the text with "/" alone would not
  // do.
  EXPECT_FALSE(should_create_volume_marker("//"));
  EXPECT_TRUE(should_create_volume_marker("/Volumes/Sounds"));
}

TEST(PortablePathsLexical, DeepestRootWinsThenFirstInList) {
  // The UUID is in capitals on purpose: the last check of this test expects the locator to carry
  // the lowercase form.
  const RootCandidate outer{"AAAAAAAA-0000-4000-8000-000000000000", "/Volumes/S"};
  const RootCandidate inner{"bbbbbbbb-0000-4000-8000-000000000000", "/Volumes/S/Lib"};
  const RootCandidate twin{"cccccccc-0000-4000-8000-000000000000", "/Volumes/S/Lib"};
  // Both list orders are tried, so an implementation that takes the first matching root and
  // ignores depth fails one of them.
  for (const auto& roots : {std::vector{outer, inner}, std::vector{inner, outer}}) {
    const auto locator = locate_lexical_path(roots, "/Volumes/S/Lib/X.wav");
    ASSERT_TRUE(locator) << locator.error();
    EXPECT_EQ(locator->root_uuid, inner.root_uuid);
    EXPECT_EQ(locator->relative_path, "X.wav");
    EXPECT_EQ(locator->relative_path_key, "x.wav");
    // The hash is taken over the lowercased key "x.wav" and not over the stored path "X.wav".
    EXPECT_EQ(locator->locator_hash, locator_hash(inner.root_uuid, "x.wav"));
  }
  // Both roots have the same path and so the same depth. The tie goes to the one listed first,
  // which makes the order of the list part of the contract.
  EXPECT_EQ(locate_lexical_path({inner, twin}, "/Volumes/S/Lib/x.wav")->root_uuid, inner.root_uuid);
  EXPECT_EQ(locate_lexical_path({outer}, "/Volumes/S/Lib/x.wav")->root_uuid,
            "aaaaaaaa-0000-4000-8000-000000000000");
}

TEST(PortablePathsLexical, Failures) {
  const RootCandidate root{kUuid, "/Volumes/S"};
  // The asset path goes through the same syntax check as a root, which is why the message speaks
  // of a root binding.
  EXPECT_EQ(locate_lexical_path({root}, "Volumes/S/x").error(), "portable root binding must be an absolute path");
  EXPECT_EQ(locate_lexical_path({}, "/Volumes/S/x").error(), "legacy asset path does not belong to a registered root");
  EXPECT_EQ(locate_lexical_path({root}, "/Volumes/T/x").error(),
            "legacy asset path does not belong to a registered root");
  EXPECT_EQ(locate_lexical_path({root}, "/Volumes/S").error(), "素材路径不能等于素材根目录");
  // By components this path is inside the root, with "..", "x" left over. It is the check of the
  // relative path that turns it away.
  EXPECT_EQ(locate_lexical_path({root}, "/Volumes/S/../x").error(),
            "portable relative path contains a traversal component");
  EXPECT_TRUE(locate_lexical_path({{"bad", "/Volumes/S"}}, "/Volumes/S/x").error().starts_with("invalid portable UUID: "));
}

// Uses locate_lexical_path as the reference and demands the same answer from FolderRootLocator,
// errors included. A change to the lookup rules has to be made in both, or this test fails.
TEST(PortablePathsLexical, FolderRootLocatorAnswersAsEveryRootWould) {
  const RootCandidate outer{"AAAAAAAA-0000-4000-8000-000000000000", "/Volumes/S"};
  const RootCandidate inner{"bbbbbbbb-0000-4000-8000-000000000000", "/Volumes/S/Lib"};
  const RootCandidate twin{"cccccccc-0000-4000-8000-000000000000", "/Volumes/S/Lib"};
  const RootCandidate other{"dddddddd-0000-4000-8000-000000000000", "/Volumes/T"};
  // The lists cover nested roots, two roots with one path, a lone root, no roots, and a malformed
  // UUID on a root that holds none of the paths.
  const std::vector<std::vector<RootCandidate>> lists = {
      {outer, inner, twin, other}, {twin, inner, outer}, {other}, {}, {outer, {"bad", "/Volumes/U"}}};
  // Neighbours from one folder follow each other, and the last path repeats the first after visits
  // elsewhere. An answer remembered from an earlier call must therefore still be right for the
  // file now asked about.
  const std::vector<std::string> paths = {"/Volumes/S/Lib/a.wav", "/Volumes/S/Lib/b.wav", "/Volumes/S/Lib/Sub/c.wav",
                                          "/Volumes/S/d.wav",     "/Volumes/S",           "/Volumes/S/Lib",
                                          "/Volumes/T/e.wav",     "/Volumes/V/f.wav",     "Volumes/S/x",
                                          "/Volumes/S/../x",      "/Volumes/S/Lib/a.wav"};
  for (const auto& roots : lists) {
    // One locator serves the whole list of paths. Making a new one inside the inner loop would
    // stop the test from seeing effects that carry over between calls.
    FolderRootLocator locator(roots);
    for (const std::string& path : paths) {
      const auto expected = locate_lexical_path(roots, path);
      const auto answer = locator.locate(path);
      // Agreement on success is asserted first, so the branches below read a value or an error
      // that both sides have. On a mismatch the message takes the error from the side that failed.
      ASSERT_EQ(answer.has_value(), expected.has_value()) << path << " among " << roots.size() << " roots: " << (expected ? answer.error() : expected.error());
      if (expected) {
        EXPECT_EQ(*answer, *expected) << path;
      } else {
        EXPECT_EQ(answer.error(), expected.error()) << path;
      }
    }
  }
}

// --- paths on disk --------------------------------------------------------------------

TEST(PortablePathsDisk, ValidateAbsoluteRoot) {
  TempDir dir;
  const fs::path base = canonical_temp(dir);
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  write_file(base / "file", "x");
  // The link's target is returned, so the same folder reached by two names gives one root.
  EXPECT_EQ(validate_absolute_root(base / "link"), base / "real");
  EXPECT_EQ(validate_absolute_root(base / "real" / ".." / "real"), base / "real");
  EXPECT_EQ(validate_absolute_root(base / "file").error(), "portable root binding is not a directory");
  EXPECT_EQ(validate_absolute_root(base / "missing").error(),
            "failed to resolve portable root: 找不到该文件或文件夹。");
  // The syntax check answers before the disk is asked, otherwise this would be reported as a
  // missing folder.
  EXPECT_EQ(validate_absolute_root("relative").error(), "portable root binding must be an absolute path");
}

TEST(PortablePathsDisk, ResolveBoundPath) {
  TempDir dir;
  const fs::path base = canonical_temp(dir);
  fs::create_directories(base / "root" / "Sub");
  fs::create_directories(base / "outside");
  write_file(base / "root" / "Sub" / "a.wav", "x");
  write_file(base / "outside" / "b.wav", "x");
  // Three links with different fates: one leads out of the root, one stays inside it, and one
  // points at nothing.
  fs::create_symlink(base / "outside" / "b.wav", base / "root" / "escape.wav");
  fs::create_symlink(base / "root" / "Sub" / "a.wav", base / "root" / "inside.wav");
  fs::create_symlink(base / "nowhere", base / "root" / "dangling.wav");

  EXPECT_EQ(resolve_bound_path(base / "root", "Sub\\a.wav"), base / "root" / "Sub" / "a.wav");
  // A missing asset is not an error. The caller gets the place where the file would be.
  EXPECT_EQ(resolve_bound_path(base / "root", "Sub/missing.wav"), base / "root" / "Sub" / "missing.wav");
  // The link has no target to resolve to, so it is treated like a missing file and returned under
  // its own name.
  EXPECT_EQ(resolve_bound_path(base / "root", "dangling.wav"), base / "root" / "dangling.wav");
  EXPECT_EQ(resolve_bound_path(base / "root", "inside.wav"), base / "root" / "Sub" / "a.wav");
  // The relative path itself is harmless text. The escape shows only once the link is resolved and
  // compared with the root.
  EXPECT_EQ(resolve_bound_path(base / "root", "escape.wav").error(), "portable asset path escapes its bound root");
  EXPECT_EQ(resolve_bound_path(base / "root", "../x").error(), "portable relative path contains a traversal component");
  // A missing root does fail, unlike a missing asset below a root that exists.
  EXPECT_TRUE(resolve_bound_path(base / "gone", "x").error().starts_with("failed to resolve portable root: "));
}

TEST(PortablePathsDisk, LibraryRootOnVolume) {
  TempDir dir;
  const fs::path volume = canonical_temp(dir);
  fs::create_directories(volume / "Lib");
  write_file(volume / "file", "x");
  // An empty logical root stands for the volume itself.
  EXPECT_EQ(library_root_on_volume(volume, ""), volume);
  EXPECT_EQ(library_root_on_volume(volume, "Lib"), volume / "Lib");
  EXPECT_EQ(library_root_on_volume(volume, "Gone").error(), "素材卷上的逻辑根目录不存在：" + (volume / "Gone").string());
  // A file in the folder's place gets the same message as a missing folder, so the check is for a
  // directory and not for mere existence.
  EXPECT_EQ(library_root_on_volume(volume, "file").error(), "素材卷上的逻辑根目录不存在：" + (volume / "file").string());
}

TEST(PortablePathsDisk, LocatePathInner) {
  TempDir dir;
  const fs::path base = canonical_temp(dir);
  fs::create_directories(base / "S" / "Lib");
  write_file(base / "S" / "Lib" / "X.wav", "x");
  fs::create_directory_symlink(base / "S", base / "alias");
  const RootCandidate outer{"aaaaaaaa-0000-4000-8000-000000000000", base / "S"};
  // This root is given through the link while the outer one uses the real name. It is recognised
  // as the deeper root only if both roots and the path are resolved before they are compared.
  const RootCandidate inner{"bbbbbbbb-0000-4000-8000-000000000000", base / "alias" / "Lib"};

  const auto locator = locate_path_inner({outer, inner}, base / "alias" / "Lib" / "X.wav", false);
  ASSERT_TRUE(locator) << locator.error();
  EXPECT_EQ(locator->root_uuid, inner.root_uuid);
  EXPECT_EQ(locator->relative_path, "X.wav");
  EXPECT_EQ(locator->relative_path_key, "x.wav");

  // The last argument allows the path to be the root itself. The locator then has an empty path
  // and key, and its hash is taken over the empty key. With false the same call is refused, as
  // checked below.
  const auto root_itself = locate_path_inner({outer}, base / "S", true);
  ASSERT_TRUE(root_itself);
  EXPECT_EQ(*root_itself, (PortableLocator{outer.root_uuid, "", "", *locator_hash(outer.root_uuid, "")}));
  EXPECT_EQ(locate_path_inner({outer}, base / "S", false).error(), "素材路径不能等于素材根目录");

  // The imported path has to exist, because it is resolved on disk before any root is considered.
  EXPECT_EQ(locate_path_inner({outer}, base / "S" / "missing", false).error(),
            "failed to resolve imported path: 找不到该文件或文件夹。");
  EXPECT_EQ(locate_path_inner({}, base / "S" / "Lib", false).error(), "导入路径不属于任何已登记素材根");
  // A root that is not connected is an error even when another root holds the path.
  const RootCandidate unplugged{"cccccccc-0000-4000-8000-000000000000", base / "unplugged"};
  EXPECT_EQ(locate_path_inner({outer, unplugged}, base / "S" / "Lib" / "X.wav", false).error(),
            "failed to resolve portable root: 找不到该文件或文件夹。");
}

TEST(PortablePathsDisk, VolumeRootForPath) {
  TempDir dir;
  const fs::path base = canonical_temp(dir);
  const fs::path volumes = base / "Volumes";
  fs::create_directories(volumes / "Sounds" / "a");
  fs::create_directories(volumes / "Sounds" / "Nested" / "b");
  fs::create_directories(base / "home" / "x");
  write_file(volumes / "Sounds" / "a" / "b.wav", "x");
  fs::create_directory_symlink(volumes / "Sounds" / "a", base / "home" / "link");
  // One mount point lies inside the other, so files under Nested match both and the deeper one
  // must win.
  const std::vector<fs::path> roots = {volumes / "Sounds", volumes / "Sounds" / "Nested"};

  EXPECT_EQ(volume_root_for_path(volumes / "Sounds" / "a" / "b.wav", roots), volumes / "Sounds");
  EXPECT_EQ(volume_root_for_path(volumes / "Sounds", roots), volumes / "Sounds");
  EXPECT_EQ(volume_root_for_path(volumes / "Sounds" / "Nested" / "b", roots), volumes / "Sounds" / "Nested");
  // With no listed root above the path the answer is "/", although the list does not contain it.
  EXPECT_EQ(volume_root_for_path(base / "home" / "x", roots), fs::path("/"));
  EXPECT_EQ(volume_root_for_path(volumes, roots), fs::path("/"));
  // The link is followed first: home/link/b.wav is really Sounds/a/b.wav, so it belongs to the
  // Sounds volume and not to the one holding the link.
  EXPECT_EQ(volume_root_for_path(base / "home" / "link" / "b.wav", roots), volumes / "Sounds");
  EXPECT_EQ(volume_root_for_path(base / "missing", roots).error(),
            "failed to resolve volume path: 找不到该文件或文件夹。");

  // Without a list the mounted volumes are asked.
  platform::ScopedVolumeTable table({{{"/", "ext4", "/dev/a"}, {volumes / "Sounds", "exfat", "/dev/b"}}, {volumes}});
  // The path lies below both mount points in the table, "/" and Sounds, and the deeper one is
  // chosen again.
  EXPECT_EQ(volume_root_for_path(volumes / "Sounds" / "a"), volumes / "Sounds");
}

// --- volume markers -------------------------------------------------------------------

TEST(PortablePathsMarker, CreatedOnceThenReadBack) {
  TempDir dir;
  const fs::path volume = canonical_temp(dir);
  const auto created = ensure_volume_marker(volume);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->marker_version, 1u);
  // Normalising the UUID changes nothing, so the marker already holds the normalised form.
  EXPECT_EQ(normalize_uuid(created->volume_uuid), created->volume_uuid);
  // The whole text is compared, which makes member order, indentation and the final newline part
  // of the file format.
  EXPECT_EQ(read_file(volume / ".quillmar-volume"),
            "{\n  \"marker_version\": 1,\n  \"volume_uuid\": \"" + created->volume_uuid + "\"\n}\n");
  EXPECT_EQ(read_volume_marker(volume), created);

  // Equal content would not reveal a rewrite, so the modification time is compared as well.
  const auto before = fs::last_write_time(volume / ".quillmar-volume");
  EXPECT_EQ(ensure_volume_marker(volume), created);
  EXPECT_EQ(fs::last_write_time(volume / ".quillmar-volume"), before);
  EXPECT_TRUE(marker_leftovers(volume).empty());
}

TEST(PortablePathsMarker, ConcurrentCreatorsAgreeOnOneMarker) {
  TempDir dir;
  const fs::path volume = canonical_temp(dir);
  constexpr int kThreads = 16;
  // Each slot starts as an error, so a thread that never stored its answer is noticed. The threads
  // write to different elements of a vector that does not grow, so they need no lock.
  std::vector<Result<VolumeMarker>> results(kThreads, err("not run"));
  {
    // The inner block ends the lifetime of the threads. A jthread joins in its destructor, so all
    // results are written before the checks below read them.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is captured by value because the loop changes it while earlier threads may still be
      // running.
      threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = ensure_volume_marker(volume); });
    }
  }
  const auto on_disk = read_volume_marker(volume);
  ASSERT_TRUE(on_disk) << on_disk.error();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    // A creator that loses the race must return the winner's UUID from disk and not the one it
    // made up itself.
    EXPECT_EQ(*result, *on_disk);
  }
  EXPECT_TRUE(marker_leftovers(volume).empty());
}

TEST(PortablePathsMarker, ReadingChecksTheFile) {
  TempDir dir;
  const fs::path volume = canonical_temp(dir);
  const fs::path marker = volume / ".quillmar-volume";
  struct Case {
    std::string content;
    std::string expected;  // the error's beginning, or the UUID read
    bool ok;
  };
  // Member order, unknown members and the UUID's spelling are free, but a repeated or missing
  // member and a version that is not a plain non-negative integer are parse failures. Version 2 is
  // well formed and gets its own message, as does a string that is not a UUID.
  const std::vector<Case> cases = {
      {"{\"volume_uuid\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\", \"marker_version\": 1, \"x\": [1]}", kUuid, true},
      {"  {\"marker_version\": 1, \"volume_uuid\": \"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}\"}\n\n", kUuid, true},
      {"{\"marker_version\": 2, \"volume_uuid\": \"" + std::string(kUuid) + "\"}", "unsupported volume marker version: 2",
       false},
      {"{\"marker_version\": 1}", "failed to parse volume marker: ", false},
      {"{\"volume_uuid\": \"" + std::string(kUuid) + "\"}", "failed to parse volume marker: ", false},
      {"{\"marker_version\": 1, \"marker_version\": 1, \"volume_uuid\": \"" + std::string(kUuid) + "\"}",
       "failed to parse volume marker: ", false},
      {"{\"marker_version\": -1, \"volume_uuid\": \"" + std::string(kUuid) + "\"}", "failed to parse volume marker: ",
       false},
      {"{\"marker_version\": 1.0, \"volume_uuid\": \"" + std::string(kUuid) + "\"}", "failed to parse volume marker: ",
       false},
      {"{\"marker_version\": 1, \"volume_uuid\": 7}", "failed to parse volume marker: ", false},
      {"{\n  \"marker_version\": 1,\n  \"volume_uu", "failed to parse volume marker: ", false},  // truncated
      {"", "failed to parse volume marker: ", false},
      {"[]", "failed to parse volume marker: ", false},
      {"{\"marker_version\": 1, \"volume_uuid\": \"nope\"}", "invalid portable UUID: ", false},
  };
  for (const auto& c : cases) {
    write_file(marker, c.content);
    const auto result = read_volume_marker(volume);
    if (c.ok) {
      ASSERT_TRUE(result) << c.content << ": " << result.error();
      EXPECT_EQ(result->volume_uuid, c.expected);
    } else {
      ASSERT_FALSE(result) << c.content;
      EXPECT_TRUE(result.error().starts_with(c.expected)) << c.content << " -> " << result.error();
    }
  }
  fs::remove(marker);
  // A missing marker is a read error, distinct from the parse error that an empty file gives.
  EXPECT_EQ(read_volume_marker(volume).error(), "failed to read volume marker: 找不到该文件或文件夹。");
}

TEST(PortablePathsMarker, BrokenMarkerIsReportedNeverRewritten) {
  TempDir dir;
  const fs::path volume = canonical_temp(dir);
  // Text cut off in mid-name, as after an interrupted write. If ensure_volume_marker took it for
  // an absent marker, the volume would get a new UUID.
  write_file(volume / ".quillmar-volume", "{\n  \"marker_version\": 1,\n  \"vol");
  const auto result = ensure_volume_marker(volume);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to parse volume marker: ")) << result.error();
  EXPECT_EQ(read_file(volume / ".quillmar-volume"), "{\n  \"marker_version\": 1,\n  \"vol");
}

TEST(PortablePathsMarker, ReadOnlyVolumeFails) {
  // Nobody, root included, can create files in /proc; as a normal user a folder without
  // write permission does the same.
  TempDir dir;
  // Permission bits do not stop the superuser, so that case needs a place where the system itself
  // refuses new files.
  fs::path volume = "/proc";
  if (::geteuid() != 0) {
    volume = canonical_temp(dir) / "ro";
    fs::create_directories(volume);
    fs::permissions(volume, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto result = ensure_volume_marker(volume);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to create volume marker: ")) << result.error();
  EXPECT_FALSE(fs::exists(volume / ".quillmar-volume"));
  // Write access is restored on the folder made above, while /proc is left alone.
  if (volume != "/proc") fs::permissions(volume, fs::perms::owner_all);
}

TEST(PortablePathsMarker, VolumeRootMustBeAFolder) {
  TempDir dir;
  // Both marker functions report the same errors as validate_absolute_root, so a bad root is
  // caught before any marker file is considered.
  EXPECT_EQ(ensure_volume_marker(canonical_temp(dir) / "missing").error(),
            "failed to resolve portable root: 找不到该文件或文件夹。");
  EXPECT_EQ(read_volume_marker("relative").error(), "portable root binding must be an absolute path");
}

}  // namespace
}  // namespace quillmar::portable_paths
