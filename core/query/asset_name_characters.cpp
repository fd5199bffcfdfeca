#include "core/query/asset_name_characters.h"

#include <string>

#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"

namespace quillmar::db {

Result<std::vector<char32_t>> asset_name_characters(const AppDb& db) {
  // A connection of its own that does not map the file: the walk touches the whole path
  // index, whose mapped pages would stay resident (tens of MiB at 100,000 assets), and the
  // shared read connection stays free for the list's pages meanwhile.
  return db.with_unmapped_read_connection("asset_name_characters", [](const Connection& conn) -> Result<std::vector<char32_t>> {
    // The path holds the folders' and the file's names; read alone it comes from the path
    // index, not the whole table (a large library's table is hundreds of megabytes). A
    // stored file name apart from its path's last part is baked when it is first drawn.
    auto stmt = conn.prepare("SELECT path FROM assets");
    if (!stmt) return err("failed to read the assets' names: " + stmt.error());
    // A set of every code point: a library of 100,000 names repeats the same few thousand.
    utf8::CharacterSet seen;
    for (;;) {
      auto row = stmt->step();
      if (!row) return err("failed to read the assets' names: " + row.error());
      if (!*row) break;
      seen.note(stmt->column_text(0));
    }
    return seen.characters();
  });
}

}  // namespace quillmar::db
