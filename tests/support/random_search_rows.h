#pragma once
// Libraries in memory whose assets hold random runs of a few words: for tests that compare
// two ways of scoring or matching the same full-text hits over many rows.
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::test {

// A random run of up to `most` words.
using RandomWords = std::function<std::string(int most)>;

struct RandomSearchRows {
  std::span<const std::string_view> vocabulary;
  uint32_t seed = 1;
  int64_t rows = 1000;
  // One separator in this many is ", " instead of a space (0: always a space).
  unsigned comma_one_in = 0;
  // The text columns written after id, local_id and path, and their values for one row.
  std::vector<std::string> columns;
  std::function<std::vector<std::string>(const RandomWords& words, std::mt19937& random)> values;
};

// Opens a library in memory with the current schema and writes `fixture.rows` assets in one
// transaction (path "/lib/<row> " followed by up to two words; parse status 'ok').
Result<db::Connection> open_random_search_library(const RandomSearchRows& fixture);

}  // namespace quillmar::test
