#include "core/similarity/ai_search_embedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/similarity/ai_search_encoder.h"
#include "core/sqlite/sqlite.h"
#include "tests/core/similarity/similarity_test_support.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::ai_search_embedding {
namespace {

using testing::similarity::unit_towards;

std::vector<float> decode_blob_column(const db::Statement& stmt, int column) {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.get(), column));
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), column));
  auto decoded = decode_vector(std::span<const unsigned char>(data, data == nullptr ? 0 : bytes));
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded.value_or(std::vector<float>{});
}

class EmbeddingStoreTest : public quillmar::testing::LibraryTest {
 protected:
  EmbeddingStoreTest() : LibraryTest({.empty_catalogue = true}) {}

  void asset(const std::string& id, const quillmar::testing::AssetColumns& columns = {}) {
    insert_asset_row(id, "/lib/" + id + ".wav", columns);
  }
  // The scan in `parts` parts of the rows (at least one row each), on connections of its own.
  Result<std::vector<AiSearchResultDto>> top_k_in_parts(const std::vector<float>& query,
                                                       const std::optional<std::string>& exclude, std::size_t k,
                                                       std::size_t parts) {
    return db().with_search_read_connections(db_path(), "similarity_parts", parts,
                                             [&](std::span<const db::Connection> conns) {
                                               return cosine_top_k_in_parts(conns, query, exclude, k, 1);
                                             });
  }
  void stored(const std::string& id, const std::vector<float>& vector) {
    asset(id);
    auto done = upsert_embedding(db(), id, vector, ACOUSTIC_MODEL_VERSION);
    ASSERT_TRUE(done) << done.error();
  }
  // A row written by hand: its BLOB as given and its dim.
  void raw_row(const std::string& id, const std::string& blob_sql, int dim) {
    asset(id);
    exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) VALUES ('" + id + "', " +
         blob_sql + ", " + std::to_string(dim) + ", 'quillmar-acoustic-v1', 1)");
  }
  std::vector<std::string> ids(const std::vector<AiSearchResultDto>& hits) const {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.asset_id);
    return out;
  }
  std::vector<AiSearchResultDto> top(const std::vector<float>& query, std::size_t limit = 40,
                                     std::optional<std::string> exclude = std::nullopt) {
    auto hits = cosine_top_k(db(), query, exclude, limit);
    EXPECT_TRUE(hits) << hits.error();
    return hits.value_or(std::vector<AiSearchResultDto>{});
  }
};

TEST_F(EmbeddingStoreTest, VectorsAreLittleEndianFloatsWithoutHeader) {
  const std::vector<float> v{1.0f, -2.5f};
  const std::vector<unsigned char> blob = encode_vector(v);
  EXPECT_EQ(blob, (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  EXPECT_EQ(*decode_vector(blob), v);
  const std::vector<unsigned char> six(6, 0);
  EXPECT_EQ(decode_vector(six).error(), "invalid embedding byte length: 6");
}

TEST_F(EmbeddingStoreTest, HitsRankByCosineWithTheirPathAndSource) {
  stored("near", unit_towards(0, 0.05f));
  stored("far", unit_towards(5, 0.05f));
  stored("middle", unit_towards(0, 0.6f));
  const auto hits = top(unit_towards(0, 0.0f));
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"near", "middle", "far"}));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, "/lib/near.wav");
  EXPECT_EQ(hits[0].source, "acoustic");
  EXPECT_GT(hits[0].score, hits[1].score);
  EXPECT_EQ(ids(top(unit_towards(0, 0.0f), 40, "near")), (std::vector<std::string>{"middle", "far"}));
}

// An empty or silent query answers nothing, before any statement: the broken row that
// would fail a scan is never read.
TEST_F(EmbeddingStoreTest, EmptyOrZeroQueryRunsNoStatement) {
  raw_row("broken", "X'000000000000'", 64);
  EXPECT_TRUE(top({}).empty());
  EXPECT_TRUE(top(std::vector<float>(64, 0.0f)).empty());
  auto failed = cosine_top_k(db(), unit_towards(1), std::nullopt, 40);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid embedding byte length: 6");
}

