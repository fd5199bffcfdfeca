#pragma once
// What the results panel and its tab strip ask of the application: one closed type,
// carried out on the application state after the views drew (gui/app/results_requests),
// in the order pushed. It travels in the frame's request queue as one kind of
// `requests::Request`.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "gui/models/results_list.h"

namespace quillmar::requests {

// ---- Tabs ----
struct ActivateLibraryTab {
  std::size_t index = 0;
};
struct AddLibraryTab {};
// The strip's drag as this frame left it (none: ended).
struct SetTabDrag {
  std::optional<asset_list::ReorderDrag> drag{};
};
// A moved drag dropped: its `settle_x` is the slot it lands in when the order changes.
struct DropLibraryTab {
  asset_list::ReorderDrag drag{};
};

// ---- Header ----
// A header click; the sort waits for the double-click interval.
struct RequestHeaderSort {
  std::string sort_key{};
  double interval_seconds = 0.0;
};
struct CancelHeaderSort {};
// A primary click on a header cell gives that cell the keyboard; one anywhere else (none)
// gives the keyboard back to the window.
struct FocusHeaderCell {
  std::optional<std::string> key{};
};
struct ResizeColumn {
  std::string key{};
  float width = 0.0f;
};
// A double click: `fit` is the content's width (a second double click undoes the fit).
struct AutofitColumn {
  std::string key{};
  float fit = 0.0f;
};
// The columns' widths or order changed ("asset-column-view").
struct PersistColumns {};
struct SetColumnDrag {
  std::optional<asset_list::ReorderDrag> drag{};
};
struct DropColumn {
  asset_list::ReorderDrag drag{};
};

// ---- Menus ----
// The menus open at (x, y) on a tab, the header, a row or a super-tag pill.
struct OpenTabMenu {
  std::size_t index = 0;
  float x = 0.0f, y = 0.0f;
};
struct OpenHeaderMenu {
  float x = 0.0f, y = 0.0f;
};
struct OpenFileMenu {
  std::size_t row = 0;
  float x = 0.0f, y = 0.0f;
};
struct OpenSuperTagMenu {
  std::string asset_path{};
  std::string tag{};
  float x = 0.0f, y = 0.0f;
};

// ---- Scrolling and paging ----
struct SetListScroll {
  float x = 0.0f;
  float y = 0.0f;
  asset_list::ScrollSample sample{};
  bool scroll_input = false;         // the waveform cache holds its decodes back
  bool consumed_scroll_request = false;
};
struct LoadMoreRows {};

// ---- Rows and tiles ----
struct RowClick {
  std::size_t row = 0;
  bool command = false;
  bool shift = false;
  std::optional<double> seek_seconds{};
};
struct RowDoubleClick {
  std::size_t row = 0;
};
struct DragOutRow {
  std::size_t row = 0;
};
struct ToggleAssetMark {
  std::string path{};
};
struct SetHoveredEditCell {
  std::optional<asset_list::ListMetadataEditTarget> cell{};
};
struct SetGridHover {
  asset_list::GridHoverPlaybackState state{};
};
// Hover playback: the tile from its start, or the hover's playback paused.
struct HoverPlayStart {
  std::size_t row = 0;
};
struct HoverPlayStop {};

// ---- Pills ----
struct SetPillDrag {
  std::optional<asset_list::SuperTagPillDrag> drag{};
};
struct DropPill {
  asset_list::PendingSuperTagPillReorder drop{};
};

// ---- Inline edit ----
struct SetInlineEditBuffer {
  std::string text{};
};
struct InlineEditFocused {};
struct CommitInlineEdit {
  std::string asset_path{};
  std::string field_key{};
  std::string text{};
};
struct CancelInlineEdit {};
// The inspector's double click on an editable field row.
struct BeginInspectorEdit {
  std::string asset_path{};
  std::string field_key{};
  std::string value{};
};

// ---- The empty list ----
// "导入文件夹…": the folder dialog for the folders to import.
struct ChooseImportFolders {};

using ResultsRequest =
    std::variant<ActivateLibraryTab, AddLibraryTab, SetTabDrag, DropLibraryTab, RequestHeaderSort, CancelHeaderSort, FocusHeaderCell,
                 ResizeColumn, AutofitColumn, PersistColumns, SetColumnDrag, DropColumn, OpenTabMenu, OpenHeaderMenu,
                 OpenFileMenu, OpenSuperTagMenu, SetListScroll, LoadMoreRows, RowClick, RowDoubleClick, DragOutRow,
                 ToggleAssetMark, SetHoveredEditCell, SetGridHover, HoverPlayStart, HoverPlayStop, SetPillDrag, DropPill,
                 SetInlineEditBuffer, InlineEditFocused, CommitInlineEdit, CancelInlineEdit, BeginInspectorEdit,
                 ChooseImportFolders>;

}  // namespace quillmar::requests
