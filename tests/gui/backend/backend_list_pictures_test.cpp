// The slow work behind the list rows' pictures and the player's pictures on a small
// library: cover thumbnails decoded for the cover cache (bombs and cut images refused
// before a decode), row waveforms from the cache database or a decode, the player's
// waveform with its tiers and write-back, and the cache's administration.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/cached_peaks/waveform_commands.h"
#include "core/db/app_db.h"
#include "core/import/artwork_store.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/backend_waveform_requests.h"
#include "gui/models/list_default_artwork.h"
#include "quillmar_resources/embedded.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using Bytes = std::vector<unsigned char>;

// The stb writers hand over the encoded file through this callback, possibly in several pieces, so
// every call appends to the vector passed as context and none replaces what is there.
void append_to(void* out, void* data, int size) {
  auto* bytes = static_cast<Bytes*>(out);
  bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// The byte pattern i * 7 wraps at 256 and keeps the picture from being flat, so the encoded file
// has enough scan data behind its header to be cut at a half or at two thirds and still start like
// a JPEG.
Bytes jpeg_of(int side) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  Bytes jpeg;
  stbi_write_jpg_to_func(append_to, &jpeg, side, side, 3, pixels.data(), 90);
  return jpeg;
}

// All four channels, alpha included, are 180. Tests read that value back to see whether a decode
// changed the colours. The last argument of the writer is the row stride in bytes, hence side * 4.
Bytes png_of(int side) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 4, 180);
  Bytes png;
  stbi_write_png_to_func(append_to, &png, side, side, 4, pixels.data(), side * 4);
  return png;
}

// A PNG whose header declares width × height pixels, with a few bytes of data behind it:
// what a forged cover in an audio file looks like. (The decoder reads no checksum.)
Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
  // The eight signature bytes, then the first chunk: its length 13 as a big-endian number and its
  // type IHDR. Width and height must follow directly.
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first: 60000 is 0xEA60 and goes out as 00 00 EA 60.
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(v >> shift));
  }
  // Depth 8 with colour type 6 means four bytes a pixel, so the declared size alone decides how
  // much a decode would allocate. The IDAT chunk announces 4 bytes and carries 4, which is far too
  // little for the picture.
  const Bytes rest{8, 6, 0, 0, 0, 0, 0, 0, 0,  // depth, colour type, methods, CRC
                   0, 0, 0, 4, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 0, 0, 0, 0};
  png.insert(png.end(), rest.begin(), rest.end());
  return png;
}

