#pragma once
// The ranking boosts of a multi-word search, scored from the hits' own positions.
//
// A boost asks whether a hit holds a group of search words in a particular shape: the
// words as one phrase inside one ranked column, all of them within a few words of each
// other inside one column, all of them inside one column, or all of them anywhere. Asked
// as separate MATCH expressions, each boost walks the whole index again for every column
// it names; the hit's position lists, which the main MATCH has already read, answer the
// same question for the few rows that matched.
//
// SQL: quillmar_search_boost(assets_fts, shape, weight, layout) in a query whose MATCH
// expression holds, for every word of every group, the word itself as a phrase. `layout`
// is the bit mask of the ranked columns, ':', the near distance (most words between two
// words), ':', then the groups separated by ';', each a ','-separated list of those
// phrase numbers in word order. The result is `weight` when
// some group has the shape, else 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

struct Fts5ExtensionApi;
struct Fts5Context;
struct sqlite3_context;
struct sqlite3_value;

namespace quillmar::db {

class Connection;

enum class SearchBoostShape : int {
  ColumnPhrase = 0,  // the words in order as one phrase inside one ranked column
  NearInColumn = 1,  // every word within the near distance of the others inside one ranked column
  AllInColumn = 2,   // every word somewhere inside one ranked column
  AllAnywhere = 3,   // every word somewhere in the row
};

// The layout text of the ranked columns' mask, the near distance and the groups of
// phrase numbers.
std::string search_boost_layout(uint32_t ranked_columns, int near_distance,
                                const std::vector<std::vector<int>>& groups);

// An FTS5 auxiliary function, as FTS5 calls it for each hit.
using Fts5AuxFunction = void (*)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int, sqlite3_value**);

// Registers `function` as `name` on the connection's FTS5 module (our ranking functions).
Result<void> register_fts5_function(const Connection& conn, const char* name, Fts5AuxFunction function);

// Registers quillmar_search_boost on the connection's FTS5 module.
Result<void> register_search_boost_function(const Connection& conn);

}  // namespace quillmar::db