TEST_F(EmbeddingStoreTest, LimitIsHeldBetweenOneAndTwoHundred) {
  for (int i = 0; i < 210; ++i) stored("a" + std::to_string(1000 + i), unit_towards(static_cast<std::size_t>(i % 64)));
  struct Case {
    std::size_t limit;
    std::size_t hits;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{40, 40}, Case{200, 200}, Case{1000, 200}}) {
    EXPECT_EQ(top(unit_towards(3), c.limit).size(), c.hits) << c.limit;
  }
}

// The search's own score compares sounds where a change of level moves nothing: the quieter
// copies of a tone and of a noise score as copies, a tone an octave up is listed below the
// copies as a sound of the same kind, and the noise is left out; scanned in parts, the
// library's spread and the answer are those of one pass.
TEST_F(EmbeddingStoreTest, LibrarySimilarityIsBlindToLevelAndListsTheKindBelowTheCopies) {
  constexpr std::uint32_t kRate = 22050;
  auto tone = [&](float hz, float level) {
    std::vector<float> out(2 * kRate);
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = level * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / static_cast<float>(kRate));
    }
    return out;
  };
  auto vector_of = [&](const std::vector<float>& samples) {
    auto v = ai_search_encoder::embed_mono_pcm(samples, kRate);
    EXPECT_TRUE(v) << v.error();
    return v.value_or(std::vector<float>(ACOUSTIC_EMBEDDING_DIM, 0.0f));
  };
  auto quieter = [](std::vector<float> samples, float gain) {
    for (float& s : samples) s *= gain;
    return samples;
  };
  const std::vector<float> noise = testing::similarity::noise(2 * kRate, 0.5f, 7);
  const std::vector<float> query = vector_of(tone(440.0f, 0.5f));
  stored("tone", query);
  stored("tone -6 dB", vector_of(tone(440.0f, 0.25f)));
  stored("tone -12 dB", vector_of(tone(440.0f, 0.125f)));
  stored("octave", vector_of(tone(880.0f, 0.5f)));
  stored("noise", vector_of(noise));
  stored("noise -12 dB", vector_of(quieter(noise, 0.25f)));

  auto hits = library_similarity_top_k(db(), query, std::string("tone"), 40);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u) << ::testing::PrintToString(ids(*hits));
  EXPECT_EQ((std::set<std::string>{(*hits)[0].asset_id, (*hits)[1].asset_id}),
            (std::set<std::string>{"tone -6 dB", "tone -12 dB"}));
  EXPECT_GE((*hits)[1].score, 0.99f);
  EXPECT_EQ((*hits)[2].asset_id, "octave");
  EXPECT_LT((*hits)[2].score, 0.9f);
  EXPECT_GE((*hits)[2].score, LIBRARY_SIMILARITY_FLOOR);

  auto from_noise = library_similarity_top_k(db(), vector_of(noise), std::string("noise"), 40);
  ASSERT_TRUE(from_noise) << from_noise.error();
  ASSERT_FALSE(from_noise->empty());
  EXPECT_EQ((*from_noise)[0].asset_id, "noise -12 dB");
  EXPECT_GE((*from_noise)[0].score, 0.99f);
  for (const auto& hit : *from_noise) EXPECT_EQ(hit.asset_id.rfind("noise", 0), 0u) << hit.asset_id;

  for (std::size_t parts : {2, 3}) {
    auto in_parts = db().with_search_read_connections(
        db_path(), "similarity_parts", parts, [&](std::span<const db::Connection> conns) {
          return library_similarity_top_k_in_parts(conns, query, std::string("tone"), 40, 1);
        });
    ASSERT_TRUE(in_parts) << in_parts.error();
    EXPECT_EQ(*in_parts, *hits) << parts << " parts";
  }
  // Rowids spread far apart make the library look large: its spread is then measured on a
  // sample of rowids (here none of them), and the copies still come first.
  exec("UPDATE asset_embedding SET rowid = rowid * 100000");
  auto sampled = library_similarity_top_k(db(), query, std::string("tone"), 40);
  ASSERT_TRUE(sampled) << sampled.error();
  ASSERT_GE(sampled->size(), 2u);
  EXPECT_EQ((std::set<std::string>{(*sampled)[0].asset_id, (*sampled)[1].asset_id}),
            (std::set<std::string>{"tone -6 dB", "tone -12 dB"}));
  for (const auto& hit : *sampled) EXPECT_EQ(hit.asset_id.find("noise"), std::string::npos) << hit.asset_id;
  // Nothing but a whole acoustic vector can be compared.
  auto short_query = library_similarity_top_k(db(), std::vector<float>(10, 0.5f), std::nullopt, 40);
  ASSERT_TRUE(short_query) << short_query.error();
  EXPECT_TRUE(short_query->empty());
}

