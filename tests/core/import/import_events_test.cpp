/*
 * Checks the events that the import code sends to the app's event sink: their names, their JSON
 * payloads and the cases in which nothing is sent. EventHarness builds an app handle whose sink is
 * the sending end of a channel; a test calls an emitter with that handle, drains the receiving end
 * and compares what arrived. Draining empties the channel, so a later drain in the same test shows
 * just what was sent in between. The scan tests pass their clock times in as arguments, so the
 * throttling is checked without sleeping.
 */
#include "core/import/import_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/channel.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::import_commands {
namespace {
using namespace std::chrono_literals;
using app_runtime::AppHandle;
using app_runtime::CoreEvent;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A handle whose events land in a receiver, optionally with an ImportControl that a run
// with `operation_id` holds.
struct EventHarness {
  // The sink and the optional control have to be given to the builder before build(). Without an
  // id no control is managed, and progress events then carry operation id 0.
  explicit EventHarness(std::optional<std::uint64_t> operation_id = std::nullopt) {
    auto [sender, events] = unbounded_channel<CoreEvent>();
    receiver = std::move(events);
    auto builder = AppHandle::builder();
    builder.event_sink(std::move(sender));
    if (operation_id) {
      control = std::make_shared<ImportControl>();
      // Kept in a member because a local lock would be destroyed at the end of this block, before
      // a test emits anything.
      lock = control->try_acquire(*operation_id);
      builder.manage(control);
    }
    app = builder.build();
  }

  // Takes what is already queued and stops at the first empty try_recv, without waiting. It
  // therefore suits emitters that have sent their event by the time they return.
  std::vector<CoreEvent> drain() {
    std::vector<CoreEvent> events;
    while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  // Members are destroyed from the bottom up: the app handle first, then the lock, then this
  // reference to the control, and the receiver last.
  Receiver<CoreEvent> receiver;
  std::shared_ptr<ImportControl> control;
  std::optional<ImportRunLock> lock;
  AppHandle app;
};

TEST(ImportEventsTest, ProgressPayloadCarriesSourceAndTheRunningOperationId) {
  EventHarness harness(7);
  ImportProgressDto finished{.phase = "finished",
                             .requested_paths = 2,
                             .discovered = 3,
                             .processed = 3,
                             .imported = 2,
                             .failed = 1,
                             .first_imported_path = "/s/a.wav",
                             .imported_paths = {"/s/a.wav", "/s/b.wav"},
                             .scan_finished = true};
  // The DTO above is filled without a source or an operation id. The source comes from this
  // argument, and the 7 from the run lock the harness holds.
  emit_import_progress(harness.app, finished, "folder-watch");

  auto events = harness.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quillmar-import-progress");
  // Parsed JSON is compared by value, so key order and blanks don't matter, but a missing or
  // additional key fails. An unset current_path is expected as an explicit null.
  EXPECT_EQ(events[0].payload, json::parse(R"({
    "phase": "finished", "requested_paths": 2, "discovered": 3, "processed": 3, "imported": 2, "failed": 1,
    "current_path": null, "first_imported_path": "/s/a.wav", "imported_paths": ["/s/a.wav", "/s/b.wav"],
    "imported_paths_truncated": false, "scan_finished": true, "source": "folder-watch", "operation_id": 7})"));
}

TEST(ImportEventsTest, ProgressWithoutControlHasOperationIdZeroAndWithoutHandleIsDropped) {
  EventHarness harness;
  const ImportProgressDto busy{.phase = "busy", .requested_paths = 4};
  emit_import_progress(harness.app, busy, "command");
  auto events = harness.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json::parse(R"({
    "phase": "busy", "requested_paths": 4, "discovered": 0, "processed": 0, "imported": 0, "failed": 0,
    "current_path": null, "first_imported_path": null, "imported_paths": [], "imported_paths_truncated": false,
    "scan_finished": false, "source": "command", "operation_id": 0})"));