TEST(ArtworkImageChecks, JpegCompletenessAndRefusals) {
  const Bytes whole = jpeg_of(64);
  ASSERT_GT(whole.size(), 200u);
  EXPECT_TRUE(jpeg_is_complete(whole));
  // Half of the file still begins with a valid header, so completeness has to be judged from more
  // than the first bytes.
  EXPECT_FALSE(jpeg_is_complete(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))));
  // The last two bytes of the encoded file are the end marker FF D9. Here the picture data is all
  // present and just the marker is gone.
  EXPECT_FALSE(jpeg_is_complete(Bytes(whole.begin(), whole.end() - 2))) << "no end marker";
  EXPECT_FALSE(jpeg_is_complete(Bytes{0xFF, 0xD8}));
  Bytes trailing = whole;
  trailing.insert(trailing.end(), {0x00, 0x11, 0x22});  // bytes after the end marker are fine
  EXPECT_TRUE(jpeg_is_complete(trailing));

  // An empty result means the image is accepted. Otherwise the result holds the text of the
  // refusal.
  EXPECT_FALSE(artwork_image_refusal(whole));
  EXPECT_FALSE(artwork_image_refusal(png_of(16)));
  // 60000 x 60000 is 3.6 gigapixels, or 14.4 GB at four bytes a pixel. The text must name the
  // declared size, which can be known without decoding.
  const auto bomb = artwork_image_refusal(png_declaring(60000, 60000));
  ASSERT_TRUE(bomb);
  EXPECT_NE(bomb->find("60000x60000"), std::string::npos) << *bomb;
  EXPECT_TRUE(artwork_image_refusal(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))));
  EXPECT_TRUE(artwork_image_refusal(Bytes{}));
  EXPECT_TRUE(artwork_image_refusal(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
}

TEST(ArtworkImageChecks, SquareCoverPngCropsWithoutResampling) {
  // 400 × 300, the left half black and the right half white.
  std::vector<unsigned char> pixels(400 * 300 * 3, 0);
  for (int y = 0; y < 300; ++y) {
    for (int x = 200; x < 400; ++x) {
      for (int c = 0; c < 3; ++c) pixels[(y * 400 + x) * 3 + c] = 255;
    }
  }
  Bytes png;
  stbi_write_png_to_func(append_to, &png, 400, 300, 3, pixels.data(), 400 * 3);
  // The arguments are the horizontal and vertical position and the zoom, all in percent. The
  // shorter side 300 at zoom 200 gives 300 * 100 / 200 = 150; half of the spare room gives x (400
  // - 150) / 2 = 125 and y (300 - 150) / 2 = 75.
  const auto centred = square_cover_png(png, 50, 50, 200);  // side 150 at (125, 75)
  ASSERT_TRUE(centred);
  auto decoded = artwork_store::decode_artwork_image(*centred);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 150);
  EXPECT_EQ(decoded->height, 150);
  EXPECT_EQ(decoded->pixels[0], 0) << "x 125 is black";
  // Decoded pixels take four bytes each, so column 149 of the first row starts at byte 149 * 4. It
  // shows source column 125 + 149 = 274, to the right of the edge at 200.
  EXPECT_EQ(decoded->pixels[(149) * 4], 255) << "x 274 is white";
  // A position of 150 percent lies past the end and is held at 100, which puts the square against
  // the right border: 400 - 300 = 100.
  const auto right = square_cover_png(png, 150, 0, 100);  // side 300 at (100, 0)
  ASSERT_TRUE(right);
  EXPECT_EQ(artwork_store::decode_artwork_image(*right)->width, 300);
  // The crop refuses the same images as the check above it: a header that declares too many
  // pixels, and bytes that are no image.
  EXPECT_FALSE(square_cover_png(png_declaring(60000, 60000), 50, 50, 100));
  EXPECT_FALSE(square_cover_png(Bytes{1, 2, 3}, 50, 50, 100));
}

TEST(ArtworkImageChecks, DefaultCoverIsCroppedThenResizedToItsSide) {
  // 400 x 300, the left half black and the right half white.
  std::vector<unsigned char> pixels(400 * 300 * 3, 0);
  for (int y = 0; y < 300; ++y) {
    for (int x = 200; x < 400; ++x) {
      for (int c = 0; c < 3; ++c) pixels[(y * 400 + x) * 3 + c] = 255;
    }
  }
  Bytes png;
  stbi_write_png_to_func(append_to, &png, 400, 300, 3, pixels.data(), 400 * 3);
  struct Case {
    float x;
    unsigned char column_20;  // x 154 of the image with the square at 0, x 254 with it at 100
  };
  // Side 300: at x 0 the square is (0..299), at x 100 and beyond (100..399).
  for (const Case& c : {Case{0, 0}, Case{100, 255}, Case{150, 255}}) {
    // The last argument is the side of the result. From 300 to 40 one column stands for 7.5 source
    // columns, so column 20 is centred near 154 with the square at 0 and near 254 with the square
    // at 100, on different sides of the edge at 200.
    const auto made = decode_default_cover(png, c.x, 50, 100, 40);
    const auto* image = std::get_if<list_engine::CoverImage>(&made);
    ASSERT_NE(image, nullptr) << c.x;
    EXPECT_EQ(image->width, 40u);
    EXPECT_EQ(image->height, 40u);
    EXPECT_EQ(image->pixels.size(), 40u * 40u * 4u);
    // Columns 0 and 39 have the same colour in all three cases: the first starts at source column
    // 0 or 100, both black, and the last lies at 292 or beyond, which is white. Column 20 is
    // therefore the one that tells the positions apart.
    EXPECT_EQ(image->pixels[0], 0) << c.x;
    EXPECT_EQ(image->pixels[20 * 4], c.column_20) << c.x;
    EXPECT_EQ(image->pixels[39 * 4], 255) << c.x;
  }
  // Zoomed into the left half only: black throughout.
  const auto left = decode_default_cover(png, 0, 50, 300, 20);
  ASSERT_TRUE(std::holds_alternative<list_engine::CoverImage>(left));
  EXPECT_EQ(std::get<list_engine::CoverImage>(left).pixels[19 * 4], 0);
  // A square image at its own side is kept as it is.
  const auto same = decode_default_cover(png_of(64), 50, 50, 100, 64);
  ASSERT_TRUE(std::holds_alternative<list_engine::CoverImage>(same));
  // The colour comes back as 180 although alpha is 180 as well. Multiplied by alpha it would be
  // about 127, so this also pins that colours are kept unmultiplied.
  EXPECT_EQ(std::get<list_engine::CoverImage>(same).pixels[0], 180);
  for (const Bytes& bad : {Bytes{1, 2, 3}, png_declaring(60000, 60000)}) {
    const auto refused = decode_default_cover(bad, 50, 50, 100, 40);
    ASSERT_TRUE(std::holds_alternative<list_engine::CoverLoadFailure>(refused));
    // A failure that is not passing is final: the same bytes would be refused again, so there is
    // no point in a second try.
    EXPECT_FALSE(std::get<list_engine::CoverLoadFailure>(refused).passing);
  }
}