// A zero vector and a vector whose BLOB disagrees with its dim both score 0 and are still
// returned, below every positive score; equal scores come in byte order of the ids.
TEST_F(EmbeddingStoreTest, ZeroAndMismatchedRowsScoreZeroAndTiesGoByIdBytes) {
  stored("b-zero", std::vector<float>(64, 0.0f));
  raw_row("a-short", "X'" + std::string(80, '0') + "'", 64);  // 10 floats under dim 64
  stored("good", unit_towards(2));
  stored("B-upper", std::vector<float>(64, 0.0f));
  const auto hits = top(unit_towards(2));
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"good", "B-upper", "a-short", "b-zero"}));
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_EQ(hits[i].score, 0.0f);
}

// Negative scores rank below zero ones; −0 ranks below +0.
TEST_F(EmbeddingStoreTest, ScoresFollowTheTotalOrderOfFloats) {
  std::vector<float> opposite = unit_towards(4, 0.0f);
  opposite[4] = -1.0f;
  stored("negative", opposite);
  stored("zero", std::vector<float>(64, 0.0f));
  stored("positive", unit_towards(4, 0.0f));
  EXPECT_EQ(ids(top(unit_towards(4, 0.0f))), (std::vector<std::string>{"positive", "zero", "negative"}));
}

// Every row keeps its own score (the cosine computed component by component) whatever its
// place among many others, and a row of another length or with a non-finite score does not
// shift its neighbours'.
TEST_F(EmbeddingStoreTest, EveryRowKeepsItsOwnScoreAmongManyRows) {
  const std::vector<float> query = unit_towards(3, 0.4f);
  float query_squares = 0.0f;
  for (float c : query) query_squares += c * c;
  const float query_norm = std::sqrt(query_squares);
  std::vector<std::pair<std::string, float>> expected;
  for (int n = 0; n < 21; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "r%02d", n);
    if (n == 5) {
      raw_row(name, "zeroblob(128)", 64);  // another length: 0
      expected.emplace_back(name, 0.0f);
      continue;
    }
    if (n == 11) {
      std::vector<float> huge(64, 3e38f);  // its squares overflow: no score, no hit
      stored(name, huge);
      continue;
    }
    const std::vector<float> v = unit_towards(n % 7, 0.1f * static_cast<float>(n));
    stored(name, v);
    float dot = 0.0f, squares = 0.0f;
    for (std::size_t i = 0; i < v.size(); ++i) {
      dot += query[i] * v[i];
      squares += v[i] * v[i];
    }
    expected.emplace_back(name, dot / (query_norm * std::sqrt(squares)));
  }
  const auto hits = top(query, 200);
  ASSERT_EQ(hits.size(), expected.size());
  for (const auto& [id, score] : expected) {
    const auto hit = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.asset_id == id; });
    ASSERT_NE(hit, hits.end()) << id;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(hit->score), std::bit_cast<std::uint32_t>(score)) << id;
  }
}

// Scanned in parts, the first misshapen vector of a live asset in row order still fails
// the scan, whichever part meets it first.
TEST_F(EmbeddingStoreTest, InPartsTheFirstMisshapenVectorInRowOrderFailsTheScan) {
  for (const char* id : {"a", "b", "c", "d"}) stored(id, unit_towards(1));
  raw_row("seven", "X'00000000000000'", 64);
  for (const char* id : {"e", "f", "g", "h"}) stored(id, unit_towards(2));
  raw_row("five", "X'0000000000'", 64);
  for (std::size_t parts : {1, 2, 3}) {
    auto failed = top_k_in_parts(unit_towards(1), std::nullopt, 40, parts);
    ASSERT_FALSE(failed) << parts << " parts";
    EXPECT_EQ(failed.error(), "invalid embedding byte length: 7") << parts << " parts";
  }
}

