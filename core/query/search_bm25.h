#pragma once
// FTS5's bm25 of a large set of hits scored in several statements, without its counting
// walks.
//
// bm25() needs, for every phrase of the expression, the number of rows that hold it; on
// its first call in a statement it walks each phrase's whole doclist to count them, so a
// search that scores its hits as rowid ranges on several connections walks them once
// per range. When every row holding a phrase is a hit (the expression is an OR of
// phrases), the hits themselves give those counts. quillmar_bm25_hits gathers each
// hit's figures (its weighted phrase frequencies and token count) and the counts; once
// every range is read, bm25_score computes from them exactly the value bm25() gives.
//
// SQL: quillmar_bm25_hits(assets_fts, sink, sizes, weights...) in a statement whose MATCH
// expression selects the hits, `sink` a Bm25Hits bound with sqlite3_bind_pointer under
// BM25_HITS_POINTER, `sizes` the row's `sz` of the table's `_docsize` table (joined by
// rowid in the same statement: FTS5 would look each one up with a statement of its own;
// NULL has FTS5 look it up) and the column weights as bm25() takes them. The result is
// NULL.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {

class Connection;

inline constexpr const char* BM25_HITS_POINTER = "quillmar_bm25_hits";

// What quillmar_bm25_hits gathered from the hits of one statement.
struct Bm25Hits {
  int phrases = 0;            // the expression's phrases (known after the first hit)
  int64_t table_rows = 0;     // rows of the full-text table
  int64_t table_tokens = 0;   // tokens of all its rows
  std::vector<int64_t> rowids;
  std::vector<int> row_tokens;           // per hit: its row's tokens in all columns
  std::vector<double> frequencies;       // per hit, `phrases` of them: the weighted instance counts
  std::vector<int64_t> phrase_rows;      // per phrase: the hits holding it

  size_t size() const { return rowids.size(); }
  std::span<const double> frequencies_of(size_t hit) const {
    return std::span<const double>(frequencies).subspan(hit * static_cast<size_t>(phrases),
                                                        static_cast<size_t>(phrases));
  }
};

// The whole-table figures of bm25(): each phrase's inverse document frequency and the
// average row length.
struct Bm25Figures {
  std::vector<double> idf;
  double average_tokens = 0;
};

// `phrase_rows`: the rows holding each phrase, over the whole table.
Bm25Figures bm25_figures(int64_t table_rows, int64_t table_tokens, std::span<const int64_t> phrase_rows);

// The value bm25() gives a row with these weighted phrase frequencies and token count.
double bm25_score(const Bm25Figures& figures, std::span<const double> frequencies, int row_tokens);

// Registers quillmar_bm25_hits on the connection's FTS5 module.
Result<void> register_bm25_hits_function(const Connection& conn);

// bm25() of an expression whose phrases' row counts were taken beforehand (the walks it
// would make on its first call, counted on several connections at once): the same value
// for every row.
//
// SQL: quillmar_bm25_rows(assets_fts, rows, sizes, weights...): `rows` the text of the
// counts, one per phrase of the statement's MATCH expression in phrase order, separated
// by ',' (bm25_phrase_rows_text); `sizes` and the weights as quillmar_bm25_hits takes
// them. Counts that do not fit the expression are an error.
std::string bm25_phrase_rows_text(std::span<const int64_t> phrase_rows);

// Registers quillmar_bm25_rows on the connection's FTS5 module.
Result<void> register_bm25_rows_function(const Connection& conn);

}  // namespace quillmar::db
