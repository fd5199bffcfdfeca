// The Resolve runtime's install against a loopback HTTPS server: the signed manifest, the
// download with its events, the length and digest checks, the version folder and the
// replacement of a damaged one.
#include "core/daw_bridges/resolve_runtime.h"

#include <gtest/gtest.h>

#include "tests/core/daw_bridges/resolve_runtime_fixture.h"

namespace quillmar::resolve_runtime {
namespace {

using test_support::RuntimeFixture;
using test_support::runtime_entries;
using test_support::tar_file;
using test_support::tar_folder;
namespace fs = std::filesystem;

class ResolveRuntimeInstall : public RuntimeFixture {};

TEST_F(ResolveRuntimeInstall, InstallsIntoTheVersionFolderWithItsEventsInOrder) {
  // The archive wraps the runtime in a folder of its own. The installed path must be ready without
  // that folder, so the wrapper is stripped on the way in.
  serve(runtime_entries("python-runtime/"));
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, runtime_root() / "3.11.9");
  EXPECT_TRUE(runtime_ready(*installed));
  // The signature is requested before the archive, so an unsigned manifest can be refused without
  // downloading anything it names.
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/manifests/resolve-runtime.json",
                                                         "/manifests/resolve-runtime.json.sig", "/runtime.tar.gz"}));
  // manifest, the first download event, at least one per piece and the closing one, then the rest.
  const auto seen = phases();
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ(seen.front(), "manifest");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), (std::vector<std::string>{"verify", "extract", "done"}));
  const std::uint64_t size = served_.archive.size();
  EXPECT_EQ(events_[1]["downloaded"], 0u);
  EXPECT_EQ(events_[1]["total"], size);
  // Counted from the end, past verify, extract and done, because the number of piece events
  // varies. With the minimum of seven events this is index 3.
  const auto& closing = events_[seen.size() - 4];
  EXPECT_EQ(closing["phase"], "download");
  EXPECT_EQ(closing["downloaded"], size);
  EXPECT_EQ(closing["percent"], 100);
  EXPECT_EQ(events_.back()["message"], "运行时安装完成。");
  EXPECT_EQ(root_entries(), std::vector<std::string>{"3.11.9"});
}

TEST_F(ResolveRuntimeInstall, AReadyRuntimeIsReturnedWithoutAnyRequestOrEvent) {
  quillmar::testing::write_file(runtime_root() / "3.11.9/runtime/bin/python3", "#!/bin/sh\n");
  quillmar::testing::write_file(runtime_root() / "3.11.9/resolve_api/DaVinciResolveScript.py", "");
  // The server offers a different version, so an install that ignored the ready folder would show
  // up as 3.12.1 in the returned path. A newer version on the server therefore does not trigger an
  // update here.
  serve(runtime_entries(), "3.12.1");
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, runtime_root() / "3.11.9");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(ResolveRuntimeInstall, WithoutSizeOrContentLengthTheClosingEventCarriesTheCount) {
  // With size 0 in the manifest and a chunked reply, neither source gives a total. The events in
  // between must then report 0 for total and percent, and only the closing one can use the bytes
  // actually received as the total, which makes it 100 percent.
  serve(runtime_entries(), "3.11.9", {{"size", 0}});
  served_.archive_length = false;
  ASSERT_TRUE(install());
  std::vector<nlohmann::json> downloads;
  for (const auto& e : events_) {
    if (e["phase"] == "download") downloads.push_back(e);
  }
  ASSERT_GE(downloads.size(), 2u);
  // The bound leaves out the last event, which follows the other rule and is checked after the
  // loop.
  for (std::size_t i = 0; i + 1 < downloads.size(); ++i) {
    EXPECT_EQ(downloads[i]["total"], 0u);
    EXPECT_EQ(downloads[i]["percent"], 0);
  }
  EXPECT_EQ(downloads.back()["total"], served_.archive.size());
  EXPECT_EQ(downloads.back()["percent"], 100);
}

// `serve` lays `asset` over otherwise valid members and signs the result, so each row has exactly
// one thing wrong and the signature check passes.
struct Refusal {
  const char* name;
  nlohmann::json asset;  // members over the served asset
  std::string message;   // the error begins with it
  bool downloads;        // whether the archive was asked for
};