TEST_F(EmbeddingStoreTest, SoftDeletedAssetsAreCountedButNeverFound) {
  stored("kept", unit_towards(1));
  stored("gone", unit_towards(1));
  exec("UPDATE assets SET deleted_at = 1 WHERE id = 'gone'");
  EXPECT_EQ(ids(top(unit_towards(1))), (std::vector<std::string>{"kept"}));
  auto stats = index_stats(db());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (AiSearchIndexStats{"quillmar-acoustic-v1", 1, 2, 0, 64}));
}

TEST_F(EmbeddingStoreTest, StatisticsCountLiveAssetsAndVectorsOfThisModel) {
  stored("one", unit_towards(1));
  asset("waiting");
  asset("placeholder", {{"parse_status", "'placeholder'"}});
  asset("other-model");
  ASSERT_TRUE(upsert_embedding(db(), "other-model", unit_towards(1), "another-model"));
  raw_row("empty", "X''", 64);
  auto stats = index_stats(db());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (AiSearchIndexStats{"quillmar-acoustic-v1", 4, 1, 3, 64}));
}

TEST_F(EmbeddingStoreTest, UpsertChecksTheLengthForTheAcousticModel) {
  asset("a");
  const std::vector<float> ten(10, 0.5f);
  EXPECT_EQ(upsert_embedding(db(), "a", ten, ACOUSTIC_MODEL_VERSION).error(), "embedding dim 10 does not match 64");
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_embedding"), 0);
  ASSERT_TRUE(upsert_embedding(db(), "a", ten, "another-model"));
  EXPECT_EQ(rows("SELECT dim, model_version, length(vec) FROM asset_embedding"),
            (std::vector<std::string>{"10|another-model|40"}));
  EXPECT_EQ(upsert_embedding(db(), "a", {}, "another-model").error(), "embedding vector is empty");
}

TEST_F(EmbeddingStoreTest, UpsertResetsTheFailuresAndClearsThePendingRow) {
  stored("a", unit_towards(1));
  exec("UPDATE asset_embedding SET fail_count = 2, embedded_at = 5");
  exec("INSERT INTO ai_search_pending(asset_id, queued_at) VALUES ('a', 1)");
  ASSERT_TRUE(upsert_embedding(db(), "a", unit_towards(2), ACOUSTIC_MODEL_VERSION));
  EXPECT_EQ(text("SELECT fail_count FROM asset_embedding"), "0");
  EXPECT_GT(number("SELECT embedded_at FROM asset_embedding"), 5);
  EXPECT_EQ(number("SELECT COUNT(*) FROM ai_search_pending"), 0);
  EXPECT_EQ(*load_stored_vector(db(), "a"), unit_towards(2));
}

// A failure is counted even for an asset that never had a vector: its row holds an empty
// one, so it still counts as unembedded everywhere.
TEST_F(EmbeddingStoreTest, FailuresAreCountedWithOrWithoutAVector) {
  stored("had", unit_towards(1));
  asset("never");
  ASSERT_TRUE(record_failure(db(), "had"));
  ASSERT_TRUE(record_failure(db(), "never"));
  ASSERT_TRUE(record_failure(db(), "never"));
  EXPECT_EQ(rows("SELECT asset_id, fail_count, length(vec) FROM asset_embedding ORDER BY asset_id"),
            (std::vector<std::string>{"had|1|256", "never|2|0"}));
  auto pending = list_unembedded_assets(db(), 10);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, (std::vector<PendingEmbedItem>{{"never", "/lib/never.wav"}}));
  EXPECT_EQ(index_stats(db())->embedded_assets, 1u);
  EXPECT_EQ(load_stored_vector(db(), "never").error(), "该素材尚未建立相似度索引");
}

