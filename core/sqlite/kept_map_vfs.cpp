/*
 * Registers an SQLite VFS that sits in front of the default one and hands nearly every call
 * straight to it. Each open file is two structures in one block, ours and then the wrapped
 * layer's, and the I/O methods step from the first to the second before forwarding. The state
 * added per file is the size noted when pages are first fetched; a later request to drop the whole
 * map compares it with the current size and is answered without forwarding when the two agree.
 * kept_map_vfs_name has to run before a connection can ask for the layer by name, since it finds
 * the wrapped layer and registers this one.
 */
#include "core/sqlite/kept_map_vfs.h"

#include <sqlite3.h>

#include <mutex>

namespace quillmar::db {

namespace {

constexpr const char* kVfsName = "quillmar-kept-map";

// Our file first, the wrapped layer's file right after it.
struct KeptMapFile {
  // Must stay the first member: SQLite handles the file as a plain sqlite3_file pointer, and
  // kept() casts that pointer back to this structure.
  sqlite3_file base;
  // The file's size when the wrapped layer last mapped it; -1 while it holds no map.
  sqlite3_int64 mapped_size;
};
static_assert(sizeof(KeptMapFile) % 8 == 0, "the wrapped file follows, aligned");

// Set once, before the layer is registered, so the callbacks below use it without a null check or
// a lock.
sqlite3_vfs* wrapped_vfs = nullptr;

// Adding 1 moves by a whole KeptMapFile: with an 8-byte pointer and an 8-byte size, the wrapped
// file starts 16 bytes in.
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<KeptMapFile*>(file) + 1); }
KeptMapFile* kept(sqlite3_file* file) { return reinterpret_cast<KeptMapFile*>(file); }

// Gives -1 when the size cannot be read, the same value that marks a file without a map, so an
// unknown size is never taken for a match.
sqlite3_int64 size_of(sqlite3_file* file) {
  sqlite3_int64 size = -1;
  sqlite3_file* r = real(file);
  if (r->pMethods->xFileSize(r, &size) != SQLITE_OK) return -1;
  return size;
}

int kept_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int kept_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), buf, amount, offset);
}
int kept_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xWrite(real(f), buf, amount, offset);
}
int kept_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int kept_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int kept_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int kept_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int kept_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int kept_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int kept_file_control(sqlite3_file* f, int op, void* arg) {
  // A new map size remaps in the wrapped layer.
  if (op == SQLITE_FCNTL_MMAP_SIZE) kept(f)->mapped_size = -1;
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int kept_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int kept_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int kept_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int kept_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void kept_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int kept_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int kept_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  // Noted only when no size is held, so later fetches from the same map leave the first value in
  // place for kept_unfetch to compare with.
  if (kept(f)->mapped_size < 0) kept(f)->mapped_size = size_of(f);
  return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int kept_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  // No page and offset 0: drop the whole map. Kept while the file has the size it was
  // mapped at, so no page of the map lies past its end.
  if (page == nullptr && offset == 0) {
    const sqlite3_int64 mapped = kept(f)->mapped_size;
    // Mapped at 40960 bytes and still 40960: the request ends here and the map stays. Grown to
    // 45056: the size is forgotten, the drop is forwarded, and the next fetch notes 45056. The
    // test for mapped >= 0 keeps two values of -1 from counting as equal.
    if (mapped >= 0 && size_of(f) == mapped) return SQLITE_OK;
    kept(f)->mapped_size = -1;
  }
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

// The entries are positional and must follow the order of sqlite3_io_methods; the leading 3 is the
// interface version that includes fetch and unfetch.
const sqlite3_io_methods kKeptMapMethods = {
    3,
    kept_close,
    kept_read,
    kept_write,
    kept_truncate,
    kept_sync,
    kept_file_size,
    kept_lock,
    kept_unlock,
    kept_check_reserved,
    kept_file_control,
    kept_sector_size,
    kept_device,
    kept_shm_map,
    kept_shm_lock,
    kept_shm_barrier,
    kept_shm_unmap,
    kept_fetch,
    kept_unfetch,
};

int kept_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ours = kept(file);
  // Both method pointers are cleared before the wrapped open, so the checks after it see what that
  // call set and not what the memory held before.
  ours->base.pMethods = nullptr;
  ours->mapped_size = -1;
  sqlite3_file* r = real(file);
  r->pMethods = nullptr;
  const int rc = wrapped_vfs->xOpen(wrapped_vfs, name, r, flags, out_flags);
  // Only files of the wrapped layer's full method set are passed through (SQLite closes a
  // file with methods even when its opening failed).
  if (r->pMethods != nullptr) ours->base.pMethods = r->pMethods->iVersion >= 3 ? &kKeptMapMethods : nullptr;
  // With our methods left null SQLite will not call xClose on this file, so the wrapped one has to
  // be closed here or its resources would leak.
  if (r->pMethods != nullptr && ours->base.pMethods == nullptr) {
    r->pMethods->xClose(r);
    return SQLITE_CANTOPEN;
  }
  return rc;
}