// The built-in cover is compiled in at its full side, so no list row ever scales it up.
TEST(ArtworkImageChecks, TheBuiltInCoverIsA256PixelSquareShownAtMostAtItsSide) {
  const auto png = resources::find("artwork/default-artwork.png");
  ASSERT_TRUE(png);
  // A view of the embedded bytes under another character type. Nothing is copied, so png has to
  // stay in scope while the span is used.
  const std::span<const unsigned char> bytes{reinterpret_cast<const unsigned char*>(png->data()), png->size()};
  EXPECT_EQ(artwork_store::artwork_image_dimensions(bytes), std::make_pair(256, 256));
  // Pairs of the side asked for and the side expected. 1000 is capped at the picture's own 256, 36
  // passes through, and 0 is raised to 1 so that the decoder is never given an empty square.
  for (const auto& [asked, side] : {std::pair{1000u, 256u}, {256u, 256u}, {36u, 36u}, {0u, 1u}}) {
    const auto made = decode_default_cover(bytes, 50, 50, 100, list_engine::default_cover_edge(true, asked));
    ASSERT_TRUE(std::holds_alternative<list_engine::CoverImage>(made)) << asked;
    EXPECT_EQ(std::get<list_engine::CoverImage>(made).width, side) << asked;
    EXPECT_EQ(std::get<list_engine::CoverImage>(made).height, side) << asked;
  }
}

// Every test gets its own backend, built in SetUp, and reaches the open library through db(). The
// helpers write asset rows directly, without running an import.
class ListPicturesBackendTest : public testing::BackendTest {
 protected:
  void SetUp() override { build(); }
  // An asset row with the file's size and time, as an import writes it.
  void insert_file_asset(const std::string& file) {
    struct stat info {};
    // A fatal assertion in a helper leaves the helper and not the test, so a file that cannot be
    // read shows up here as a failure and the test goes on without its row.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const auto size = static_cast<long long>(info.st_size);
    const auto mtime = static_cast<long long>(info.st_mtime);
    quillmar::testing::insert_asset_row(db(), "id:" + file, file,
                                        {{"file_size", std::to_string(size)}, {"file_mtime", std::to_string(mtime)}});
  }
  // Valid once SetUp has built the backend, since it dereferences the core's database handle.
  const db::AppDb& db() { return *backend().core().db; }
  // Stores the image as the artwork of a new asset, as an import stores a file's cover.
  std::string store_artwork(const std::string& path, const Bytes& image) {
    // The asset row is written first, so that the artwork has an asset at this path to be attached
    // to.
    quillmar::testing::insert_asset_row(db(), "id:" + path, path);
    const std::vector<std::string> paths{path};
    const auto results = db::upsert_shared_artwork(db(), image, paths);
    // EXPECT and not ASSERT, because gtest's fatal assertions can be used just in functions that
    // return void. The results come back as a list, and the single path passed in has its answer
    // at index 0.
    EXPECT_TRUE(results.at(0)) << results.at(0).error();
    return db::artwork_hash(image);
  }
};

