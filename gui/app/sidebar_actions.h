#pragma once
// The sidebar's side of the shell: each frame the folder tree is rebuilt when its source
// changed (with the user's sibling order), the view is drawn from the state, and what it
// asked for is carried out on the state: the page switch, the scopes of folders, groups,
// categories, favourites and projects, the stored collapse sets, the arrow keys on the
// folder tree, the projects' merge, and the confirmations before deleting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/models/requests.h"

namespace quillmar::app {

// Rebuilds what must be rebuilt, then draws the sidebar into the current window.
void draw_sidebar(QuillmarApp& app, requests::RequestQueue& queue);
// The folder tree from the current source (a search's folders while a text search has
// reported them, else the library's), ordered; logs "sidebar.dir_tree.rebuilt".
void rebuild_directory_tree(QuillmarApp& app);
void carry_out_sidebar_request(QuillmarApp& app, requests::SidebarRequest request);

// Reloads the folders, tags, projects and categories from the open library on this thread
// (list_pages.h has the background form).
void refresh_sidebar_data_now(QuillmarApp& app);
// Open the window's confirmation before deleting (nothing when nothing is left to delete).
void confirm_delete_assets(QuillmarApp& app, const std::vector<std::string>& paths, bool move_to_trash);
void confirm_delete_asset_directory(QuillmarApp& app, std::string_view path);
void confirm_delete_project(QuillmarApp& app, std::string_view project_id);
// What the confirmations of deleting a project and merging the ticked ones carry out.
void delete_project_now(QuillmarApp& app, std::string_view project_id);
void merge_ticked_projects(QuillmarApp& app, const sidebar_tree::MergePlan& plan);

// Moves the folder that scopes the list one place among its siblings (-1 up, +1 down).
void move_active_directory(QuillmarApp& app, int delta);
void move_directory_up(QuillmarApp& app, std::string_view path);
void move_directory_down(QuillmarApp& app, std::string_view path);

// The merge of the ticked projects, after the question.
void merge_ticked_projects(QuillmarApp& app, const sidebar_tree::MergePlan& plan);

}  // namespace quillmar::app