TEST_F(EmbeddingStoreTest, UnembeddedAssetsComeNewestImportFirstAndMayLeaveOutRepeatedFailures) {
  asset("old", {{"imported_at", "'2024-01-01 00:00:00'"}});
  asset("new-b", {{"imported_at", "'2025-01-01 00:00:00'"}});
  asset("new-a", {{"imported_at", "'2025-01-01 00:00:00'"}});
  asset("placeholder", {{"parse_status", "'placeholder'"}});
  asset("deleted", {{"deleted_at", "1"}});
  stored("done", unit_towards(1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_failure(db(), "old"));
  ASSERT_TRUE(record_failure(db(), "new-b"));
  auto names = [](const Result<std::vector<PendingEmbedItem>>& items) {
    std::vector<std::string> out;
    for (const auto& item : *items) out.push_back(item.asset_id);
    return out;
  };
  EXPECT_EQ(names(list_unembedded_assets(db(), 10)), (std::vector<std::string>{"new-a", "new-b", "old"}));
  EXPECT_EQ(names(list_unembedded_assets(db(), 2)), (std::vector<std::string>{"new-a", "new-b"}));
  EXPECT_EQ(names(list_unembedded_assets(db(), 10, IMPORT_JOB_FAILURE_LIMIT)),
            (std::vector<std::string>{"new-a", "new-b"}));
}

TEST_F(EmbeddingStoreTest, StoredVectorsAreFoundByIdOrPath) {
  stored("a", unit_towards(7));
  EXPECT_EQ(*load_stored_vector(db(), "a"), unit_towards(7));
  EXPECT_EQ(*load_stored_vector(db(), "/lib/a.wav"), unit_towards(7));
  exec("UPDATE asset_embedding SET vec = X'00000000000000'");
  EXPECT_EQ(load_stored_vector(db(), "a").error(), "invalid embedding byte length: 7");
  EXPECT_EQ(*resolve_asset(db(), "/lib/a.wav"), std::optional<std::string>("a"));
  EXPECT_EQ(*resolve_asset(db(), "nothing"), std::nullopt);
  EXPECT_EQ(*load_asset_path(db(), "a"), "/lib/a.wav");
  EXPECT_TRUE(load_asset_path(db(), "nothing").error().starts_with("failed to load source asset path: "));
}

TEST_F(EmbeddingStoreTest, JobRowsAreCreatedAndUpdated) {
  auto id = create_job(db(), 3, 1000);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(rows("SELECT total, done, failed, started_at, updated_at, finished_at FROM ai_search_job"),
            (std::vector<std::string>{"3|0|0|1000|1000|NULL"}));
  ASSERT_TRUE(update_job(db(), 1, 1, 2000, false, *id));
  EXPECT_EQ(rows("SELECT done, failed, updated_at, finished_at FROM ai_search_job"),
            (std::vector<std::string>{"1|1|2000|NULL"}));
  ASSERT_TRUE(update_job(db(), 2, 1, 3000, true, *id));
  EXPECT_EQ(rows("SELECT done, failed, updated_at, finished_at FROM ai_search_job"),
            (std::vector<std::string>{"2|1|3000|3000"}));
}

// The scan reads on a connection of its own: it answers while another thread holds the
// library's lock, so writes and list pages are never held up behind it.
TEST_F(EmbeddingStoreTest, ScanDoesNotNeedTheLibraryLock) {
  stored("a", unit_towards(1));
  std::promise<void> release;
  std::promise<void> holding;
  std::thread holder([&] {
    db().with_connection([&](const db::Connection&) {
      holding.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  holding.get_future().wait();
  auto scan = std::async(std::launch::async, [&] { return cosine_top_k(db(), unit_towards(1), std::nullopt, 5); });
  const bool answered =
      quillmar::testing::wait_until([&] { return scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  release.set_value();
  holder.join();
  ASSERT_TRUE(answered);
  auto hits = scan.get();
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"a"}));
}

// The joined statement the scan answers for: every stored vector of a live asset.
constexpr std::string_view kJoinedScan =
    "SELECT asset_embedding.asset_id, assets.path, asset_embedding.vec, asset_embedding.dim "
    "FROM asset_embedding JOIN assets ON assets.id = asset_embedding.asset_id "
    "WHERE (?1 IS NULL OR asset_embedding.asset_id != ?1) AND asset_embedding.dim = ?2 "
    "AND asset_embedding.model_version = ?3 AND length(asset_embedding.vec) > 0 "
    "AND assets.deleted_at IS NULL AND assets.parse_status != 'placeholder'";

// The answer read the plain way: the joined statement's rows scored, all of them sorted by
// score (floats' total order), then id bytes, and cut to k.
std::vector<AiSearchResultDto> joined_top_k(const db::AppDb& db, const std::vector<float>& query,
                                            const std::optional<std::string>& exclude, std::size_t k) {
  float query_squares = 0.0f;
  for (float c : query) query_squares += c * c;
  const float query_norm = std::sqrt(query_squares);
  std::vector<AiSearchResultDto> hits;
  auto read = db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare(kJoinedScan);
    if (!stmt) return err(stmt.error());
    if (auto bound = stmt->bind_all(exclude, std::int64_t{64}, ACOUSTIC_MODEL_VERSION); !bound) return bound;
    while (true) {
      auto row = stmt->step();
      if (!row) return err(row.error());
      if (!*row) return {};
      auto v = decode_blob_column(*stmt, 2);
      float dot = 0.0f, squares = 0.0f;
      for (std::size_t i = 0; i < v.size() && v.size() == query.size(); ++i) {
        dot += query[i] * v[i];
        squares += v[i] * v[i];
      }
      const float score = std::sqrt(squares) > 1.1920929e-7f ? dot / (query_norm * std::sqrt(squares)) : 0.0f;
      if (std::isfinite(score)) hits.push_back({stmt->column_text(0), stmt->column_text(1), "acoustic", score});
    }
  });
  EXPECT_TRUE(read) << read.error();
  const auto key = [](float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  };
  std::sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
    return key(a.score) != key(b.score) ? key(a.score) > key(b.score) : a.asset_id < b.asset_id;
  });
  hits.resize(std::min(hits.size(), k));
  return hits;
}

