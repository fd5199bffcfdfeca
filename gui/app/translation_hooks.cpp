/*
 * Runs translation and voice diagnostics and writes their results as single log lines. The test
 * batch spans several calls: the start stores a receiver in a slot shared by the whole process,
 * and later polls take the answer from it under the same mutex. A receiver is dropped as soon as
 * it has answered or its sender is gone, so one batch is logged at most once. The lists in these
 * lines go through one JSON formatter.
 */
#include "gui/app/translation_hooks.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/translation_driver.h"

namespace quillmar::app {

namespace {

constexpr std::string_view kTestText = "heavy metal door slam with reverb";

using TestAnswer = Result<std::vector<backend::TranslateResultItem>>;

// The test batch's receiver, for the whole process.
struct TestSlot {
  std::mutex mutex;
  std::optional<backend::Rx<TestAnswer>> rx;
};
TestSlot& test_slot() {
  static TestSlot slot;
  return slot;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  // Starting from an explicit array makes an empty list print as [], where a default JSON value
  // would print null.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& text : texts) list.push_back(text);
  // The output stays on one line and keeps non-ASCII text readable; invalid UTF-8 is replaced
  // instead of making dump throw.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string translate_test_result_line(const TestAnswer& result) {
  std::vector<std::string> texts;
  if (!result) {
    texts.push_back("ERR " + result.error());
  } else {
    // Failures are kept per item: one good item "门" and one failed with "busy" give ["门","ERR
    // busy"].
    for (const auto& item : *result) texts.push_back(item.ok ? item.text : "ERR " + item.error.value_or(""));
  }
  return quoted_list(texts);
}

void translate_first_described_row(QuillmarApp& app) {
  const auto& rows = app.list.rows;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A description made only of white space counts as none, so the search goes on.
    if (rows[i].description && !text::trim_unicode_white_space(*rows[i].description).empty()) {
      chosen = i;
      break;
    }
  }
  app.list.selected_index = chosen;
  translate_selected(app, false);
}

void start_translate_test(QuillmarApp& app) {
  // The batch is spawned before the lock is taken, so the mutex is held only while the receiver is
  // moved in.
  auto receivers = app.backend->translation().spawn_translate_batch({{"test-1", std::string(kTestText)}},
                                                                   "description", "en", "zh");
  {
    std::lock_guard lock(test_slot().mutex);
    test_slot().rx = std::move(receivers.result);
  }
  diagnostic_log_commands::write_stderr("[Quillmar][gui] [translate-test] started");
}

void poll_translate_test(FrameContext& frame) {
  auto& slot = test_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.rx) {
    // An empty channel matches neither branch below and leaves the receiver for the next poll.
    auto got = slot.rx->try_recv();
    if (got) {
      slot.rx.reset();
      diagnostic_log_commands::write_stderr(
          fmt::format("[Quillmar][gui] [translate-test] result: {}", translate_test_result_line(*got)));
    } else if (got.error() == RecvError::Disconnected) {
      slot.rx.reset();
    }
  }
  frame.repaint.request_repaint_after(std::chrono::milliseconds(200));
}

void log_translation_readiness(QuillmarApp& app) {
  const auto readiness = app.backend->translation().ai_translate_ready();
  diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][gui] [ai-status] translate ready={} missing={}",
                                                    readiness.ready ? "true" : "false",
                                                    quoted_list(readiness.missing)));
}

void log_voice_readiness(QuillmarApp& app, std::string_view model_id) {
  const auto readiness = app.backend->ai_voice().ai_voice_ready(model_id);
  diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][gui] [ai-status] {} ready={} missing={}", model_id,
                                                    readiness.ready ? "true" : "false",
                                                    quoted_list(readiness.missing)));
}

}  // namespace quillmar::app
