#include "core/query/asset_name_characters.h"

#include <bitset>
#include <memory>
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
    auto seen = std::make_unique<std::bitset<0x110000>>();
    auto note = [&](const std::string& text) {
      for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
          ++i;
          continue;
        }
        const utf8::Decoded d = utf8::decode_at(text, i);
        i += d.length == 0 ? 1 : d.length;
        if (d.valid) seen->set(d.code_point);
      }
    };
    for (;;) {
      auto row = stmt->step();
      if (!row) return err("failed to read the assets' names: " + row.error());
      if (!*row) break;
      note(stmt->column_text(0));
    }
    std::vector<char32_t> out;
    for (char32_t c = 0x80; c < seen->size(); ++c) {
      if (seen->test(c)) out.push_back(c);
    }
    return out;
  });
}

}  // namespace quillmar::db