// Live, soft-deleted, placeholder and unparsed assets interleaved, with many equal scores,
// vectors of assets that are gone from the table or have no or a BLOB id, zero and
// misshapen vectors among the hidden ones: the scan answers exactly what the joined statement gives, for every limit
// and excluded asset.
TEST_F(EmbeddingStoreTest, ScanAnswersAsTheJoinedStatementWithHiddenAssetsInterleaved) {
  const std::vector<std::vector<float>> shapes = {unit_towards(1), unit_towards(2), unit_towards(1, 0.3f),
                                                  std::vector<float>(64, 0.0f), unit_towards(9, 0.7f)};
  const std::vector<quillmar::testing::AssetColumns> kinds = {
      {}, {{"deleted_at", "1"}}, {{"parse_status", "'placeholder'"}}, {{"parse_status", "'failed'"}},
      {{"parse_status", "'pending'"}, {"deleted_at", "2"}}, {{"parse_status", "'pending'"}}};
  for (int n = 0; n < 90; ++n) {
    char id[8];
    std::snprintf(id, sizeof id, "%c%02d", "bKa"[n % 3], (n * 37) % 90);  // ids out of insertion order
    asset(id, kinds[static_cast<std::size_t>(n) % kinds.size()]);
    ASSERT_TRUE(upsert_embedding(db(), id, shapes[static_cast<std::size_t>(n / 2) % shapes.size()],
                                 ACOUSTIC_MODEL_VERSION));
  }
  raw_row("x-misshapen-deleted", "X'000000000000'", 64);
  exec("UPDATE assets SET deleted_at = 3 WHERE id = 'x-misshapen-deleted'");
  raw_row("x-misshapen-placeholder", "X'0000000000'", 64);
  exec("UPDATE assets SET parse_status = 'placeholder' WHERE id = 'x-misshapen-placeholder'");
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT 'orphan-' || asset_id, vec, dim, model_version, 1 FROM asset_embedding WHERE asset_id LIKE 'a%'");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "VALUES ('orphan-misshapen', X'00000000000000', 64, 'quillmar-acoustic-v1', 1)");
  // Ids stored as BLOBs join only ids stored as the same BLOB; a missing id joins nothing.
  exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
       "VALUES (X'623939', 1000, '/lib/blob.wav', 'f.wav', datetime('now'), datetime('now'), 'ok')");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT X'623939', vec, dim, model_version, 1 FROM asset_embedding WHERE asset_id = 'b00'");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT X'613031', vec, dim, model_version, 1 FROM asset_embedding WHERE asset_id = 'b00'");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT NULL, vec, dim, model_version, 1 FROM asset_embedding WHERE asset_id = 'b00'");
  // Thousands of rows of random bits (non-finite and huge values among them), every third
  // one hidden.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, deleted_at) "
       "SELECT printf('z%05d', i), 2000 + i, printf('/lib/z%05d.wav', i), 'f.wav', datetime('now'), "
       "datetime('now'), 'ok', CASE WHEN i % 3 = 0 THEN 1 END FROM n");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT id, CASE WHEN local_id % 7 = 0 THEN (SELECT vec FROM asset_embedding WHERE asset_id = 'b00') "
       "ELSE randomblob(256) END, 64, 'quillmar-acoustic-v1', 1 FROM assets WHERE id LIKE 'z%'");
  // Live assets whose vectors have another model (sorting above the acoustic one, a BLOB)
  // or a length that is no integer: never found.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4) "
       "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
       "SELECT 'odd-' || i, 5000 + i, '/lib/odd' || i || '.wav', 'f.wav', datetime('now'), datetime('now'), 'ok' FROM n");
  exec("INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at) "
       "SELECT 'odd-' || column1, (SELECT vec FROM asset_embedding WHERE asset_id = 'b00'), column2, column3, 1 "
       "FROM (VALUES (1, 64, 'zz-model'), (2, 64, X'7171'), (3, 64.5, 'quillmar-acoustic-v1'), "
       "(4, X'3634', 'quillmar-acoustic-v1'))");  // the BLOB "64"
  exec("PRAGMA foreign_keys = ON");
  ASSERT_EQ(number("SELECT COUNT(*) FROM asset_embedding WHERE asset_id IS NULL OR typeof(asset_id) = 'blob'"), 3);
  ASSERT_EQ(number("SELECT COUNT(*) FROM asset_embedding WHERE typeof(model_version) = 'blob' OR typeof(dim) != 'integer'"), 3);

  const std::vector<std::vector<float>> queries = {unit_towards(1), unit_towards(9, 0.2f), unit_towards(40, 0.05f)};
  const std::vector<std::optional<std::string>> excluded = {std::nullopt, "b00", "K37", "orphan-a01"};
  for (std::size_t q = 0; q < queries.size(); ++q) {
    for (const auto& exclude : excluded) {
      for (std::size_t k : {1, 7, 13, 40, 200}) {
        auto scanned = cosine_top_k(db(), queries[q], exclude, k);
        ASSERT_TRUE(scanned) << scanned.error();
        const auto joined = joined_top_k(db(), queries[q], exclude, k);
        EXPECT_EQ(*scanned, joined) << "query " << q << ", excluded " << exclude.value_or("none") << ", k " << k;
        for (std::size_t parts : {2, 3}) {
          auto in_parts = top_k_in_parts(queries[q], exclude, k, parts);
          ASSERT_TRUE(in_parts) << in_parts.error();
          EXPECT_EQ(*in_parts, joined) << parts << " parts, query " << q << ", excluded " << exclude.value_or("none")
                                       << ", k " << k;
        }
      }
    }
  }
}

