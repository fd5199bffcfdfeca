#pragma once
// The clips Pro Tools made of one imported file, and the readers of the import and
// clip-list answers that find them. Pro Tools names members in snake_case or camelCase,
// so every reader takes both; the readers never fail and ignore members of another type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::ptsl_client {

struct ImportedClipSet {
  std::vector<std::string> clip_ids{};  // without duplicates, in order of first appearance
  std::vector<std::string> file_ids{};  // without duplicates
  std::optional<std::string> destination_path{};
  bool operator==(const ImportedClipSet&) const = default;
};

// The clips of a clip-list answer that belong to the file. With file ids, a clip belongs
// when its source file id is one of them. Without, by name: its root name (else full
// name, else name) equals `name` (trimmed), or is `name` followed by a separator ("-",
// "_", "." or a space) and a numbering or channel suffix ("01", "L", "Rs", "2-1", …).
std::vector<std::string> find_clip_ids_by_name(const nlohmann::json& body, std::string_view name,
                                               const std::vector<std::string>& file_ids);
// Whether a clip's name is the file stem or the stem with such a suffix.
bool clip_name_matches_stem(std::string_view clip_name, std::string_view stem);

// Clip ids of an import answer: those under each file's destinations, the file's own,
// then "clip_id_list", "clip_ids" and the "clips" entries, each once.
std::vector<std::string> import_clip_ids(const nlohmann::json& body);
std::vector<std::string> import_file_ids(const nlohmann::json& body);
std::optional<std::string> import_destination_path(const nlohmann::json& body);
// "{path}: {message}" for each entry of the answer's failure list.
std::vector<std::string> import_failure_messages(const nlohmann::json& body);

// The request bodies of commands 123, 2 and 125.
nlohmann::json import_to_clip_list_body(std::string_view path_text, std::string_view operation);
nlohmann::json legacy_import_body(std::string_view path_text);
nlohmann::json clip_list_body();

}  // namespace quillmar::ptsl_client