TEST_F(ListPicturesBackendTest, CoversDecodeAtTheirSizeAndForgedOrCutImagesAreRefusedWithoutADecode) {
  const std::string good = store_artwork("/lib/good.wav", jpeg_of(300));
  const std::string bomb = store_artwork("/lib/bomb.wav", png_declaring(60000, 60000));
  const Bytes whole = jpeg_of(300);
  // Two thirds of the file leave the header and its 300 x 300 size intact. The size check has
  // nothing to object to, so the refusal must come from the missing end.
  const std::string cut =
      store_artwork("/lib/cut.wav", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3)));

  // The 300 pixel cover is scaled to the 64 asked for and delivered with four bytes a pixel,
  // although the stored JPEG has three channels.
  auto loaded = load_list_cover(db(), good, 64);
  ASSERT_TRUE(std::holds_alternative<list_engine::CoverImage>(loaded));
  const auto& image = std::get<list_engine::CoverImage>(loaded);
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 64u);
  EXPECT_EQ(image.pixels.size(), 64u * 64u * 4u);

  for (const auto& [hash, reason] : {std::pair{bomb, "60000x60000"}, std::pair{cut, "cut short"}}) {
    const auto start = std::chrono::steady_clock::now();
    auto refused = load_list_cover(db(), hash, 64);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<list_engine::CoverLoadFailure>(refused)) << reason;
    const auto& failure = std::get<list_engine::CoverLoadFailure>(refused);
    EXPECT_FALSE(failure.passing) << "not asked for again";
    EXPECT_NE(failure.reason.find(reason), std::string::npos) << failure.reason;
    // Refused from the header alone: far below what decoding 3.6 gigapixels would take.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  // A well-formed hash of 64 digits that no stored artwork has. This counts as a final failure
  // too, so a row without a picture is not loaded over and over.
  const auto missing = load_list_cover(db(), std::string(64, 'a'), 64);
  ASSERT_TRUE(std::holds_alternative<list_engine::CoverLoadFailure>(missing));
  EXPECT_FALSE(std::get<list_engine::CoverLoadFailure>(missing).passing);
}

TEST_F(ListPicturesBackendTest, CoverCacheOverTheLibraryUploadsOnlyTheGoodCover) {
  const std::string good = store_artwork("/lib/good.wav", png_of(40));
  const std::string bomb = store_artwork("/lib/bomb.wav", png_declaring(60000, 60000));
  std::vector<std::string> uploads;
  list_engine::CoverCacheServices services;
  // The loader holds its own copy of the database handle and refers to nothing on the test's
  // stack, which matters because the cache may run it away from this thread.
  services.load = [db = backend().core().db](const std::string& hash, std::uint32_t size) {
    return load_list_cover(*db, hash, size);
  };
  // The name is recorded before the handle is made, so handles count from 1 and the first texture
  // is not 0. The vector is declared before the cache and therefore outlives it.
  services.upload = [&](const list_engine::CoverImage&, const std::string& name) {
    uploads.push_back(name);
    return list_engine::TextureHandle{uploads.size()};
  };
  list_engine::CoverCache cache(std::move(services));
  // Loading happens in the background, so each round asks for both covers, lets drain pass
  // finished loads to upload, and ends when the good cover has a texture. The refused one is
  // requested again in every round without ever reaching upload.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (void)cache.get_or_request(bomb, 32);
    cache.drain();
    return cache.get_or_request(good, 32).has_value();
  }));
  cache.drain();
  // The texture name is built from the hash and the size, so one cover at two sizes would make two
  // textures.
  EXPECT_EQ(uploads, std::vector<std::string>{"cover:" + good + ":32"});
  EXPECT_TRUE(cache.is_pending({bomb, 32})) << "a refused cover stays unasked";
}