class ResolveRuntimeAssetRefusals : public RuntimeFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ResolveRuntimeAssetRefusals, RefusesWithItsTextAndLeavesNoWorkFolder) {
  serve(runtime_entries(), "3.11.9", GetParam().asset);
  const auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(GetParam().message)) << installed.error();
  const auto paths = paths_requested();
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "/runtime.tar.gz") != paths.end(), GetParam().downloads);
  // `root_entries` lists through an error code, so a root that was never created counts as empty,
  // just like one whose work folder was removed.
  EXPECT_TRUE(root_entries().empty());
  // At least one event must have been sent, but the last may not be "done": a refusal must not
  // look finished to whoever follows the events.
  EXPECT_FALSE(phases().empty() || phases().back() == "done");
}

// One digit short of a SHA-256 in hex. Adding "aa" gives 65 characters, and adding "g" gives the
// right length of 64 with one character that is not hex.
const std::string kDigits63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveRuntimeAssetRefusals,
    ::testing::Values(
        Refusal{"PlainHttp", {{"url", "http://localhost/runtime.tar.gz"}}, "runtime 下载地址必须使用 HTTPS：http://", false},
        Refusal{"CapitalScheme", {{"url", "HTTPS://localhost/runtime.tar.gz"}}, "runtime 下载地址必须使用 HTTPS：HTTPS://", false},
        Refusal{"Digest63", {{"sha256", kDigits63}}, "runtime 清单缺少有效 SHA256，拒绝安装。", false},
        Refusal{"Digest65", {{"sha256", kDigits63 + "aa"}}, "runtime 清单缺少有效 SHA256，拒绝安装。", false},
        Refusal{"DigestWithG", {{"sha256", kDigits63 + "g"}}, "runtime 清单缺少有效 SHA256，拒绝安装。", false},
        Refusal{"DigestMismatch", {{"sha256", std::string(64, '0')}}, "runtime 校验失败：期望 0000", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolveRuntimeInstall, AcceptsAnUpperCaseDigestWithBlanks) {
  serve(runtime_entries());
  std::string digest = hash::sha256_hex(served_.archive);
  std::transform(digest.begin(), digest.end(), digest.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // The first `serve` was needed only to learn the digest. This one builds the archive again, so
  // the test relies on equal entries giving equal bytes.
  serve(runtime_entries(), "3.11.9", {{"sha256", "  " + digest + " \t"}});
  const auto installed = install();
  EXPECT_TRUE(installed) << installed.error();
}

TEST_F(ResolveRuntimeInstall, AnArchiveOneByteShortFailsWithBothLengths) {
  serve(runtime_entries());
  const std::uint64_t real = served_.archive.size();
  // Shortened only after `serve` has signed the manifest. The server announces the shorter body's
  // own length, so the transfer itself completes and the mismatch shows only against the
  // manifest's size.
  served_.archive.pop_back();
  // The manifest still names the full length; the digest is never reached.
  const auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), fmt::format("runtime 下载大小不匹配。期望 {} bytes，实际 {} bytes", real, real - 1));
  EXPECT_TRUE(root_entries().empty());
}

TEST_F(ResolveRuntimeInstall, TheVersionNamesItsFolderWithUnsafeCharactersReplaced) {
  serve(runtime_entries(), "3.11.9 (arm64)");
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  // Each unsafe character becomes one underscore without merging neighbours: the blank and "("
  // give "__", and ")" gives the last "_". Digits, letters and dots stay.
  EXPECT_EQ(installed->filename(), "3.11.9__arm64_");
}

TEST_F(ResolveRuntimeInstall, ABlankVersionOrAMissingPlatformIsRefusedBeforeAnyDownload) {
  serve(runtime_entries(), "  ");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "runtime 清单缺少版本号。");
  // Goes through `serve_manifest` to be signed again; with the old signature the install would
  // stop there and never look at the platforms.
  serve_manifest(R"({"runtime_version":"1","platforms":{"macos-universal":{"url":"https://x/y"}}})");
  installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "runtime 清单未提供 linux-x86_64 平台的下载。");
  // Covers both attempts, since the server's list of requests is not cleared between them.
  for (const auto& path : paths_requested()) EXPECT_NE(path, "/runtime.tar.gz");
}

