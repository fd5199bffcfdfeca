// The inspector's reads: only the newest read of a kind is delivered, the kinds do not
// disturb each other, and the outcomes carry what was asked for.
#include "gui/backend/backend_inspector.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/import/artwork_store.h"
#include "core/import/metadata_commands.h"
#include "gui/backend/request.h"
#include "tests/support/audio_tools.h"
#include "tests/support/gate.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using testing::FakeRepaint;

// Takes what is queued now and does not wait, so the callers first make sure that all workers have
// ended.
template <typename T>
std::vector<T> drain_outcomes(Rx<T>& rx) {
  std::vector<T> got;
  while (auto item = rx.try_recv()) got.push_back(std::move(*item));
  return got;
}

// Checks that something was not delivered, or not repainted, mean something only when no worker is
// left that could still do it.
bool inspector_workers_ended() {
  return quillmar::testing::wait_until([] { return live_worker_count() == 0; });
}

metadata_commands::AudioMetadataDto metadata_of(std::string_view path) {
  metadata_commands::AudioMetadataDto dto;
  dto.fields = {{"Path", std::string(path)}, {"SampleRate", "48000"}};
  return dto;
}

TEST(InspectorReadsTest, MetadataFieldsKeepTheRecordsOrder) {
  EXPECT_TRUE(metadata_fields_from_dto({}).empty());
  auto dto = metadata_of("/a.wav");
  // The hash is set in the record but must not turn up among the fields.
  dto.artwork_hash = "ab";
  EXPECT_EQ(metadata_fields_from_dto(dto),
            (std::vector<db::AssetMetadataFieldDto>{{"Path", "/a.wav"}, {"SampleRate", "48000"}}));
}

TEST(InspectorReadsTest, ABurstOfSelectionsDeliversOnlyTheLastOne) {
  auto [tx, rx] = unbounded<DetailMetadataOutcome>();
  // Holds the id of the newest request and is shared with the workers, which need it to tell
  // whether their own read has been overtaken. Ids here start at 1, above the initial 0.
  auto latest = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto repaint = std::make_shared<FakeRepaint>();
  quillmar::testing::Gate reading;
  std::atomic<int> reads{0};
  // Runs on worker threads, hence the atomic counter. It captures locals by reference, so the
  // workers have to end before the test returns.
  const MetadataReader read = [&](std::string_view path) -> Result<metadata_commands::AudioMetadataDto> {
    ++reads;
    reading.pass();  // every read in flight waits until the burst is over
    return metadata_of(path);
  };

  const auto select = [&](std::uint64_t id) {
    queue_detail_metadata_read(id, "/lib/" + std::to_string(id) + ".wav", latest, read, tx, repaint);
  };
  // The first row is being read when the selection moves on over nine more.
  select(1);
  // Makes sure that the first read is really in flight, so the test covers a read overtaken
  // halfway and not just one skipped before it began.
  reading.wait_entered(1);
  for (std::uint64_t id = 2; id <= 10; ++id) select(id);
  // Already 10 while the reads are held, so the id is stored when a request is queued and not when
  // its read completes.
  EXPECT_EQ(latest->load(), 10u);
  reading.wait_entered(2);  // the newest read has reached the file too
  reading.release();
  ASSERT_TRUE(inspector_workers_ended());

  const auto got = drain_outcomes(rx);
  // Request 1 finishes its read as well, but by then the newest id is 10, so its result is
  // dropped. A dropped result causes no repaint either, which is why the count below is exactly 1.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request_id, 10u);
  EXPECT_EQ(got[0].path, "/lib/10.wav");
  EXPECT_EQ(got[0].fields, metadata_fields_from_dto(metadata_of("/lib/10.wav")));
  EXPECT_EQ(repaint->immediate.load(), 1);
  // Only a lower bound is certain: the first read and a later one entered the gate. How many of
  // those between got as far as reading depends on thread timing.
  EXPECT_GE(reads.load(), 2);
}

TEST(InspectorReadsTest, KindsDoNotSupersedeEachOtherAndFailuresStillAnswer) {
  auto [meta_tx, meta_rx] = unbounded<DetailMetadataOutcome>();
  auto [art_tx, art_rx] = unbounded<DetailArtworkOutcome>();
  auto latest_meta = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Each kind has its own counter and channel, so a newer request of one kind cannot outdate a
  // request of the other.
  auto latest_art = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto repaint = std::make_shared<FakeRepaint>();
  const MetadataReader unreadable = [](std::string_view) -> Result<metadata_commands::AudioMetadataDto> {
    return err("file not found");
  };
  const ArtworkReader no_artwork = [](std::string_view, std::uint32_t) -> Result<std::vector<unsigned char>> {
    return err("artwork hash is required");
  };

  queue_detail_metadata_read(7, "/gone.wav", latest_meta, unreadable, meta_tx, repaint);
  queue_detail_artwork_read(7, " ", 0, latest_art, no_artwork, art_tx, repaint);
  ASSERT_TRUE(inspector_workers_ended());

  // A failed read still answers, with empty fields for metadata and no image for artwork. The
  // error text is not passed on, but the id, path, hash and size come back as they were asked.
  EXPECT_EQ(drain_outcomes(meta_rx), (std::vector<DetailMetadataOutcome>{{7, "/gone.wav", {}}}));
  EXPECT_EQ(drain_outcomes(art_rx), (std::vector<DetailArtworkOutcome>{{7, " ", 0, std::nullopt}}));
  EXPECT_EQ(repaint->immediate.load(), 2);
}

