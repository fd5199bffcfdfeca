#pragma once
// The health report of the open library as the settings window shows it: one line of text
// and whether the database has problems (which marks the action failed).
#include <string>

namespace quillmar::lifecycle {
struct DatabaseHealthReportDto;
}  // namespace quillmar::lifecycle

namespace quillmar::backend {

// True when the quick check is not exactly "ok", a schema object is missing, a measured
// problem count is above 0, or the planner's statistics are missing.
bool database_health_has_issues(const lifecycle::DatabaseHealthReportDto& report);

// "数据库健康检查：quick_check=…；{problems or 无异常}；可见素材 …；FTS …；总素材 …。", in
// the interface language.
std::string format_database_health_report(const lifecycle::DatabaseHealthReportDto& report);

}  // namespace quillmar::backend
