#include "plugin-host/mapped_input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <setjmp.h>
#include <csignal>

namespace quillmar {

namespace {

// The read in flight (the helper reads on its main thread only, one input at a time).
struct GuardedRead {
  sigjmp_buf jump;
  const char* begin = nullptr;
  const char* end = nullptr;
  volatile std::sig_atomic_t armed = 0;
  struct sigaction previous {};
};
GuardedRead guarded;

void on_sigbus(int signal, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (guarded.armed && info->si_code == BUS_ADRERR && at >= guarded.begin && at < guarded.end) {
    guarded.armed = 0;
    siglongjmp(guarded.jump, 1);
  }
  // Not a lost page of the mapping: the signal goes where it went without this handler
  // (by default it ends the process).
  ::sigaction(signal, &guarded.previous, nullptr);
  std::raise(signal);
}

}  // namespace

MappedInput::MappedInput(int fd, std::size_t block_bytes, std::size_t window_bytes)
    : fd_(fd), block_(block_bytes), window_(window_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
  size_ = static_cast<std::uint64_t>(info.st_size);
  if (!map_window(0)) return;
  // Installed once for the whole input, as two system calls around every block's copy would
  // cost more than the mapping saves; between copies the handler passes the signal on.
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  // Not blocked while it runs, so the jump out of it leaves the signal mask as it was and
  // sigsetjmp need not save the mask (another system call per block).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  handling_ = ::sigaction(SIGBUS, &action, &guarded.previous) == 0;
  usable_ = handling_;
}

MappedInput::~MappedInput() {
  if (handling_) ::sigaction(SIGBUS, &guarded.previous, nullptr);
  if (base_) ::munmap(base_, mapped_);
}

bool MappedInput::map_window(std::uint64_t from) {
  if (base_) ::munmap(base_, mapped_);
  base_ = nullptr;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  mapped_from_ = from / page * page;
  const std::uint64_t until = std::min(size_, from + std::max<std::uint64_t>(block_, window_));
  mapped_ = static_cast<std::size_t>(until - mapped_from_);
  void* p = ::mmap(nullptr, mapped_, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(mapped_from_));
  if (p == MAP_FAILED) return false;
  base_ = static_cast<char*>(p);
  ::madvise(base_, mapped_, MADV_SEQUENTIAL);  // read once, front to back: read ahead, drop behind
  return true;
}

ssize_t MappedInput::next(const float*& samples) {
  if (position_ >= size_) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(block_, size_ - position_);
  if (position_ + take > mapped_from_ + mapped_ && !map_window(position_)) return -1;
  samples = reinterpret_cast<const float*>(base_ + (position_ - mapped_from_));
  position_ += take;
  return static_cast<ssize_t>(take);
}

bool MappedInput::copy_with(void (*read)(void* context), void* context) {
  if (sigsetjmp(guarded.jump, 0) != 0) return false;
  guarded.begin = base_;
  guarded.end = base_ + mapped_;
  guarded.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the reads stay inside the armed span
  read(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded.armed = 0;
  return true;
}

bool MappedInput::intact() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= size_;
}

}  // namespace quillmar
