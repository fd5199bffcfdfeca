/*
 * Deflates one buffer in a single zlib call, with the output sized beforehand for the worst case
 * so it never has to grow.
 */
#include "core/base/png_deflate.h"

#include <zlib.h>

#include <cstdlib>

namespace quillmar::png_deflate {

unsigned char* compress_for_stb(unsigned char* data, int length, int* out_length, int /*quality*/) {
  if (data == nullptr || length < 0 || out_length == nullptr) return nullptr;
  uLongf size = compressBound(static_cast<uLong>(length));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(length), Z_BEST_SPEED) != Z_OK) {
    // The caller gets only null on failure, so the buffer must be freed here.
    std::free(out);
    return nullptr;
  }
  *out_length = static_cast<int>(size);
  return out;
}

}  // namespace quillmar::png_deflate