TEST(InspectorReadsTest, AnAbandonedReceiverGetsNoRepaint) {
  // The receiver is moved into an inner block and destroyed at its end, before the request is
  // queued, while the sender stays usable.
  auto [tx, rx] = unbounded<DetailMetadataOutcome>();
  { auto dropped = std::move(rx); }
  auto latest = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto repaint = std::make_shared<FakeRepaint>();
  queue_detail_metadata_read(1, "/a.wav", latest, [](std::string_view path) -> Result<metadata_commands::AudioMetadataDto> { return metadata_of(path); },
                             tx, repaint);
  ASSERT_TRUE(inspector_workers_ended());
  EXPECT_EQ(repaint->immediate.load(), 0);
}

class InspectorBackendTest : public testing::BackendTest {
 protected:
  // A stored 40 x 30 cover of the backend's library; its hash.
  std::string store_cover() {
    // Three bytes per pixel, 3600 in all, every one set to 200: a plain grey picture.
    std::vector<unsigned char> pixels(40 * 30 * 3, 200);
    std::vector<unsigned char> png;
    // The encoder hands its output to the callback, possibly in several pieces, so the callback
    // appends to the vector passed as context.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
          auto* bytes = static_cast<std::vector<unsigned char>*>(out);
          bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, 40, 30, 3, pixels.data(), 40 * 3);
    // The asset row goes in first, so the artwork's owner path belongs to a known asset when the
    // cover is stored.
    quillmar::testing::insert_asset_row(*backend().core().db, "id:cover", "/lib/cover.wav");
    const std::vector<std::string> owners = {"/lib/cover.wav"};
    for (const auto& stored : db::upsert_shared_artwork(*backend().core().db, png, owners)) {
      EXPECT_TRUE(stored) << stored.error();
    }
    // The hash is taken over the encoded PNG bytes, the same bytes that were stored, and not over
    // the raw pixels.
    return db::artwork_hash(png);
  }

  template <typename T>
  T next_outcome(Rx<T>& rx) {
    std::optional<T> got;
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      auto item = rx.try_recv();
      if (item) got = std::move(*item);
      return got.has_value();
    }));
    // After a timeout the failure is already recorded, and a default outcome lets the caller's
    // comparisons run without reading an empty optional.
    return got.value_or(T{});
  }
};

TEST_F(InspectorBackendTest, ArtworkEdgeDefaultsTo64AndIsHeldBetween16And1024) {
  build();
  const std::string hash = store_cover();
  struct Case {
    std::uint32_t asked;
    int edge;
  };
  // An edge of 0 selects the default 64, 8 is raised to 16, 300 is kept and 5000 is lowered to
  // 1024. The result is square although the cover is 40 x 30, and it may be larger than the cover.
  const Case cases[] = {{0, 64}, {8, 16}, {300, 300}, {5000, 1024}};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // Read anew for each case, so the repaint awaited below cannot be one from an earlier case.
    const auto repaints = repaint_->immediate.load();
    backend().inspector().queue_detail_artwork(++id, hash, c.asked);
    const auto got = next_outcome(backend().inspector().artwork_outcomes());
    EXPECT_EQ(got.request_id, id);
    EXPECT_EQ(got.artwork_hash, hash);
    // The outcome repeats the size that was asked for, for example 5000, while the image itself
    // has the limited edge of 1024.
    EXPECT_EQ(got.size, c.asked);
    ASSERT_TRUE(got.image);
    EXPECT_EQ(artwork_store::artwork_image_dimensions(*got.image), (std::pair{c.edge, c.edge}));
    // Waited for and not checked at once, because the outcome can be received before the repaint
    // is requested.
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return repaint_->immediate.load() > repaints; }));
  }
  backend().inspector().queue_detail_artwork(++id, "   ", 64);
  EXPECT_EQ(next_outcome(backend().inspector().artwork_outcomes()), (DetailArtworkOutcome{id, "   ", 64, std::nullopt}));
}

TEST_F(InspectorBackendTest, MetadataOfAFileOnDiskOrOfNone) {
  build();
  const auto tone = home_.home() / "tone.wav";
  ASSERT_EQ(quillmar::testing::write_sox_tone(tone), "");
  const auto fields = backend().inspector().read_metadata_fields(tone.string());
  // Without this check, a direct read and a queued read that both failed would compare equal as
  // empty lists.
  EXPECT_FALSE(fields.empty());

  backend().inspector().queue_detail_metadata(3, tone.string());
  EXPECT_EQ(next_outcome(backend().inspector().metadata_outcomes()), (DetailMetadataOutcome{3, tone.string(), fields}));
  const auto missing = (home_.home() / "missing.wav").string();
  backend().inspector().queue_detail_metadata(4, missing);
  EXPECT_EQ(next_outcome(backend().inspector().metadata_outcomes()), (DetailMetadataOutcome{4, missing, {}}));
}

}  // namespace
}  // namespace quillmar::backend
