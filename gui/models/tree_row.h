#pragma once
// One visible row of a sidebar tree (directories, groups, UCS, favourites, projects) as
// the shared row widget draws it; the directory keyboard navigation reads these rows.
#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::sidebar_tree {

enum class TreeRowMarker { NoMarker, Arrow, Plus };

struct TreeNode {
  std::optional<std::uint64_t> count{};
  std::string key{};  // the directory path of a directory row, the node path of a group or folder row
  std::string label{};
  std::string suffix{};
  std::optional<std::string> tooltip{};
  unsigned depth = 0;
  bool is_item = false;
  bool has_children = false;
  TreeRowMarker marker = TreeRowMarker::NoMarker;
  std::optional<bool> check_state{};
};

}  // namespace quillmar::sidebar_tree
