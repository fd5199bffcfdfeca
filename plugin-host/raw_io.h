#pragma once
// Whole reads and writes on file descriptors, retried across interruptions.
#include <cstddef>
#include <sys/types.h>

namespace quillmar::raw_io {

// Reads until `size` bytes arrived or the input ended; the count, or -1 on an error.
ssize_t read_full(int fd, void* buffer, std::size_t size);
// Writes all of `size` bytes; false on an error.
bool write_full(int fd, const void* buffer, std::size_t size);

}  // namespace quillmar::raw_io
