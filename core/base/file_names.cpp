#include "core/base/file_names.h"

#include "core/base/utf8.h"

namespace quillmar::file_names {

std::string fitted(std::string_view stem, std::string_view kept, std::size_t max_bytes) {
  if (kept.size() >= max_bytes) return {};
  const std::string_view cut = utf8::prefix_within(stem, max_bytes - kept.size());
  if (cut.empty()) return {};
  std::string out;
  out.reserve(cut.size() + kept.size());
  out.append(cut).append(kept);
  return out;
}

}  // namespace quillmar::file_names
