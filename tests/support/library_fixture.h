#pragma once
// Helpers the catalogue tests share.
#include <string>
#include <vector>

#include "core/db/sqlite.h"

namespace quillmar::testing {

// Rows of a query, each row's columns joined with '|' (NULL as "NULL"). A failing prepare
// or step is a test failure; the rows read so far are returned.
std::vector<std::string> query_rows(const db::Connection& conn, const std::string& sql);

}  // namespace quillmar::testing
