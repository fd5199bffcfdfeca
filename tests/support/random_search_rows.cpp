/*
 * Fills an in-memory library through one prepared INSERT inside a single transaction. Column names
 * and placeholders are built side by side, so the fixture's values callback must return one string
 * per configured column, in the same order. The path and the column texts draw from one generator
 * seeded by the fixture, so adding or moving a draw changes the texts that follow it.
 */
#include "tests/support/random_search_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/db/schema.h"

namespace quillmar::test {

Result<db::Connection> open_random_search_library(const RandomSearchRows& fixture) {
  auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) return err(conn.error());
  if (auto schema = db::apply_current_schema(*conn); !schema) return err(schema.error());
  std::string names = "id, local_id, path";
  std::string placeholders = "?1, ?2, ?3";
  for (size_t i = 0; i < fixture.columns.size(); ++i) {
    names += ", " + fixture.columns[i];
    // Numbers 1 to 3 belong to id, local_id and path, so two extra columns take ?4 and ?5.
    placeholders += fmt::format(", ?{}", i + 4);
  }
  if (auto begun = conn->exec("BEGIN"); !begun) return err(begun.error());
  auto insert = conn->prepare(fmt::format(
      "INSERT INTO assets ({}, parse_status, imported_at, updated_at) VALUES ({}, 'ok', '2024', '2024')", names,
      placeholders));
  if (!insert) return err(insert.error());
  std::mt19937 random(fixture.seed);
  // A run may be empty, as the count starts at 0. The vocabulary needs at least one word, because
  // its size is the divisor below.
  const RandomWords words = [&](int most) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < count; ++i) {
      if (!text.empty()) text += fixture.comma_one_in != 0 && random() % fixture.comma_one_in == 0 ? ", " : " ";
      text += fixture.vocabulary[random() % fixture.vocabulary.size()];
    }
    return text;
  };
  for (int64_t row = 1; row <= fixture.rows; ++row) {
    const std::string path = "/lib/" + std::to_string(row) + " " + words(2);
    const std::vector<std::string> values = fixture.values(words, random);
    if (values.size() != fixture.columns.size()) return err("one value per column");
    if (auto bound = insert->bind_all("a" + std::to_string(row), row, path); !bound) return err(bound.error());
    for (size_t i = 0; i < values.size(); ++i) {
      if (auto bound = insert->bind(static_cast<int>(i + 4), values[i]); !bound) return err(bound.error());
    }
    if (auto run = insert->run(); !run) return err(run.error());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
  }
  if (auto committed = conn->exec("COMMIT"); !committed) return err(committed.error());
  return std::move(*conn);
}

}  // namespace quillmar::test
