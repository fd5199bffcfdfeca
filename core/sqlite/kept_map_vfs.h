#pragma once
// A file system layer over SQLite's own that keeps a connection's memory map of its main
// file when another connection commits. SQLite drops the whole map at the next read of any
// connection that sees someone else's commit (the file might have been cut short under
// it), and every page read after that faults into a fresh map: some 250 faults, 1.3-1.7 ms,
// for a search of 100,000 assets after each session save. A file of the same size as when
// it was mapped keeps its map; any other size drops it as before.

namespace quillmar::db {

// The layer's name for sqlite3_open_v2, registered on first use (never the default).
// Nothing when SQLite has no default layer to wrap.
const char* kept_map_vfs_name();

}  // namespace quillmar::db
