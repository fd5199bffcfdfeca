// Every connection a search may run on carries the ranking functions, although they live
// above the floor that opens the connections.
#include "core/query/search_ranking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/db/connection.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

// Names both ranking functions in one statement. SQLite looks functions up while preparing, so a
// successful prepare proves that both are registered, and the tests need not step it.
constexpr const char* kRankingSql =
    "SELECT quillmar_search_boost(assets_fts, 3, 1, '1:10:0'), quillmar_bm25_hits(assets_fts, NULL, NULL) "
    "FROM assets_fts WHERE assets_fts MATCH 'door'";

class SearchRanking : public ::testing::Test {
 protected:
  // Creates the file and its table first, since the later openers include one for existing files
  // and one for reading, and `kRankingSql` cannot be prepared without `assets_fts`.
  void SetUp() override {
    auto conn = open_configured_connection(path_, "test", MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE assets_fts USING fts5(filename);"
                           "INSERT INTO assets_fts(filename) VALUES ('door slam')"));
  }

  // Must stay above `path_`: members are initialised in the order of declaration, and `path_` is
  // built from this folder.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "library.db";
};

using Opener = std::function<Result<Connection>(const std::filesystem::path&)>;

const std::vector<std::pair<std::string, Opener>>& openers() {
  static const std::vector<std::pair<std::string, Opener>> list = {
      {"read-write", [](const auto& path) { return open_configured_connection(path, "test", MmapPolicy::Off); }},
      {"existing", [](const auto& path) { return open_configured_existing_connection(path, "test", MmapPolicy::Off); }},
      {"read-only", [](const auto& path) { return open_configured_read_connection(path, "test", MmapPolicy::Off); }},
  };
  return list;
}

TEST_F(SearchRanking, EveryConfiguredConnectionCarriesTheRankingFunctions) {
  for (const auto& [name, open] : openers()) {
    auto conn = open(path_);
    ASSERT_TRUE(conn) << name << ": " << conn.error();
    auto stmt = conn->prepare(kRankingSql);
    EXPECT_TRUE(stmt) << name << ": " << stmt.error();
  }
}

TEST_F(SearchRanking, ConnectionsOpenedWithoutTheExtensionsLackThem) {
  const auto* installed = installed_connection_extensions();
  ASSERT_NE(installed, nullptr);
  // The installed extensions are shared by the whole process. They are put back straight after the
  // open and before the next ASSERT, because a failing ASSERT returns at once and would leave
  // later tests without them. The connection opened in between keeps lacking the functions.
  install_connection_extensions(nullptr);
  auto conn = open_configured_read_connection(path_, "test", MmapPolicy::Off);
  ensure_search_ranking_functions();
  ASSERT_TRUE(conn) << conn.error();
  auto stmt = conn->prepare(kRankingSql);
  ASSERT_FALSE(stmt);
  EXPECT_NE(stmt.error().find("no such function"), std::string::npos) << stmt.error();
  EXPECT_EQ(installed_connection_extensions(), installed);
}

// `Connection::open` does not go through the configured openers, so the functions come from the
// explicit call. Read-only is enough, as registering changes the connection and not the file.
TEST_F(SearchRanking, RegistersBothFunctionsOnAPlainConnection) {
  auto conn = Connection::open(path_.native(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(register_search_ranking_functions(*conn));
  auto stmt = conn->prepare(kRankingSql);
  EXPECT_TRUE(stmt) << stmt.error();
}

}  // namespace
}  // namespace quillmar::db
