#pragma once
// Owners of an open file: a POSIX descriptor (UniqueFd) or a C stream (UniqueFile). Each
// closes what it holds when it goes away; an explicit close() reports the close's own
// error, which matters after writes (some file systems report a late write error there).
#include <cstdio>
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

}  // namespace quillmar
