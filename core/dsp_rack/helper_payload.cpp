/*
 * Picks how a text reaches the helper and ties any file made for it to the lifetime of one
 * move-only object. Exactly one object owns the file at a time, and every exit after its creation,
 * errors included, removes it through the destructor.
 */
#include "core/dsp_rack/helper_payload.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"

namespace quillmar::dsp_rack_commands {

namespace fs = std::filesystem;

namespace {

Result<void> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part: if 65536 of 100000 bytes go, the next call starts at offset
    // 65536 with 34464 left.
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return err(system_errors::errno_text(errno));
    done += static_cast<std::size_t>(wrote);
  }
  return ok();
}

}  // namespace

Result<HelperPayloadArgument> HelperPayloadArgument::make(std::string text, const fs::path& file) {
  if (text.size() <= HELPER_PAYLOAD_ARGUMENT_LIMIT) return HelperPayloadArgument(std::move(text), std::nullopt);
  // O_EXCL makes an existing entry an error, and that return comes before `payload` exists, so the
  // entry is not removed.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return err(fmt::format("failed to create plug-in payload file: {}", system_errors::errno_text(errno)));
  // From here the file is ours to remove, whatever happens next.
  HelperPayloadArgument payload("@" + file.string(), file);
  if (auto wrote = write_all(fd.get(), text); !wrote) {
    return err(fmt::format("failed to write plug-in payload file: {}", wrote.error()));
  }
  // Closed explicitly because a write error may surface only here, before the helper is given the
  // path.
  if (const int closed = fd.close(); closed != 0) {
    return err(fmt::format("failed to write plug-in payload file: {}", system_errors::errno_text(closed)));
  }
  return payload;
}

HelperPayloadArgument::HelperPayloadArgument(HelperPayloadArgument&& other) noexcept
    : argument_(std::move(other.argument_)), file_(std::move(other.file_)) {
  // A moved-from optional still holds a value; without the reset both objects would try to remove
  // a file.
  other.file_.reset();
}

HelperPayloadArgument& HelperPayloadArgument::operator=(HelperPayloadArgument&& other) noexcept {
  if (this != &other) {
    // The old file goes before its path is overwritten.
    remove_file();
    argument_ = std::move(other.argument_);
    file_ = std::move(other.file_);
    other.file_.reset();
  }
  return *this;
}

HelperPayloadArgument::~HelperPayloadArgument() { remove_file(); }

void HelperPayloadArgument::remove_file() noexcept {
  if (!file_) return;
  // Removal is best effort, as this runs in the destructor and must not throw.
  std::error_code ignored;
  fs::remove(*file_, ignored);
  file_.reset();
}

}  // namespace quillmar::dsp_rack_commands
