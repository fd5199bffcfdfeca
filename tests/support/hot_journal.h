// Real rollback journals left by a killed writer, for the tests of what the program does
// with a journal it finds beside a library.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmar::testing {

// A library of `rows` sounds at `path` (paths "/lib/s<n>.wav"), written in one transaction.
void make_library_of_rows(const std::filesystem::path& path, int64_t rows);

// A sqlite3 process writes `path` through a rollback journal with a small page cache (so
// changed pages already reach the file) and kills itself in the middle of the transaction,
// leaving a hot journal beside it. `scratch` holds the script it reads.
void kill_writer_mid_transaction(const std::filesystem::path& path, const std::filesystem::path& scratch);

// Leaves the hot journal of another library of 3,000 rows beside `library`, as that
// library's own journal; the other library itself is removed.
void plant_foreign_hot_journal(const std::filesystem::path& library, const std::filesystem::path& scratch);

}  // namespace quillmar::testing
