#pragma once
// One batch translation of library texts through the pack's translate worker: the run from
// the settings to the results, the forwarder that turns the worker's events file into
// progress events and history updates while the worker runs, and the optional write of
// the results into the library.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/translate/translation_history.h"

namespace quillmar::translate_commands {

struct TranslateItem {
  std::string id;
  std::string text;
  std::string field;
  std::optional<std::string> path;
};

struct TranslateAssetBatchRequest {
  std::vector<TranslateItem> items;
  std::string src;
  std::string tgt;
  std::optional<std::string> glossary_path;
  std::optional<std::string> source_field;
  bool write_to_database = false;
};

// (request id, events file), sent once before the worker starts.
using TranslateProgressSender = Sender<std::pair<std::string, std::filesystem::path>>;

// "quillmar-translate-" and the milliseconds since 1970.
std::string next_translate_request_id();

Result<std::vector<TranslateResult>> translate_asset_batch_local(const app_runtime::AppHandle& app,
                                                                 const TranslateAssetBatchRequest& request,
                                                                 const TranslateProgressSender* progress = nullptr);

// The worker's result file: its `items`, each with id, field, text, ok and provider.
Result<std::vector<TranslateResult>> parse_worker_result_file(std::string_view text);

struct TranslationEventForwarder {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};
TranslationEventForwarder start_translation_event_forwarder(const app_runtime::AppHandle& app, std::string request_id,
                                                            std::filesystem::path events,
                                                            std::filesystem::path history);
// One pass from `offset`: the run's lines update the history (read and written once for
// the pass), then each becomes a progress event; the new offset.
std::uint64_t forward_translation_events(const app_runtime::AppHandle& app, std::string_view request_id,
                                         const std::filesystem::path& events, const std::filesystem::path& history,
                                         std::uint64_t offset);

Result<void> write_translation_results(const app_runtime::AppHandle& app, const std::vector<TranslateItem>& items,
                                       const std::vector<TranslateResult>& results);

}  // namespace quillmar::translate_commands
