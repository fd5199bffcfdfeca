// The artwork requests: the artwork browser's list, extraction from the files, the count
// of sounds without artwork, the image chooser and the two setters.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/import/artwork_jobs.h"
#include "core/import/artwork_store.h"
#include "core/query/asset_query_files.h"
#include "gui/backend/artwork_crop_jobs.h"
#include "gui/backend/artwork_service.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "platform/folder_chooser.h"

namespace quillmar::backend {

namespace {

using ArtworkCount = Result<std::uint64_t>;
using ArtworkJob = ArtworkCount (*)(const app_runtime::AppHandle&);

// A job over the whole library; the window repaints also when it has stopped listening,
// so whatever the job changed is drawn.
Rx<ArtworkCount> spawn_artwork_job(const app_runtime::AppHandle& app, Repaint repaint, ArtworkJob job) {
  // The worker gets its own copy of the app handle and a plain function pointer, so it depends on
  // nothing that lives in the calling frame.
  return spawn_request<ArtworkCount>(std::move(repaint), RepaintAfter::Now, [app, job] { return job(app); });
}

// The paths trimmed, blanks and repeats dropped, in first-seen order.
std::vector<std::string> normalised_paths(const std::vector<std::string>& paths) {
  // {" a.wav ", "", "a.wav", "b.wav"} becomes {"a.wav", "b.wav"}: the first entry is trimmed, the
  // blank is skipped and the third now equals the first.
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    std::string clean(text::trim_unicode_white_space(path));
    if (clean.empty()) continue;
    // Compared after trimming and byte for byte, so "A.wav" and "a.wav" both stay. Each path is
    // checked against all kept so far, which grows quadratically with a large selection.
    bool seen = false;
    for (const auto& earlier : kept) seen = seen || earlier == clean;
    if (!seen) kept.push_back(std::move(clean));
  }
  return kept;
}

// One shared artwork row for the paths; the first path's data URL.
Result<std::optional<std::string>> store_shared_artwork(db::AppDb& library, const std::vector<std::string>& asset_paths,
                                                        std::span<const unsigned char> image) {
  // The selection is checked before the image, so when both are empty the message is about the
  // selection. Both checks come before the library is touched.
  std::vector<std::string> paths = normalised_paths(asset_paths);
  if (paths.empty()) return err(i18n::translate(messages::ARTWORK_NO_ASSET_SELECTED));
  if (image.empty()) return err(i18n::translate(messages::ARTWORK_IMAGE_EMPTY));
  // The first link that failed gives the answer for the whole request; nothing here takes back the
  // links that succeeded before it.
  for (auto& linked : db::upsert_shared_artwork(library, image, paths)) {
    if (!linked) return err(std::move(linked.error()));
  }
  // front() needs a non-empty list, which the check above guarantees. The lookup uses the trimmed
  // path, the same text that was just linked.
  return db::asset_artwork_data_url(library, paths.front());
}

}  // namespace

ArtworkService::ArtworkService(CoreHandles core) : core_(std::move(core)) {}

Rx<Result<std::vector<db::UniqueArtworkDto>>> ArtworkService::spawn_unique_artworks(std::string text,
                                                                             db::AssetFilterDto filter,
                                                                             db::AdvancedAssetFilterDto advanced,
                                                                             db::AssetQueryScopeDto scope) {
  using Answer = Result<std::vector<db::UniqueArtworkDto>>;
  // Built from answer_once and spawn_detached, unlike the jobs of spawn_artwork_job, because the
  // repaint here depends on whether the send reached a receiver.
  auto [tx, rx] = answer_once<Answer>();
  // The worker owns the query's texts and filters and a copy of the database handle; it does not
  // capture `this`. The lambda is mutable so that `scope` can be moved into the query.
  spawn_detached([tx = std::move(tx), library = core_.db, repaint = core_.repaint, text = std::move(text), filter = std::move(filter),
                  advanced = std::move(advanced), scope = std::move(scope)]() mutable {
    // Of `filter`, only the library, category and subcategory go into the query; finer conditions
    // travel in `advanced`.
    Answer listed = db::list_unique_artworks_for_query(*library, text, filter.library, filter.category,
                                                       filter.subcategory, advanced, std::move(scope));
    // A list nobody waits for any more needs no frame.
    if (tx.send(std::move(listed))) request_repaint(repaint, RepaintAfter::Now);
  });
  // A structured binding is not moved implicitly on return, so without std::move this would ask
  // for a copy of the receiver.
  return std::move(rx);
}

