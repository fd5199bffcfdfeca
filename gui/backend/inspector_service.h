#pragma once
// The inspector's service: reads of one sound's metadata fields and of a cover thumbnail
// (backend_inspector.h), each kind answered on its own channel and only while its request
// id is the newest of its kind. Implemented in backend_inspector.cpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "gui/backend/backend_inspector_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

class InspectorService {
 public:
  explicit InspectorService(CoreHandles core);
  InspectorService(const InspectorService&) = delete;
  InspectorService& operator=(const InspectorService&) = delete;

  // Queue a read of the sound's metadata fields, or of a cover thumbnail of `size` pixels
  // (0: 64, else held to 16..1024). The outcome arrives on metadata_outcomes() or
  // artwork_outcomes(), followed by a repaint, only while `request_id` is still the newest
  // read of its kind.
  void queue_detail_metadata(std::uint64_t request_id, std::string path);
  void queue_detail_artwork(std::uint64_t request_id, std::string artwork_hash, std::uint32_t size);
  // The editable fields of one file, read on the caller's thread; empty when unreadable.
  std::vector<db::AssetMetadataFieldDto> read_metadata_fields(std::string_view path) const;

  Rx<DetailMetadataOutcome>& metadata_outcomes() { return metadata_rx_; }
  Rx<DetailArtworkOutcome>& artwork_outcomes() { return artwork_rx_; }
  // The newest request id of each kind (0: none yet).
  std::uint64_t latest_metadata_request() const { return latest_metadata_request_->load(); }
  std::uint64_t latest_artwork_request() const { return latest_artwork_request_->load(); }

 private:
  CoreHandles core_;
  SharedCounter latest_metadata_request_;
  Tx<DetailMetadataOutcome> metadata_tx_;
  Rx<DetailMetadataOutcome> metadata_rx_;
  SharedCounter latest_artwork_request_;
  Tx<DetailArtworkOutcome> artwork_tx_;
  Rx<DetailArtworkOutcome> artwork_rx_;
};

}  // namespace quillmar::backend
