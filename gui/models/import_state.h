#pragma once
// The window's record of the current or last library import: the texts, counters and
// flags the import overlay draws, and the bookkeeping the shell keeps beside them (the
// selection when the import started, the search-index phase, the automatic close). The
// shell (gui/app/import_flow) is its only writer; the overlay only reads it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillmar::app {

struct ImportState {
  using Instant = std::chrono::steady_clock::time_point;

  std::string progress_text{};  // the phase line ("准备导入…" translated by the default maker)
  std::string elapsed_text = "00:00";
  std::string remaining_text{};
  std::string current_file_name{};
  // The selection when the import started, in list order.
  std::vector<std::string> selection_paths{};
  std::optional<std::string> selection_primary{};
  std::optional<std::string> selection_anchor{};
  std::unordered_set<std::string> selection_set{};
  std::optional<Instant> started_at{};
  std::optional<Instant> index_started_at{};
  std::optional<Instant> close_at{};
  std::uint64_t discovered = 0;
  std::uint64_t processed = 0;
  std::uint64_t index_estimate_secs = 0;
  std::uint64_t index_estimate_rows = 0;
  std::uint64_t operation_id = 0;
  std::uint64_t query_context_at_start = 0;
  float fraction = 0.0f;
  bool active = false;            // the overlay is shown and polled
  bool terminal_handled = false;  // the end of this run has been handled
  bool indexing = false;          // the search-index phase runs
  bool had_failures = false;
  bool run_started = false;  // a working phase of this run has been seen
  // The phase of the end that was handled ("finished", "canceled", "failed").
  std::string terminal_phase{};
  // The result line of the failure-report button, and whether it tells of a failure.
  std::optional<std::string> notice{};
  bool notice_is_error = false;
  // The import worker runs: set when an import starts, cleared by its last record. The
  // results list's importing state follows this, never `active`, so an overlay left open
  // after a cancel does not keep the list blocked.
  bool worker_running = false;
  // The user asked to stop the running import: the overlay closes itself once the run's
  // end arrives.
  bool cancel_requested = false;
};

// The default record, its phase line translated.
ImportState default_import_state();

// "MM:SS" of whole seconds, each at least two digits (187 → "03:07", minutes not wrapped).
std::string import_clock_text(std::uint64_t seconds);
// "约 MM:SS".
std::string import_remaining_text(std::uint64_t seconds);
// The scanning line: waiting for the disk after more than 4 s with nothing found.
std::string import_scanning_phase_text(std::uint64_t discovered, std::uint64_t elapsed_secs);
// The search-index phase's estimate for `rows`, from the last build's (rows, ms) when both
// are non-zero, else 40 µs a row plus 2 s; between 1 and 1800 s.
std::uint64_t import_search_index_estimated_secs(std::uint64_t rows,
                                                 std::optional<std::pair<std::uint64_t, std::uint64_t>> history);

}  // namespace quillmar::app
