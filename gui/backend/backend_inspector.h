#pragma once
// The inspector's reads: the metadata fields and the cover of the selected sound, each
// read on a worker and answered on the backend's outcome channel of its kind. Selection
// moves fast, so every read carries a request id and only a read whose id is still the
// newest of its kind is worked and delivered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/base/result.h"
#include "gui/backend/backend_inspector_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::metadata_commands {
struct AudioMetadataDto;
}

namespace quillmar::portable_paths {
class PortablePathResolver;
}

namespace quillmar::backend {

// The fields of the metadata record through its JSON form: each element of "fields"
// whose "key" and "value" are both strings, in order; anything else is skipped.
std::vector<db::AssetMetadataFieldDto> metadata_fields_from_dto(const metadata_commands::AudioMetadataDto& dto);

// The reads behind the two kinds: the open library's (`inspector_readers_for`), or a
// test's own. Both are blocking.
using MetadataReader = std::function<Result<metadata_commands::AudioMetadataDto>(std::string_view path)>;
using ArtworkReader = std::function<Result<std::vector<unsigned char>>(std::string_view hash, std::uint32_t size)>;

struct InspectorReaders {
  MetadataReader metadata;
  ArtworkReader artwork;
};

// The library's stored snapshot or the file itself (resolved through `resolver` when
// given), and the artwork store's cached square thumbnails.
InspectorReaders inspector_readers_for(std::shared_ptr<const db::AppDb> db,
                                       std::shared_ptr<const portable_paths::PortablePathResolver> resolver);

// The fields of one file read on the caller's thread; empty when it cannot be read.
std::vector<db::AssetMetadataFieldDto> read_metadata_fields(const MetadataReader& read, std::string_view path);

// Queues a read: makes `request_id` the newest of its kind in `latest` and starts a
// worker. The worker does nothing when `latest` no longer holds its id, checked before
// the read and again before the send; otherwise it counts the read as user activity,
// sends the outcome (an unreadable file: no fields; no thumbnail: no image) and, when the
// outcome was delivered, asks for a repaint.
void queue_detail_metadata_read(std::uint64_t request_id, std::string path,
                                std::shared_ptr<std::atomic<std::uint64_t>> latest, MetadataReader read,
                                Tx<DetailMetadataOutcome> tx, Repaint repaint);
void queue_detail_artwork_read(std::uint64_t request_id, std::string artwork_hash, std::uint32_t size,
                               std::shared_ptr<std::atomic<std::uint64_t>> latest, ArtworkReader read,
                               Tx<DetailArtworkOutcome> tx, Repaint repaint);

}  // namespace quillmar::backend
