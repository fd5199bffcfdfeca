#pragma once
// A library of a few hundred assets for the list and search tests, written through the
// catalogue's own batch write and annotation writers into a file library inside a fresh
// home folder. Names are English, Chinese and mixed; the rows carry libraries, UCS
// categories, folders (including a sibling folder whose name extends another's), tags,
// favourites, colour marks, ratings, play counts and a metadata field, and share
// imported_at values in groups of twelve so keyset paging meets ties. A few hidden rows
// (soft-deleted and placeholders) must never appear in any answer.
//
// Every visible asset is described by a QueryFixtureAsset, so a test can work out what
// a query should answer without SQL.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/query/asset_rows.h"
#include "core/base/result.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

struct QueryFixtureAsset {
  std::string id;  // as stored
  std::string path;
  std::string filename;
  std::string folder;  // the parent folder of `path`
  std::string imported_at;
  std::string filetype;  // "WAV", "FLAC", "MP3" or "AIFF"
  int64_t sample_rate = 0;
  int64_t channels = 0;
  int64_t duration_ms = 0;
  std::optional<std::string> library;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::string description;
  std::string keywords;
  std::vector<std::string> tags;  // super tags, in list order
  std::optional<std::string> mark_color;
  std::optional<std::string> mood;  // the "Mood" metadata field
  bool favorite = false;
  int64_t rating = 0;
  int64_t play_count = 0;
};

struct QueryFixtureOptions {
  // Visible assets besides the eight that share one file name; at most 1000.
  int asset_count = 300;
};

class QueryFixture {
 public:
  // Builds the library in a new home folder (HOME and XDG_* point there for the
  // fixture's life). Fails with the text of the first write that failed.
  static Result<std::unique_ptr<QueryFixture>> create(QueryFixtureOptions options = {});

  QueryFixture(const QueryFixture&) = delete;
  QueryFixture& operator=(const QueryFixture&) = delete;

  ScopedHome& home() { return home_; }
  const std::shared_ptr<db::AppDb>& db() const { return db_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  // The folder that holds every fixture folder ("<home>/Sounds").
  const std::string& root() const { return root_; }
  // The eight leaf folders, in the order assets are spread over them.
  const std::vector<std::string>& folders() const { return folders_; }
  // Every visible asset, in write order.
  const std::vector<QueryFixtureAsset>& assets() const { return assets_; }
  // Paths of the soft-deleted and placeholder rows.
  const std::vector<std::string>& hidden_paths() const { return hidden_paths_; }

  // The asset of a path; nothing for an unknown one.
  const QueryFixtureAsset* find(const std::string& path) const;

  // Ids of the visible assets that satisfy `keep`, in the default list order (newest
  // import first, then file name and path, ASCII case folded).
  std::vector<std::string> expected_ids(const std::function<bool(const QueryFixtureAsset&)>& keep) const;
  std::vector<std::string> expected_ids() const;

  // Runs one statement on the write connection (test set-up beyond the fixture).
  Result<void> exec(const std::string& sql) const;

 private:
  QueryFixture() = default;

  ScopedHome home_;
  std::shared_ptr<db::AppDb> db_;
  std::filesystem::path db_path_;
  std::string root_;
  std::vector<std::string> folders_;
  std::vector<QueryFixtureAsset> assets_;
  std::vector<std::string> hidden_paths_;
};

// The rows' ids in their order.
std::vector<std::string> row_ids(const std::vector<db::AssetRowDto>& rows);

// Whether `a` comes before `b` in the default list order.
bool query_fixture_default_order_less(const QueryFixtureAsset& a, const QueryFixtureAsset& b);

}  // namespace quillmar::testing