  // The channel was emptied above, so an empty drain here means that this call sent nothing.
  emit_import_progress(std::nullopt, busy, "command");
  EXPECT_TRUE(harness.drain().empty());
}

TEST(ImportEventsTest, ScanProgressDueRule) {
  const Clock::time_point last{};
  struct Case {
    std::uint64_t entries;
    std::uint64_t interval;
    std::chrono::milliseconds since_last;
    bool due;
  };
  // An entry is due when it is the first, when its number is a multiple of the interval, or when
  // 150 ms have passed. With interval 20, entry 40 is due at 149 ms as a multiple, while entry 41
  // has to wait for 150 ms. Interval 0 must act like 1, as a remainder by zero is undefined.
  const Case cases[] = {
      {1, 20, 0ms, true},    {2, 20, 0ms, false},   {20, 20, 0ms, true},  {40, 20, 149ms, true},
      {41, 20, 149ms, false}, {41, 20, 150ms, true}, {7, 1, 0ms, true},    {7, 0, 0ms, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_progress_due(c.entries, c.interval, last, last + c.since_last), c.due)
        << c.entries << "/" << c.interval << " after " << c.since_last.count() << "ms";
  }
}

TEST(ImportEventsTest, ScanProgressEmitsWhenDueAndRestartsTheTimer) {
  EventHarness harness(3);
  const Clock::time_point start{};
  // Passed by reference: the emitter stores the current time here when it sends, and leaves it
  // alone otherwise.
  Clock::time_point last = start;
  emit_scan_progress_if_due(harness.app, 2, 0, 1, "/s/first", 20, last, "command", start + 10ms);
  EXPECT_EQ(last, start + 10ms);
  // Entry 2 is no multiple of 20 and comes 90 ms after the last event (100 - 10), so it is
  // dropped.
  emit_scan_progress_if_due(harness.app, 2, 5, 2, "/s/second", 20, last, "command", start + 100ms);
  EXPECT_EQ(last, start + 10ms);  // not due: the timer keeps its time
  // Exactly 150 ms after the last event (160 - 10). Had the dropped call moved the timer to 100
  // ms, only 60 ms would have passed and this call would be silent.
  emit_scan_progress_if_due(harness.app, 2, 6, 3, "/s/bad\xff", 20, last, "command", start + 160ms);
  EXPECT_EQ(last, start + 160ms);

  auto events = harness.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, json::parse(R"({
    "phase": "scanning", "requested_paths": 2, "discovered": 0, "processed": 0, "imported": 0, "failed": 0,
    "current_path": "/s/first", "first_imported_path": null, "imported_paths": [], "imported_paths_truncated": false,
    "scan_finished": false, "source": "command", "operation_id": 3})"));
  EXPECT_EQ(events[1].payload["discovered"], 6);
  // The byte 0xFF can't occur in UTF-8, and nlohmann's dump() throws on such a string by default.
  // One bad byte becomes one U+FFFD, which is three bytes long.
  EXPECT_EQ(events[1].payload["current_path"], "/s/bad\xEF\xBF\xBD");  // invalid UTF-8 replaced
}

// Counters left unset here appear as 0 in the expected payload, which spells out the whole
// summary.
ImportRunSummaryDto sample_summary() {
  ImportRunSummaryDto summary;
  summary.requested_paths = 1;
  summary.discovered = 3;
  summary.imported = 2;
  summary.failed = 1;
  summary.db_batches = 1;
  summary.total_ms = 42;
  return summary;
}

TEST(ImportEventsTest, AssetsChangedPayload) {
  EventHarness harness;
  emit_assets_changed(harness.app, 1, 2, 1, {{"/s/c.wav", "bad"}}, sample_summary(), "/r/import-errors-1.csv",
                      "command");
  auto events = harness.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quillmar-assets-changed");
  EXPECT_EQ(events[0].payload, json::parse(R"({
    "requested_paths": 1, "imported": 2, "failed": 1,
    "failed_items": [{"path": "/s/c.wav", "error": "bad"}], "failure_items_truncated": false,
    "failure_report_path": "/r/import-errors-1.csv",
    "summary": {"requested_paths": 1, "filesystem_entries_seen": 0, "discovered": 3, "processed": 0, "parsed_ok": 0,
                "parse_failed": 0, "imported": 2, "failed": 1, "db_inserted": 0, "db_updated": 0,
                "duplicate_paths": 0, "db_failed": 0, "unprocessed": 0, "skipped": 0, "scan_ms": 0, "processing_ms": 0,
                "metadata_ms": 0, "db_ms": 0, "db_batches": 1, "total_ms": 42},
    "source": "command"})"));
}

TEST(ImportEventsTest, AssetsChangedSendsAtMostOneThousandFailures) {
  std::vector<ImportFailureDto> failures(1000, ImportFailureDto{"/s/x.wav", "bad"});
  AssetsChangedDto all = build_assets_changed(1, 0, 1000, failures, {}, std::nullopt, "folder-watch");
  EXPECT_EQ(all.failed_items.size(), 1000u);
  EXPECT_FALSE(all.failure_items_truncated);

  // One failure over the limit empties the list instead of cutting it to 1000. The flag and the
  // failed count still tell the receiver how much is missing.
  failures.push_back({"/s/y.wav", "bad"});
  AssetsChangedDto over = build_assets_changed(1, 0, 1001, failures, {}, std::nullopt, "folder-watch");
  EXPECT_TRUE(over.failed_items.empty());
  EXPECT_TRUE(over.failure_items_truncated);
  EXPECT_EQ(over.failed, 1001u);
  EXPECT_EQ(json(over)["failure_report_path"], nullptr);
  EXPECT_EQ(json(over)["source"], "folder-watch");
}

TEST(ImportEventsTest, ArtworkChangedOnlyForStoredImages) {
  EventHarness harness;
  // A count of zero means no image was stored, so listeners aren't told to reload.
  emit_artwork_changed(harness.app, 0, "reload-all");
  EXPECT_TRUE(harness.drain().empty());
  emit_artwork_changed(harness.app, 5, "folder-watch");
  auto events = harness.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quillmar-artwork-changed");
  EXPECT_EQ(events[0].payload, json::parse(R"({"source": "folder-watch", "updated_count": 5})"));
}

}  // namespace
}  // namespace quillmar::import_commands
