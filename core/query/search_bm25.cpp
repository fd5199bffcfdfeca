#include "core/query/search_bm25.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/search_boost.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

// bm25()'s constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// One statement's state: its sink and which phrases the current hit holds.
struct Gathering {
  Bm25Hits* sink = nullptr;
  std::vector<char> held;
};

// Sets up the statement's gathering on its first hit: the expression's phrases and the
// table's figures, read as bm25() reads them.
Gathering* start_gathering(const Fts5ExtensionApi* api, Fts5Context* fts, Bm25Hits* sink, int& rc,
                           const char*& failure) {
  const int phrases = api->xPhraseCount(fts);
  if (!sink->rowids.empty() && sink->phrases != phrases) {
    failure = "quillmar_bm25_hits: the sink holds the hits of another expression";
    return nullptr;
  }
  sink->phrases = phrases;
  sink->phrase_rows.resize(static_cast<size_t>(phrases), 0);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return nullptr;
  if (rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return nullptr;
  sink->table_rows = rows;
  sink->table_tokens = tokens;
  auto gathering = std::make_unique<Gathering>();
  gathering->sink = sink;
  gathering->held.resize(static_cast<size_t>(phrases));
  // FTS5 owns it from here, and deletes it itself when it cannot keep it.
  Gathering* kept = gathering.release();
  if (rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<Gathering*>(p); }); rc != SQLITE_OK) {
    return nullptr;
  }
  return kept;
}

// The row's tokens in all columns from its stored sizes (one varint per column, nothing
// after them), summed as FTS5 sums them; nothing when the value is not such a list.
std::optional<int> stored_row_tokens(sqlite3_value* sizes, int columns) {
  if (sqlite3_value_type(sizes) != SQLITE_BLOB) return std::nullopt;
  const auto* data = static_cast<const unsigned char*>(sqlite3_value_blob(sizes));
  const auto size = static_cast<size_t>(sqlite3_value_bytes(sizes));
  size_t at = 0;
  int total = 0;
  for (int column = 0; column < columns; ++column) {
    uint64_t value = 0;
    for (int byte = 0;; ++byte) {
      if (at >= size) return std::nullopt;
      const unsigned char c = data[at++];
      if (byte == 8) {
        value = (value << 8) | c;
        break;
      }
      value = (value << 7) | (c & 0x7f);
      if ((c & 0x80) == 0) break;
    }
    total += static_cast<int>(static_cast<uint32_t>(value));
  }
  if (at != size) return std::nullopt;
  return total;
}

void bm25_hits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
               sqlite3_value** argv) {
  if (argc < 2) {
    sqlite3_result_error(ctx, "quillmar_bm25_hits takes a sink, the row's sizes and the column weights", -1);
    return;
  }
  try {
    auto* gathering = static_cast<Gathering*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (gathering == nullptr) {
      auto* sink = static_cast<Bm25Hits*>(sqlite3_value_pointer(argv[0], BM25_HITS_POINTER));
      if (sink == nullptr) {
        sqlite3_result_error(ctx, "quillmar_bm25_hits: no sink", -1);
        return;
      }
      const char* failure = nullptr;
      gathering = start_gathering(api, fts, sink, rc, failure);
      if (failure != nullptr) {
        sqlite3_result_error(ctx, failure, -1);
        return;
      }
      if (gathering == nullptr) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
    }
    Bm25Hits& hits = *gathering->sink;
    const auto phrases = static_cast<size_t>(hits.phrases);
    const size_t base = hits.frequencies.size();
    hits.frequencies.resize(base + phrases, 0.0);
    std::fill(gathering->held.begin(), gathering->held.end(), 0);
    // As bm25(): every instance adds its column's weight (1 past the weights given) to
    // its phrase's frequency. bm25() walks the instances of all phrases merged in position
    // order; a phrase's own instances come in that order here too, so each sum is the
    // same, without FTS5 building the merged instance array for every hit.
    for (size_t phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
      Fts5PhraseIter iter{};
      int column = 0;
      int offset = 0;
      rc = api->xPhraseFirst(fts, static_cast<int>(phrase), &iter, &column, &offset);
      for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
        const double weight = (argc - 2 > column) ? sqlite3_value_double(argv[2 + column]) : 1.0;
        hits.frequencies[base + phrase] += weight;
        gathering->held[phrase] = 1;
      }
    }
    int tokens = 0;
    if (rc == SQLITE_OK) {
      if (const auto stored = stored_row_tokens(argv[1], api->xColumnCount(fts))) {
        tokens = *stored;
      } else {
        rc = api->xColumnSize(fts, -1, &tokens);
      }
    }
    if (rc != SQLITE_OK) {
      hits.frequencies.resize(base);
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    hits.rowids.push_back(api->xRowid(fts));
    hits.row_tokens.push_back(tokens);
    for (size_t phrase = 0; phrase < phrases; ++phrase) hits.phrase_rows[phrase] += gathering->held[phrase];
    sqlite3_result_null(ctx);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// One statement's scoring: the figures, the column weights and the current hit's
// frequencies (their storage kept from hit to hit).
struct RowsScoring {
  Bm25Figures figures;
  std::vector<double> weights;
  std::vector<double> frequencies;
};

std::optional<std::vector<int64_t>> parse_phrase_rows(std::string_view text) {
  std::vector<int64_t> rows;
  while (!text.empty()) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value < 0) return std::nullopt;
    rows.push_back(value);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (!text.empty()) {
      if (text.front() != ',' || text.size() == 1) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return rows;
}

// Sets up the statement's scoring on its first hit, with the table's figures read as
// bm25() reads them; nothing, with `failure` or `rc` set, when it cannot.
RowsScoring* start_rows_scoring(const Fts5ExtensionApi* api, Fts5Context* fts, int argc, sqlite3_value** argv,
                                int& rc, const char*& failure) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto rows = parse_phrase_rows(data == nullptr ? std::string_view() : std::string_view(data));
  if (!rows || rows->size() != static_cast<size_t>(std::max(api->xPhraseCount(fts), 0))) {
    failure = "quillmar_bm25_rows: the phrase rows do not fit the expression";
    return nullptr;
  }
  sqlite3_int64 table_rows = 0;
  sqlite3_int64 table_tokens = 0;
  if (rc = api->xRowCount(fts, &table_rows); rc != SQLITE_OK) return nullptr;
  if (rc = api->xColumnTotalSize(fts, -1, &table_tokens); rc != SQLITE_OK) return nullptr;
  auto scoring = std::make_unique<RowsScoring>();
  scoring->figures = bm25_figures(table_rows, table_tokens, *rows);
  for (int i = 2; i < argc; ++i) scoring->weights.push_back(sqlite3_value_double(argv[i]));
  scoring->frequencies.resize(rows->size());
  RowsScoring* kept = scoring.release();
  if (rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<RowsScoring*>(p); }); rc != SQLITE_OK) {
    return nullptr;
  }
  return kept;
}