// The extra folder is empty but still makes the root ambiguous. This refusal comes after
// unpacking, so the empty root also shows that the unpacked files were cleaned up.
TEST_F(ResolveRuntimeInstall, TwoTopLevelFoldersAreRefused) {
  auto entries = runtime_entries("one/");
  entries.push_back(tar_folder("__MACOSX/"));
  serve(entries);
  const auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), NO_RUNTIME_ROOT_IN_ARCHIVE);
  EXPECT_TRUE(root_entries().empty());
}

TEST_F(ResolveRuntimeInstall, ADamagedFolderOfTheSameVersionIsReplacedAndItsBackupRemoved) {
  // Only one of the two files a ready runtime needs is present, so the folder is not returned as
  // it stands, yet it occupies the name the new version must take.
  quillmar::testing::write_file(runtime_root() / "3.11.9/runtime/bin/python3", "old");
  serve(runtime_entries());
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(runtime_ready(*installed));
  EXPECT_EQ(root_entries(), std::vector<std::string>{"3.11.9"});
}

// The missing home must not stop the install at its first look for a ready runtime. The manifest
// and its signature are still fetched, which makes the two requests, and the error appears only
// once a folder is needed, before any download event.
TEST_F(ResolveRuntimeInstall, WithoutHomeTheManifestIsFetchedThenTheSupportRootFails) {
  serve(runtime_entries());
  env_.unset("HOME");
  env_.unset("XDG_DATA_HOME");
  const auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "HOME not set");
  EXPECT_EQ(phases(), std::vector<std::string>{"manifest"});
  EXPECT_EQ(paths_requested().size(), 2u);
}

struct SignatureCase {
  const char* name;
  std::function<void(test_support::Served&, std::string&)> spoil;  // the served files, the configured key
  std::string message;
};

class ResolveRuntimeSignatureRefusals : public RuntimeFixture, public ::testing::WithParamInterface<SignatureCase> {};

// Calls `ensure_installed` directly because the fixture's `install()` builds its own server
// description and would lose a changed key. The spoiling has to follow `serve`, which would
// otherwise sign the altered manifest.
TEST_P(ResolveRuntimeSignatureRefusals, RefusesBeforeAnyDownload) {
  serve(runtime_entries());
  auto server = runtime_server();
  GetParam().spoil(served_, server.public_key);
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  const auto installed = ensure_installed(app_runtime::AppHandle::builder().event_sink(std::move(sender)).build(), server);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(GetParam().message)) << installed.error();
  for (const auto& path : paths_requested()) EXPECT_NE(path, "/runtime.tar.gz");
  EXPECT_FALSE(fs::exists(runtime_root() / "3.11.9"));
}

