#pragma once
// The five pages of the sidebar, each drawn into the content rectangle of the page area
// (sidebar_tree_pages.cpp: the four tree pages; sidebar_projects_page.cpp: projects).
#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "gui/models/requests.h"
#include "gui/models/sidebar_pages.h"
#include "gui/views/sidebar/sidebar_view.h"

namespace quillmar::views::sidebar {

void draw_directory_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                         requests::RequestQueue& queue);
void draw_group_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                     requests::RequestQueue& queue);
void draw_ucs_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                   requests::RequestQueue& queue);
void draw_favorite_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                        requests::RequestQueue& queue);
void draw_projects_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                        requests::RequestQueue& queue);

// The empty state of a page: a badge, a title and a body (the badge text is never
// translated; the others are).
void sidebar_empty_state(const SidebarInput& input, const ImRect& content, const char* badge, const char* title,
                         const char* body);

// The colour the pages' rows are drawn on: the sidebar's own fill (the middle of its
// gradient when it has one).
theme::Color32 row_surface(const SidebarInput& input);

// Every page pushes its requests through here.
inline void push(requests::RequestQueue& queue, requests::SidebarRequest request) { queue.push(std::move(request)); }

}  // namespace quillmar::views::sidebar