// The wrapped layer gets its own sqlite3_vfs pointer and not ours, as its functions may read their
// own data through it.
int kept_delete(sqlite3_vfs*, const char* name, int sync_dir) { return wrapped_vfs->xDelete(wrapped_vfs, name, sync_dir); }
int kept_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return wrapped_vfs->xAccess(wrapped_vfs, name, flags, out);
}
int kept_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return wrapped_vfs->xFullPathname(wrapped_vfs, name, size, out);
}
void* kept_dl_open(sqlite3_vfs*, const char* name) { return wrapped_vfs->xDlOpen(wrapped_vfs, name); }
void kept_dl_error(sqlite3_vfs*, int size, char* out) { wrapped_vfs->xDlError(wrapped_vfs, size, out); }
void (*kept_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return wrapped_vfs->xDlSym(wrapped_vfs, handle, symbol);
}
void kept_dl_close(sqlite3_vfs*, void* handle) { wrapped_vfs->xDlClose(wrapped_vfs, handle); }
int kept_randomness(sqlite3_vfs*, int size, char* out) { return wrapped_vfs->xRandomness(wrapped_vfs, size, out); }
int kept_sleep(sqlite3_vfs*, int micros) { return wrapped_vfs->xSleep(wrapped_vfs, micros); }
int kept_current_time(sqlite3_vfs*, double* out) { return wrapped_vfs->xCurrentTime(wrapped_vfs, out); }
int kept_last_error(sqlite3_vfs*, int size, char* out) {
  return wrapped_vfs->xGetLastError ? wrapped_vfs->xGetLastError(wrapped_vfs, size, out) : 0;
}
int kept_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  // The version is tested first because the xCurrentTimeInt64 member exists only from version 2 of
  // the structure.
  if (wrapped_vfs->iVersion >= 2 && wrapped_vfs->xCurrentTimeInt64) return wrapped_vfs->xCurrentTimeInt64(wrapped_vfs, out);
  // Otherwise the Julian day number, a double, is turned into milliseconds at 86400000 a day:
  // 2440587.5 becomes 210866760000000.
  double now = 0;
  const int rc = wrapped_vfs->xCurrentTime(wrapped_vfs, &now);
  *out = static_cast<sqlite3_int64>(now * 86400000.0);
  return rc;
}

// Has static storage because SQLite keeps the pointer, not a copy, once the layer is registered.
sqlite3_vfs kept_map_vfs{};

}  // namespace

const char* kept_map_vfs_name() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    // A lookup initialises SQLite, after which sqlite3_config is refused for general settings;
    // Connection::open therefore configures before it asks for this name.
    wrapped_vfs = sqlite3_vfs_find(nullptr);
    if (wrapped_vfs == nullptr) return;
    kept_map_vfs.iVersion = 2;
    // SQLite allocates this many bytes for each file, so it must cover our structure and the
    // wrapped layer's together.
    kept_map_vfs.szOsFile = static_cast<int>(sizeof(KeptMapFile)) + wrapped_vfs->szOsFile;
    kept_map_vfs.mxPathname = wrapped_vfs->mxPathname;
    kept_map_vfs.zName = kVfsName;
    kept_map_vfs.xOpen = kept_open;
    kept_map_vfs.xDelete = kept_delete;
    kept_map_vfs.xAccess = kept_access;
    kept_map_vfs.xFullPathname = kept_full_pathname;
    kept_map_vfs.xDlOpen = kept_dl_open;
    kept_map_vfs.xDlError = kept_dl_error;
    kept_map_vfs.xDlSym = kept_dl_sym;
    kept_map_vfs.xDlClose = kept_dl_close;
    kept_map_vfs.xRandomness = kept_randomness;
    kept_map_vfs.xSleep = kept_sleep;
    kept_map_vfs.xCurrentTime = kept_current_time;
    kept_map_vfs.xGetLastError = kept_last_error;
    kept_map_vfs.xCurrentTimeInt64 = kept_current_time_int64;
    registered = sqlite3_vfs_register(&kept_map_vfs, 0) == SQLITE_OK;
  });
  // The outcome of the first call holds for the whole process, with no second try. Given a null
  // name, sqlite3_open_v2 uses the default layer, so the connection still opens, without the kept
  // map.
  return registered ? kVfsName : nullptr;
}

}  // namespace quillmar::db
