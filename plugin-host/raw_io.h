#pragma once
// Whole reads and writes on file descriptors, retried across interruptions, and the
// private descriptor the helper's answers travel on.
#include <cstddef>
#include <sys/types.h>

namespace quillmar::raw_io {

// Reads until `size` bytes arrived or the input ended; the count, or -1 on an error.
ssize_t read_full(int fd, void* buffer, std::size_t size);
// Writes all of `size` bytes; false on an error.
bool write_full(int fd, const void* buffer, std::size_t size);

// A plug-in shares the helper's descriptors, and plug-ins print: whatever they write to
// standard output must never land among the answers (JSON, editor events, stream
// frames). Moves the answers to a private duplicate of descriptor 1 (closed on exec, so a
// plug-in's children never hold it) and points 1 at standard error, the helper's log
// (/dev/null when there is none). Called once, before any plug-in is loaded; the
// descriptor, or -1 when no duplicate could be made.
int take_answer_channel();
// The descriptor answers go to: the private one once taken, else 1.
int answer_fd();

}  // namespace quillmar::raw_io
