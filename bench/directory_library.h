#pragma once
// A library's directory list of `count` folders laid out as
// /Volumes/Disk/<lib>/<cat>/<sub>/<n>, shared by the folder-tree benchmarks.
#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::bench {

inline std::vector<db::AssetDirectoryDto> directory_library(std::int64_t count) {
  std::vector<db::AssetDirectoryDto> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back({fmt::format("/Volumes/Disk/Library {}/Category {}/Sub {}/Take {}", i % 7, i % 41, i % 263, i), 3});
  }
  return out;
}

}  // namespace quillmar::bench
