#include "tests/support/library_fixture.h"

#include <gtest/gtest.h>

namespace quillmar::testing {

std::vector<std::string> query_rows(const db::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  if (!stmt) return rows;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << sql << ": " << row.error();
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += '|';
      line += stmt->is_null(i) ? "NULL" : stmt->column_text(i);
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace quillmar::testing