// Rows stored from the least to the most similar, the most similar ones mostly hidden: every
// row beats the ones before it, so the best hits are checked and dropped over and over
// while the scan runs; the answer is still the joined statement's.
TEST_F(EmbeddingStoreTest, RowsInRisingOrderWithTheBestHiddenGiveTheJoinedAnswer) {
  for (int n = 0; n < 3000; ++n) {
    char id[8];
    std::snprintf(id, sizeof id, "w%04d", n);
    const bool hidden = n >= 2200 || (n >= 1500 && n % 2 == 1);
    asset(id, hidden ? quillmar::testing::AssetColumns{{"deleted_at", "1"}} : quillmar::testing::AssetColumns{});
    auto done = upsert_embedding(db(), id, unit_towards(0, 1.0f - 0.0003f * static_cast<float>(n)),
                                 ACOUSTIC_MODEL_VERSION);
    ASSERT_TRUE(done) << done.error();
  }
  for (std::size_t k : {1, 40, 200}) {
    auto scanned = cosine_top_k(db(), unit_towards(0, 0.0f), std::nullopt, k);
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_EQ(scanned->size(), k);
    EXPECT_EQ(scanned->front().asset_id, "w2198") << "k " << k;
    EXPECT_EQ(*scanned, joined_top_k(db(), unit_towards(0, 0.0f), std::nullopt, k)) << "k " << k;
    auto in_parts = top_k_in_parts(unit_towards(0, 0.0f), std::nullopt, k, 4);
    ASSERT_TRUE(in_parts) << in_parts.error();
    EXPECT_EQ(*in_parts, *scanned) << "k " << k;
  }
}

}  // namespace
}  // namespace quillmar::ai_search_embedding
