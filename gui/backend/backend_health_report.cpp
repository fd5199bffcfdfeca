/*
 * Judges a database health report in two ways: as a yes or no for problems, and as one translated
 * line of text. Both functions walk the same list of measured counts and apply the same test to
 * each, so a count that marks the report as bad also appears in the text. Nothing here queries the
 * database or keeps state; the report passed in is the sole source.
 */
#include "gui/backend/backend_health_report.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/lifecycle/database_health.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace msg = messages;

namespace {

// A measured problem count: absent means not measured, which is no problem.
bool counts_as_problem(const std::optional<std::int64_t>& count) { return count && *count > 0; }

// Holds a reference into the report, not a copy of the count, so it must not outlive the report it
// was built from.
struct CountedProblem {
  std::string_view label;
  const std::optional<std::int64_t>& count;
};

// The measured problem counts in the order the report lists them.
std::vector<CountedProblem> counted_problems(const lifecycle::DatabaseHealthReportDto& report) {
  // A count added here reaches both the verdict and the text, and its place in the list sets its
  // place in the text.
  return {
      {msg::HEALTH_FTS_MISMATCH, report.fts_sample_misses},
      {msg::HEALTH_DIRECTORY_COUNT_MISMATCH, report.directory_mismatch_count},
      {msg::HEALTH_EMPTY_PATH_HASHES, report.empty_path_hash_count},
      {msg::HEALTH_ORPHAN_METADATA, report.orphan_metadata_value_count},
      {msg::HEALTH_ORPHAN_TAGS, report.orphan_tag_count},
      {msg::HEALTH_UNMATCHED_PROJECT_RECORDS, report.orphan_project_import_count},
  };
}

}  // namespace

bool database_health_has_issues(const lifecycle::DatabaseHealthReportDto& report) {
  // Any text other than exactly "ok" counts as a problem.
  if (report.quick_check != "ok") return true;
  if (!report.missing_tables.empty() || !report.missing_indexes.empty() || !report.missing_triggers.empty() ||
      !report.missing_views.empty()) {
    return true;
  }
  for (const auto& problem : counted_problems(report)) {
    if (counts_as_problem(problem.count)) return true;
  }
  return !report.has_query_statistics;
}

std::string format_database_health_report(const lifecycle::DatabaseHealthReportDto& report) {
  std::vector<std::string> parts;
  // Pointers avoid copying the name lists; they point into the report, which outlives this array.
  const std::pair<std::string_view, const std::vector<std::string>*> missing[] = {
      {msg::HEALTH_MISSING_TABLES, &report.missing_tables},
      {msg::HEALTH_MISSING_INDEXES, &report.missing_indexes},
      {msg::HEALTH_MISSING_TRIGGERS, &report.missing_triggers},
      {msg::HEALTH_MISSING_VIEWS, &report.missing_views},
  };
  for (const auto& [pattern, names] : missing) {
    // Only the number of names is shown: two missing tables put "2" into the pattern, and an empty
    // list adds nothing.
    if (!names->empty()) parts.push_back(i18n::tf(pattern, {std::to_string(names->size())}));
  }
  for (const auto& problem : counted_problems(report)) {
    // An absent or zero count adds no part; a count of 3 adds the translated label, a space and
    // "3".
    if (counts_as_problem(problem.count)) parts.push_back(fmt::format("{} {}", i18n::translate(problem.label), *problem.count));
  }
  if (!report.has_query_statistics) parts.push_back(i18n::translate(msg::HEALTH_MISSING_STATISTICS));

  // The summary covers the parts gathered above; the quick check's own text has a separate place
  // in the line below.
  const std::string summary = parts.empty() ? i18n::translate(msg::HEALTH_NO_PROBLEMS)
                                            : fmt::format("{}", fmt::join(parts, msg::HEALTH_PROBLEM_SEPARATOR));
  // An absent row count means the number is unavailable and gets its own wording, while a count of
  // 0 is printed as 0.
  const std::string fts_rows =
      report.fts_row_count ? fmt::format("{}", *report.fts_row_count) : i18n::translate(msg::HEALTH_FTS_UNAVAILABLE);
  return i18n::tf(msg::HEALTH_REPORT_LINE, {report.quick_check, summary, std::to_string(report.visible_asset_count),
                                            fts_rows, std::to_string(report.asset_count)});
}

}  // namespace quillmar::backend