void bm25_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
               sqlite3_value** argv) {
  if (argc < 2) {
    sqlite3_result_error(ctx, "quillmar_bm25_rows takes the phrase rows, the row's sizes and the column weights", -1);
    return;
  }
  try {
    auto* scoring = static_cast<RowsScoring*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (scoring == nullptr) {
      const char* failure = nullptr;
      scoring = start_rows_scoring(api, fts, argc, argv, rc, failure);
      if (failure != nullptr) {
        sqlite3_result_error(ctx, failure, -1);
        return;
      }
      if (scoring == nullptr) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
    }
    // As in quillmar_bm25_hits: each phrase's instances summed in their own order.
    std::fill(scoring->frequencies.begin(), scoring->frequencies.end(), 0.0);
    const auto weights = static_cast<int>(scoring->weights.size());
    for (size_t phrase = 0; rc == SQLITE_OK && phrase < scoring->frequencies.size(); ++phrase) {
      Fts5PhraseIter iter{};
      int column = 0;
      int offset = 0;
      rc = api->xPhraseFirst(fts, static_cast<int>(phrase), &iter, &column, &offset);
      for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
        scoring->frequencies[phrase] += weights > column ? scoring->weights[static_cast<size_t>(column)] : 1.0;
      }
    }
    int tokens = 0;
    if (rc == SQLITE_OK) {
      if (const auto stored = stored_row_tokens(argv[1], api->xColumnCount(fts))) {
        tokens = *stored;
      } else {
        rc = api->xColumnSize(fts, -1, &tokens);
      }
    }
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    sqlite3_result_double(ctx, bm25_score(scoring->figures, scoring->frequencies, tokens));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

Bm25Figures bm25_figures(int64_t table_rows, int64_t table_tokens, std::span<const int64_t> phrase_rows) {
  // The same expressions, in the same order, as FTS5's bm25(), so every value is the same.
  Bm25Figures figures;
  figures.average_tokens = static_cast<double>(table_tokens) / static_cast<double>(table_rows);
  figures.idf.reserve(phrase_rows.size());
  for (const int64_t rows : phrase_rows) {
    double idf = std::log((table_rows - rows + 0.5) / (rows + 0.5));
    // A phrase in more than half the rows would weigh negative.
    if (idf <= 0.0) idf = 1e-6;
    figures.idf.push_back(idf);
  }
  return figures;
}

double bm25_score(const Bm25Figures& figures, std::span<const double> frequencies, int row_tokens) {
  const double tokens = static_cast<double>(row_tokens);
  double score = 0.0;
  for (size_t i = 0; i < frequencies.size() && i < figures.idf.size(); ++i) {
    score += figures.idf[i] * ((frequencies[i] * (kK1 + 1.0)) /
                               (frequencies[i] + kK1 * (1 - kB + kB * tokens / figures.average_tokens)));
  }
  return -1.0 * score;
}

Result<void> register_bm25_hits_function(const Connection& conn) {
  return register_fts5_function(conn, "quillmar_bm25_hits", bm25_hits);
}

std::string bm25_phrase_rows_text(std::span<const int64_t> phrase_rows) {
  std::string text;
  for (size_t i = 0; i < phrase_rows.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(phrase_rows[i]);
  }
  return text;
}

Result<void> register_bm25_rows_function(const Connection& conn) {
  return register_fts5_function(conn, "quillmar_bm25_rows", bm25_rows);
}

}  // namespace quillmar::db
