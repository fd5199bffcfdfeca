#pragma once
// The merge of ticked projects into one: kept apart from the sidebar's rows so the
// confirmation that asks before it can carry it without the tree's headers.
#include <string>
#include <vector>

namespace quillmar::sidebar_tree {

struct MergePlan {
  std::string target_id{};
  std::string target_name{};
  std::vector<std::string> source_ids{};
  bool operator==(const MergePlan&) const = default;
};

}  // namespace quillmar::sidebar_tree