TEST_F(ListPicturesBackendTest, RowWaveformsAreDecodedStoredAndThenFoundInTheDatabase) {
  const auto files = testing::write_tone_folder(home_.home() / "tones", 2, 48000, [](int) -> std::uint16_t { return 2; });
  // The rows carry the true size and time of the files, so that stored peaks can be matched to the
  // file they were made from.
  for (const auto& file : files) insert_file_asset(file);
  auto services = list_waveform_services(backend().core());
  ASSERT_TRUE(services.current_database_path());
  {
    // The inner scope ends this cache before the second one is made. What the second one finds can
    // then come from the database and not from memory.
    list_engine::WaveformCache cache(services);
    cache.set_index_busy(false);
    for (const auto& file : files) cache.request_with_scroll_policy(file);
    // Finished work becomes visible through pump, so the wait has to call it in every round before
    // it looks for the envelopes.
    ASSERT_TRUE(quillmar::testing::wait_until([&] {
      cache.pump();
      return cache.ready_envelope(files[0]) && cache.ready_envelope(files[1]);
    }));
    EXPECT_EQ(cache.ready_envelope(files[0])->size(), 300u);  // one second: the adaptive 300 bins
    // While the cache lives: a cache that goes away drops the stores still queued.
    ASSERT_TRUE(quillmar::testing::wait_until([&] {
      // The lookup returns one slot per file asked for, and a slot may be empty. The size alone
      // would not show that both were stored, so each slot is tested.
      const auto stored = services.lookup(files);
      return stored.size() == 2 && stored[0] && stored[1];
    })) << "the store worker wrote both";
  }
  list_engine::WaveformCache again(services);
  for (const auto& file : files) again.request_with_scroll_policy(file);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    again.pump();
    return again.ready_envelope(files[0]) && again.ready_envelope(files[1]);
  }));
  EXPECT_EQ(again.inflight_count(), 0u) << "found in the database, nothing decoded";
}

TEST(PlayerWaveformRules, TiersAndErrorKinds) {
  // The width asked for is tried first and the two standard widths follow. Zero and negative
  // widths add nothing, and 32768 is not listed twice.
  EXPECT_EQ(player_waveform_lookup_tiers(0), (std::vector<std::int64_t>{32768, 131072}));
  EXPECT_EQ(player_waveform_lookup_tiers(32768), (std::vector<std::int64_t>{32768, 131072}));
  EXPECT_EQ(player_waveform_lookup_tiers(4096), (std::vector<std::int64_t>{4096, 32768, 131072}));
  EXPECT_EQ(player_waveform_lookup_tiers(-5), (std::vector<std::int64_t>{32768, 131072}));
  struct Case {
    const char* message;
    const char* kind;
  };
  // Cancelling is recognised from the message text: the English word in upper or lower case, the
  // Chinese wording, and the internal marker. The unrelated message falls to the kind
  // "generation".
  for (const Case c : {Case{"Decode CANCELLED by user", "cancelled"}, Case{"已取消", "cancelled"},
                       Case{"__waveform_cancelled__", "cancelled"}, Case{"unsupported codec", "generation"}}) {
    EXPECT_EQ(waveform_error_kind(c.message), c.kind) << c.message;
  }
}

