#pragma once
// The editing-application projects the user has transferred sounds into, and per project
// each transferred file: the library file and its copy inside the project. Every write
// changes what the in-memory asset index derives from projects, so a successful write
// marks that index stale and asks for a rebuild.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One transfer as listed.
struct ProjectFileRecordDto {
  std::string source;    // the library file
  std::string imported;  // the copy in the project
  std::string time;
  // Asset ids of the rows the transfer was linked to; absent when not linked or the
  // asset row is gone.
  std::optional<std::string> source_asset_id;
  std::optional<std::string> imported_asset_id;

  bool operator==(const ProjectFileRecordDto&) const = default;
};

struct ProjectRecordDto {
  std::string id;  // the project's folder path
  std::string name;
  std::string project_dir;
  std::string session_path;
  std::string audio_dir;
  std::vector<ProjectFileRecordDto> files;  // newest first

  bool operator==(const ProjectRecordDto&) const = default;
};

// One transfer to record; blank texts are allowed.
struct ProjectImportEntry {
  std::string source;
  std::string imported;
  std::string session_path;
  std::string name;
  std::string project_dir;
  std::string audio_dir;
  std::optional<std::string> time;  // absent or blank: now
};

// Every project with its transfers, the most recently changed project first (projects
// changed in the same second by name, ASCII case ignored).
Result<std::vector<ProjectRecordDto>> list_projects(const AppDb& db);
// "project name cannot be empty" for a blank name, "project not found" for an unknown id.
Result<void> rename_project(const AppDb& db, std::string_view project_id, std::string_view name);
// Removes the project and its transfers; "project not found" for an unknown id.
Result<void> delete_project(const AppDb& db, std::string_view project_id);
// Creates or refreshes the project (id: `project_dir`, else the folder above `audio_dir`)
// and the transfer. With neither folder given there is no project to file it under and
// nothing is written.
Result<void> record_project_import(const AppDb& db, const ProjectImportEntry& entry);
// "project import not found" when no such transfer is recorded.
Result<void> delete_project_import(const AppDb& db, std::string_view project_id, std::string_view source,
                                   std::string_view imported);

}  // namespace quillmar::db
