#pragma once
// The outcomes of the inspector's reads, as the window receives them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"

namespace quillmar::backend {

// The result of one metadata read.
struct DetailMetadataOutcome {
  std::uint64_t request_id = 0;
  std::string path{};  // as queued
  // The file's fields in order; empty when the file cannot be read.
  std::vector<db::AssetMetadataFieldDto> fields{};
  bool operator==(const DetailMetadataOutcome&) const = default;
};

// The result of one artwork read.
struct DetailArtworkOutcome {
  std::uint64_t request_id = 0;
  std::string artwork_hash{};  // as queued
  std::uint32_t size = 0;      // the edge length asked for, as queued
  // The encoded square thumbnail; absent when none was made.
  std::optional<std::vector<unsigned char>> image{};
  bool operator==(const DetailArtworkOutcome&) const = default;
};

}  // namespace quillmar::backend