TEST_F(ListPicturesBackendTest, PlayerWaveformIsComputedSentStoredAndBustedOnRequest) {
  const auto files = testing::write_tone_folder(home_.home() / "tones", 2, 48000, [](int) -> std::uint16_t { return 1; });
  for (const auto& file : files) insert_file_asset(file);
  // All player jobs of this test answer on this one channel, so answers are told apart by the
  // generation number in their first field.
  auto [tx, rx] = unbounded_channel<PictureMsg<waveform::WaveformPeaks>>();
  // Skips progress messages: a result with ready_bins set is a partial waveform, while an error or
  // a result without it is final. On a timeout the expectation fails and the optional comes back
  // empty, so callers check it before use.
  auto final_answer = [&rx]() {
    std::optional<PictureMsg<waveform::WaveformPeaks>> last;
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      while (auto got = rx.try_recv()) {
        const auto& result = std::get<2>(*got);
        if (!result || !result->ready_bins) last = std::move(*got);
      }
      return last.has_value();
    }));
    return last;
  };
  spawn_player_waveform(backend().core(), tx, files[0], 7, 4096, false);
  const auto computed = final_answer();
  ASSERT_TRUE(computed);
  EXPECT_EQ(std::get<0>(*computed), 7u);
  ASSERT_TRUE(std::get<2>(*computed)) << std::get<2>(*computed).error();
  // The answer is sent before the peaks are written, so the row has to be waited for. The lookup
  // is limited to width 4096; a row at another tier would not satisfy it.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    return waveform_commands::load_cached_peaks_no_verify(db(), files[0], {4096}).has_value();
  })) << "written back at the target width";

  // A forced refresh drops the stored rows before it computes again.
  spawn_player_waveform(backend().core(), tx, files[0], 8, 4096, true);
  // Generation 8 proves that this is the answer to the refresh and not a late message of job 7.
  const auto busted = final_answer();
  ASSERT_TRUE(busted);
  EXPECT_EQ(std::get<0>(*busted), 8u);
  // Its answer comes before its own write-back: the count below needs that row too.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    return waveform_commands::load_cached_peaks_no_verify(db(), files[0], {4096}).has_value();
  })) << "written back again after the refresh";

  // A job for a library that is no longer open is not written.
  WaveformCacheStoreJob job{backend().core().db, backend().core().path_resolver, files[1],
                            std::filesystem::path("/not/the/open/library.db"), std::get<2>(*busted).value(), 4096};
  // The job carries the path of the library it was made for, and the store compares it with the
  // open one. The peaks of the first file are reused here, since files[1] has not been computed
  // and must have no row yet.
  store_player_waveform_job(job);
  EXPECT_FALSE(waveform_commands::load_cached_peaks_no_verify(db(), files[1], {4096}));
  // The same job with the right path is written. The store runs on this thread, so the row can be
  // checked at once without waiting.
  job.database_path = current_database_path(db());
  store_player_waveform_job(job);
  EXPECT_TRUE(waveform_commands::load_cached_peaks_no_verify(db(), files[1], {4096}));

  // Works for any result type. The receiver is taken by value and lives until the answer is in; a
  // timeout becomes an error result, so the callers' checks report it and do not read an empty
  // optional.
  auto answer = []<typename T>(Rx<Result<T>> rx_of) {
    std::optional<Result<T>> got;
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      if (auto item = rx_of.try_recv()) got = std::move(*item);
      return got.has_value();
    }));
    return got.value_or(err("no answer"));
  };
  const auto size = answer(spawn_waveform_cache_size(backend().core()));
  ASSERT_TRUE(size) << size.error();
  EXPECT_GT(size->total_bytes, 0u);
  EXPECT_GE(size->rows, 2u) << "both files' peaks are stored";
  // Pruning runs while the fresh rows are still there, and before the clearing, so that 0 means
  // they were spared and not that the table was empty.
  const auto pruned = answer(spawn_prune_waveform_cache(backend().core(), 30));
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(*pruned, 0u) << "nothing is older than 30 days";
  const auto cleared = answer(spawn_clear_all_waveform_cache(backend().core()));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_GT(*cleared, 0u);
  // The size is read again from the database, which checks the clearing by its effect and not just
  // by the count it reported.
  const auto after = answer(spawn_waveform_cache_size(backend().core()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total_bytes, 0u);
  EXPECT_EQ(after->rows, 0u);
}

TEST_F(ListPicturesBackendTest, SpectralStripAnswersWithItsGenerationAlsoForAMissingFile) {
  const auto files = testing::write_tone_folder(home_.home() / "tones", 1, 48000, [](int) -> std::uint16_t { return 2; });
  insert_file_asset(files[0]);
  auto [tx, rx] = unbounded_channel<PictureMsg<xray::XRayWaveform>>();
  spawn_player_xray(backend().core(), tx, files[0], 256, 3);
  // A file that does not exist must still produce an answer with its generation, or a caller
  // waiting for number 4 would wait for ever.
  spawn_player_xray(backend().core(), tx, (home_.home() / "gone.wav").string(), 256, 4);
  std::vector<PictureMsg<xray::XRayWaveform>> answers;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    while (auto got = rx.try_recv()) answers.push_back(std::move(*got));
    return answers.size() == 2;
  }));
  // The two jobs run independently and may answer in either order. Sorting by generation gives the
  // checks below a fixed order.
  std::sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  EXPECT_EQ(std::get<0>(answers[0]), 3u);
  EXPECT_TRUE(std::get<2>(answers[0])) << std::get<2>(answers[0]).error();
  EXPECT_EQ(std::get<0>(answers[1]), 4u);
  EXPECT_FALSE(std::get<2>(answers[1]));
}

// False means that nothing was started. The first call has a path but null pointers, the second
// has no paths either; both must return without touching the pointers.
TEST(ListWaveformPrewarm, NoPathsStartNoThread) {
  EXPECT_FALSE(spawn_list_waveform_cache_prewarm(nullptr, {"/a.wav"}, nullptr));
  EXPECT_FALSE(spawn_list_waveform_cache_prewarm(nullptr, {}, nullptr));
}

}  // namespace
}  // namespace quillmar::backend