// OfOtherBytes adds a blank that leaves the JSON's meaning unchanged, so the signature has to
// cover the exact bytes served and not the parsed content. OtherKey uses a well-formed key that
// did not sign. A missing key gets a message of its own instead of passing for a bad signature.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveRuntimeSignatureRefusals,
    ::testing::Values(
        SignatureCase{"Missing", [](auto& s, auto&) { s.signature.reset(); }, "获取 runtime 清单签名失败：404"},
        SignatureCase{"OfOtherBytes", [](auto& s, auto&) { s.manifest += " "; }, std::string(MANIFEST_SIGNATURE_INVALID)},
        SignatureCase{"NotHex", [](auto& s, auto&) { s.signature = "zz"; }, std::string(MANIFEST_SIGNATURE_INVALID)},
        SignatureCase{"OtherKey", [](auto&, auto& key) { key = test_support::SigningKey().public_hex(); },
                      std::string(MANIFEST_SIGNATURE_INVALID)},
        SignatureCase{"NoKeyConfigured", [](auto&, auto& key) { key.clear(); }, std::string(PUBLIC_KEY_NOT_CONFIGURED)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolveRuntimeInstall, AServerAddressIsRequiredAndMustBeHttps) {
  auto server = runtime_server();
  server.address.clear();
  auto installed = ensure_installed(std::nullopt, server);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), SERVER_NOT_CONFIGURED);
  // This is the port of the running server, so the empty request list below shows that the scheme
  // is refused before any connection is used.
  server.address = "http://localhost:" + std::to_string(server_.port());
  installed = ensure_installed(std::nullopt, server);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("runtime 下载地址必须使用 HTTPS：")) << installed.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST(ResolveRuntimeManifest, ReadsMembersInAnyOrderAndRefusesRepeatsAndBadTypes) {
  // `platforms` comes before `runtime_version`, and the unknown members `extra` and `more` are
  // ignored. A missing `sha256` reads as an empty string and is no parse error; the install
  // refuses it later, as the digest cases above show.
  const auto manifest = parse_manifest(
      R"({"platforms":{"linux-x86_64":{"size":5,"url":"https://h/a","extra":1}},"runtime_version":"1","more":[]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->runtime_version, "1");
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").size, 5u);
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").sha256, "");
  EXPECT_FALSE(parse_manifest(R"({"runtime_version":"1","runtime_version":"2"})"));
  // `url` is required, unlike `sha256` and `size`.
  EXPECT_FALSE(parse_manifest(R"({"platforms":{"linux-x86_64":{"sha256":"x"}}})"));
  EXPECT_FALSE(parse_manifest(R"({"platforms":{"linux-x86_64":{"url":"https://h","size":-1}}})"));
  EXPECT_FALSE(parse_manifest("[]"));
  EXPECT_FALSE(parse_manifest("{"));
}

TEST(ResolveRuntimeProgress, PercentRule) {
  struct Case {
    std::string_view phase;
    std::uint64_t downloaded, total;
    int percent;
  };
  // With no total the phase decides: 0 before or during the download, 100 from verify on.
  // Otherwise the quotient is rounded down (1 of 3 gives 33) and capped at 100 (5 of 3). The last
  // two rows fix what happens when downloaded * 100 exceeds 64 bits: the product stays at the
  // largest value instead of wrapping. The maximum divided by itself gives 1, and the maximum
  // divided by a 25th of it gives 25.
  for (const auto& c : {Case{"download", 0, 0, 0}, Case{"manifest", 0, 0, 0}, Case{"verify", 0, 0, 100},
                        Case{"extract", 0, 0, 100}, Case{"done", 0, 0, 100}, Case{"download", 1, 3, 33},
                        Case{"download", 5, 3, 100}, Case{"download", ~0ull, ~0ull, 1},
                        Case{"download", ~0ull / 50, ~0ull / 25, 25}}) {
    EXPECT_EQ(progress_percent(c.phase, c.downloaded, c.total), c.percent) << c.phase << " " << c.downloaded;
  }
}

// Events of one body fed piece by piece on a clock the test moves.
TEST(ResolveRuntimeProgress, DownloadEventsAreSpacedAndTheRateAveragedOverWindows) {
  using namespace std::chrono_literals;
  // The progress object reads this variable through the second lambda, so time passes only where
  // the test adds to it and the spacing is exact.
  std::chrono::steady_clock::time_point now{};
  struct Sent {
    std::uint64_t downloaded, total, rate;
  };
  std::vector<Sent> sent;
  DownloadProgress progress(
      1000, [&](std::uint64_t d, std::uint64_t t, std::uint64_t r) { sent.push_back({d, t, r}); }, [&] { return now; });
  progress.begin();
  progress.piece(100);  // the first piece always sends
  now += 100ms;
  progress.piece(100);  // 100 ms after the last event: none
  now += 20ms;
  progress.piece(100);  // 120 ms: one
  now += 400ms;
  progress.piece(200);  // 520 ms into the window: the rate is 500 bytes / 0.52 s
  // Sends at once although no time has passed since the last event, so the final count is reported
  // whatever the spacing.
  progress.end();
  // One from `begin`, three from the first, third and fourth pieces, and one from `end`; the
  // second piece came too soon.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].downloaded, 0u);
  EXPECT_EQ(sent[1].downloaded, 100u);
  EXPECT_EQ(sent[2].downloaded, 300u);
  // The first averaging window is still open at 120 ms, so no rate is known yet.
  EXPECT_EQ(sent[2].rate, 0u);
  EXPECT_EQ(sent[3].downloaded, 500u);
  // 500 / 0.52 = 961.5, rounded down. The window counts all bytes since `begin`, including the
  // piece that sent no event.
  EXPECT_EQ(sent[3].rate, 961u);
  EXPECT_EQ(sent[4].downloaded, 500u);
  // A total known from the start is kept, even though only 500 of the 1000 bytes arrived.
  EXPECT_EQ(sent[4].total, 1000u);
  EXPECT_EQ(sent[4].rate, 961u);
}

}  // namespace
}  // namespace quillmar::resolve_runtime