Rx<Result<std::uint64_t>> ArtworkService::spawn_extract_all_artwork() {
  return spawn_artwork_job(core_.app, core_.repaint, import_commands::extract_all_artwork);
}

Rx<Result<std::uint64_t>> ArtworkService::spawn_extract_missing_artwork() {
  return spawn_artwork_job(core_.app, core_.repaint, import_commands::extract_missing_artwork);
}

// Counting shares the helper of the two extractions, so it too ends in a repaint whether or not
// the window still listens.
Rx<Result<std::uint64_t>> ArtworkService::spawn_count_missing_artwork() {
  return spawn_artwork_job(core_.app, core_.repaint, import_commands::count_missing_artwork);
}

Rx<Result<bool>> ArtworkService::spawn_imported_artwork_check(std::vector<std::string> paths) {
  return spawn_request<Result<bool>>(core_.repaint, RepaintAfter::Now, [app = core_.app, paths = std::move(paths)] {
    return import_commands::imported_files_carry_artwork(app, paths);
  });
}

// No frame is requested when the answer arrives, so the caller has to notice it by polling the
// receiver.
Rx<std::optional<std::string>> ArtworkService::spawn_choose_image() {
  return spawn_request<std::optional<std::string>>(nullptr, RepaintAfter::None, []() -> std::optional<std::string> {
    // The question is asked on the worker, which keeps the GUI thread free while the user decides.
    auto chosen = platform::ask_file_chooser(messages::CHOOSE_IMAGE_PROMPT, messages::IMAGE_FILTER_NAME,
                                             {"png", "jpg", "jpeg", "webp", "gif"});
    // No chooser, or none answering, is the same as nothing chosen.
    if (!chosen || !chosen->has_value()) return std::nullopt;
    // An answer of white space alone counts as nothing chosen. `path` is built within this one
    // expression, so nothing refers to the temporary from to_valid once it is gone.
    std::string path(text::trim_unicode_white_space(utf8::to_valid(**chosen)));
    if (path.empty()) return std::nullopt;
    return path;
  });
}

// Works on the calling thread. A failure and a success without a data URL look the same to the
// caller, as both are nullopt; the variant that takes bytes returns the reason instead.
std::optional<std::string> ArtworkService::set_artwork_from_path_for_assets(const std::vector<std::string>& asset_paths,
                                                                     std::string_view image_path) {
  auto stored = metadata_commands::set_asset_artwork_from_path_for_assets(
      *core_.db, asset_paths, std::filesystem::path(std::string(image_path)));
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

Result<std::optional<std::string>> ArtworkService::set_artwork_from_bytes_for_assets(
    const std::vector<std::string>& asset_paths, std::span<const unsigned char> image) {
  return store_shared_artwork(*core_.db, asset_paths, image);
}

Rx<Result<std::optional<std::string>>> ArtworkService::spawn_store_cropped_artwork(
    std::vector<std::string> asset_paths, std::string image_path, float x, float y, float zoom) {
  using Answer = Result<std::optional<std::string>>;
  // Each step needs the one before: the source is read, then checked for a refusal, and only an
  // accepted source is cropped. The first failure ends the request with its own message, before
  // the library is touched.
  return spawn_request<Answer>(
      core_.repaint, RepaintAfter::Now,
      [library = core_.db, asset_paths = std::move(asset_paths), image_path = std::move(image_path), x, y,
       zoom]() -> Answer {
        auto bytes = read_crop_source(image_path);
        if (!bytes) return err(std::move(bytes.error()));
        if (auto refusal = crop_source_refusal(*bytes)) return err(std::move(*refusal));
        const auto png = square_cover_png(*bytes, x, y, zoom);
        if (!png) return err(i18n::translate("图片裁切失败。"));
        // store_shared_artwork takes the library by reference, so a null handle has to become an
        // error before it is dereferenced.
        if (!library) return err(i18n::translate("数据库尚未就绪。"));
        // The cropped PNG is one image for the whole selection, and the answer is the data URL of
        // the first path left after trimming.
        return store_shared_artwork(*library, asset_paths, *png);
      });
}

}  // namespace quillmar::backend
