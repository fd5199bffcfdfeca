/*
 * Reads the metadata and artwork of a selected sound on detached threads and delivers only answers
 * that are still wanted. Each queue function stores its request id in a shared atomic and starts a
 * thread; deliver_latest_read compares the two before and after the read, then sends the outcome
 * and asks for a repaint. Metadata and artwork have separate atomics and channels, so a new
 * request of one kind doesn't cancel the other. InspectorService owns both pairs and supplies
 * readers bound to the open database.
 */
#include "gui/backend/backend_inspector.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/folder_watch/disk_keepalive.h"
#include "core/import/artwork_store.h"
#include "core/import/metadata_commands.h"
#include "gui/backend/inspector_service.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

// The id is checked twice. If request 8 is queued before the thread of request 7 starts, 7 returns
// without touching the disk; if 8 arrives during the read, the finished answer is dropped. One
// that arrives after the second check can't call the answer back, but the outcome carries its
// request id, so a receiver can still tell which request it belongs to.
template <typename Outcome, typename Read>
void deliver_latest_read(std::uint64_t request_id, const std::atomic<std::uint64_t>& latest, const Read& read,
                         const Tx<Outcome>& tx, const Repaint& repaint) {
  if (latest.load() != request_id) return;
  disk_keepalive::note_activity();
  Outcome outcome = read();
  // A newer selection was queued while this one read: its answer would only flicker by.
  if (latest.load() != request_id) return;
  // A repaint is requested only when the send succeeded; with no receiver left there is nothing
  // new to draw.
  if (tx.send(std::move(outcome))) request_repaint(repaint, RepaintAfter::Now);
}

}  // namespace

// Goes through the DTO's JSON form and keeps the "fields" entries whose key and value are both
// strings, in their order. For example, an entry with value "120" is kept and one with the number
// 120 is skipped. A failed serialization or a missing list gives an empty result, not an error.
std::vector<db::AssetMetadataFieldDto> metadata_fields_from_dto(const metadata_commands::AudioMetadataDto& dto) {
  std::vector<db::AssetMetadataFieldDto> fields;
  nlohmann::ordered_json value;
  try {
    value = dto.serialize();
  } catch (const std::exception&) {
    return fields;
  }
  const auto member = value.find("fields");
  if (member == value.end() || !member->is_array()) return fields;
  for (const auto& element : *member) {
    if (!element.is_object()) continue;
    const auto key = element.find("key");
    const auto text = element.find("value");
    // One malformed entry is passed over without losing the rest; the type checks also keep the
    // get calls below from throwing.
    if (key == element.end() || text == element.end() || !key->is_string() || !text->is_string()) continue;
    fields.push_back({key->get<std::string>(), text->get<std::string>()});
  }
  return fields;
}

// The readers capture shared pointers by value, so a detached read keeps the database and the
// resolver alive even if the service goes away first.
InspectorReaders inspector_readers_for(std::shared_ptr<const db::AppDb> db,
                                       std::shared_ptr<const portable_paths::PortablePathResolver> resolver) {
  InspectorReaders readers;
  readers.metadata = [db, resolver](std::string_view path) {
    return metadata_commands::read_audio_metadata(*db, resolver.get(), path);
  };
  readers.artwork = [db](std::string_view hash, std::uint32_t size) {
    return metadata_commands::get_scaled_artwork(*db, hash, size);
  };
  return readers;
}

std::vector<db::AssetMetadataFieldDto> read_metadata_fields(const MetadataReader& read, std::string_view path) {
  auto metadata = read(path);
  // A failed read looks the same to the caller as a file without metadata: both give an empty
  // list.
  return metadata ? metadata_fields_from_dto(*metadata) : std::vector<db::AssetMetadataFieldDto>{};
}

void queue_detail_metadata_read(std::uint64_t request_id, std::string path,
                                std::shared_ptr<std::atomic<std::uint64_t>> latest, MetadataReader read,
                                Tx<DetailMetadataOutcome> tx, Repaint repaint) {
  // The id must be stored before the thread starts. Otherwise the thread could still see the
  // previous id, take itself for outdated and never answer.
  latest->exchange(request_id);
  spawn_detached([request_id, path = std::move(path), latest = std::move(latest), read = std::move(read),
                  tx = std::move(tx), repaint = std::move(repaint)] {
    deliver_latest_read(
        request_id, *latest,
        [&] { return DetailMetadataOutcome{request_id, path, read_metadata_fields(read, path)}; }, tx, repaint);
  });
}

void queue_detail_artwork_read(std::uint64_t request_id, std::string artwork_hash, std::uint32_t size,
                               std::shared_ptr<std::atomic<std::uint64_t>> latest, ArtworkReader read,
                               Tx<DetailArtworkOutcome> tx, Repaint repaint) {
  // As with metadata, the id goes in before the thread starts, here into the atomic for artwork.
  latest->exchange(request_id);
  spawn_detached([request_id, artwork_hash = std::move(artwork_hash), size, latest = std::move(latest),
                  read = std::move(read), tx = std::move(tx), repaint = std::move(repaint)] {
    deliver_latest_read(
        request_id, *latest,
        [&] {
          auto image = read(artwork_hash, size);
          // A failed read is still delivered, with no image, so the receiver learns that this
          // request has ended. Hash and size go back with it to show what was asked for.
          return DetailArtworkOutcome{request_id, artwork_hash, size,
                                      image ? std::optional(std::move(*image)) : std::nullopt};
        },
        tx, repaint);
  });
}


// ---------------------------------------------------------------------------------------
// Backend

InspectorService::InspectorService(CoreHandles core)
    : core_(std::move(core)),
      latest_metadata_request_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      latest_artwork_request_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // Both channels exist before any request can be queued; each thread later gets a copy of the
  // sender, while the service keeps the receiver.
  auto [metadata_tx, metadata_rx] = unbounded<DetailMetadataOutcome>();
  metadata_tx_ = std::move(metadata_tx);
  metadata_rx_ = std::move(metadata_rx);
  auto [artwork_tx, artwork_rx] = unbounded<DetailArtworkOutcome>();
  artwork_tx_ = std::move(artwork_tx);
  artwork_rx_ = std::move(artwork_rx);
}

void InspectorService::queue_detail_metadata(std::uint64_t request_id, std::string path) {
  queue_detail_metadata_read(request_id, std::move(path), latest_metadata_request_,
                             inspector_readers_for(core_.db, core_.path_resolver).metadata, metadata_tx_,
                             core_.repaint);
}

void InspectorService::queue_detail_artwork(std::uint64_t request_id, std::string artwork_hash, std::uint32_t size) {
  queue_detail_artwork_read(request_id, std::move(artwork_hash), size, latest_artwork_request_,
                            inspector_readers_for(core_.db, core_.path_resolver).artwork, artwork_tx_, core_.repaint);
}

// Reads on the calling thread, which waits for it; this bypasses the request ids and so neither
// cancels a queued read nor is cancelled by one.
std::vector<db::AssetMetadataFieldDto> InspectorService::read_metadata_fields(std::string_view path) const {
  return backend::read_metadata_fields(inspector_readers_for(core_.db, core_.path_resolver).metadata, path);
}

}  // namespace quillmar::backend
