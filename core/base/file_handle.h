#pragma once
// Owners of an open file: a POSIX descriptor (UniqueFd) or a C stream (UniqueFile). Each
// closes what it holds when it goes away; an explicit close() reports the close's own
// error, which matters after writes (some file systems report a late write error there).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmar {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release();
  // Closes the held descriptor (errors ignored) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now: 0, or the errno of a failing close. Nothing held is 0.
  int close();

 private:
  int fd_ = -1;
};

struct FileCloser {
  void operator()(std::FILE* file) const;
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes now: 0, or the errno of a failing close (the last flush). Nothing held is 0.
int close(UniqueFile& file);

// Writes all of `bytes` to the descriptor, going on after short writes and interruptions:
// 0, or the errno of the first failure.
int write_all_fd(int fd, std::string_view bytes);

// Replaces `bytes` with the whole content of the file at `path`, read in large blocks (a
// character-wise stream read costs far more than the read itself on big files): 0, or the
// errno of the failure, `bytes` then empty.
int read_file_to_string(const char* path, std::string& bytes);

// The files the program keeps for itself (settings, indexes, logs, caches, locks,
// bindings) sit in folders another program or user may have put something into: a link
// to a file of the user's, a named pipe, a device, a file of gigabytes. These never
// follow a link, never wait on what is not a regular file and read no more than the
// program writes, so such a name costs the file's content, never the window.

// What stands at a name the program keeps a file under.
enum class OwnFileKind {
  missing,
  regular,
  link,         // a symbolic link, wherever it points (never followed)
  not_regular,  // a named pipe, a device, a socket, a folder
};
// "nothing", "a regular file", "a link" or "not a regular file" for a log line.
const char* own_file_kind_text(OwnFileKind kind);
// What stands at `path`, links not followed.
OwnFileKind own_file_kind(const char* path);

// Replaces `bytes` with the content of the regular file at `path` when it holds at most
// `max_bytes`: 0; or ENOENT for a missing name, ELOOP for a link, EINVAL for what is not a
// regular file, EFBIG for a larger file, the errno of another failure; `bytes` then empty.
int read_own_file(const char* path, std::size_t max_bytes, std::string& bytes);

// read_own_file, and when the name is refused (a link, not a regular file, a file larger
// than `max_bytes`) a line on stderr naming the file and what stood there, so that a
// setting not taken or a record left unread says why. The same results as read_own_file.
int read_own_file_noted(const char* path, std::size_t max_bytes, std::string& bytes);

// Opens the program's own file at `path` for appending, created owner-only (0600) when
// missing: a descriptor, or -1 with errno. A link, a named pipe, a device or a socket at
// the name is removed (the link only, never what it points to) and a new regular file
// made in its place; `replaced`, when given, then tells what was there. A folder is left
// alone (EISDIR).
int open_own_file_for_append(const char* path, OwnFileKind* replaced = nullptr);

// Makes `folder` and its missing parents owner-only (0700) whatever the umask, for the
// program's private state; folders already there are left as they are (a parent may be the
// user's own). 0, or the errno of the failure.
int create_private_directories(const std::filesystem::path& folder);

}  // namespace quillmar
