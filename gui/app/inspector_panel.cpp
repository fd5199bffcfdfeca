/*
 * Keeps the metadata page in step with the list's selection, one pass per frame. Finished reads
 * are taken first, then the selected sound's fields are asked for, and the resulting rows serve
 * both the drawing and the check on edits. A read is tied to its sound by the request number and
 * pending path in app.inspector, so dropping the pending path is enough to make a late answer be
 * ignored. Clicks are only queued while the page draws and are carried out afterwards.
 */
#include "gui/app/inspector_panel.h"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "gui/app/app_state.h"
#include "gui/app/inspector_artwork.h"
#include "gui/app/inspector_supertags.h"
#include "gui/app/list_pictures.h"
#include "gui/app/results_list.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/views/inspector/supertag_rows.h"

namespace quillmar::app {
namespace {

// Returns a copy, so the path stays usable when the list's rows are replaced.
std::optional<std::string> selected_path(const QuillmarApp& app) {
  const db::AssetRowDto* row = app.list.selected_row();
  return row != nullptr ? std::optional<std::string>(row->path) : std::nullopt;
}

// What of the list row a tag or mark change moves; the rows are read again when it moved.
std::string detail_stamp(const db::AssetRowDto& row) {
  // The path comes first so that request_inspector_details can tell by prefix which sound a stamp
  // belongs to. The separator keeps the parts from running together. A missing tag and an empty
  // one give the same stamp.
  return row.path + '\x1f' + row.super_tag.value_or("") + '\x1f' + row.mark_color.value_or("");
}

// Matches by path alone, whichever field is being written.
bool write_in_flight(const QuillmarApp& app, const std::string& path) {
  const auto& writes = app.results.metadata_writes;
  return std::any_of(writes.begin(), writes.end(), [&](const MetadataEditWrite& w) { return w.path == path; });
}

// The inspector's own edit requests, held to the mend: an edit begins only over rows that
// describe the selected sound, and only on that sound.
void carry_out_inspector_edit(QuillmarApp& app, requests::ResultsRequest request, const inspector::InspectorRows& rows) {
  // Read afresh here: a tag click carried out just before may have changed the list since `rows`
  // was built.
  const std::optional<std::string> selected = selected_path(app);
  if (auto* begin = std::get_if<requests::BeginInspectorEdit>(&request)) {
    if (!inspector::rows_editable(rows, selected) || begin->asset_path != *selected) return;
  } else if (auto* commit = std::get_if<requests::CommitInlineEdit>(&request)) {
    const auto& edit = app.results.inline_edit;
    // A commit passes only for the edit that is open now: begun in the inspector, on the same
    // sound and the same field. One that arrives after its editor closed is dropped.
    if (!edit || edit->in_list || edit->asset_path != commit->asset_path || edit->field_key != commit->field_key) return;
    // `commit` points into `request`, so it must not be used after this move.
    carry_out_results_request(app, std::move(request));
    // The rows are read again once the write has landed.
    clear_inspector_details(app);
    return;
  }
  carry_out_results_request(app, std::move(request));
}

// QUILLMAR_DEBUG_INSPECTOR: the developer's presets, once the list has rows.
void apply_inspector_debug_switch(QuillmarApp& app) {
  auto& wanted = app.debug.inspector;
  if (!wanted || app.list.rows.empty()) return;
  // Taking the preset empties it, so it is applied once; the check above leaves it in place until
  // the list has rows.
  const std::string preset = *std::exchange(wanted, std::nullopt);
  const auto& rows = app.list.rows;
  const auto with_cover = std::find_if(rows.begin(), rows.end(), [](const db::AssetRowDto& row) {
    // A hash of nothing but spaces counts as no cover. If no row has one, row 0 is used.
    return row.artwork_hash && row.artwork_hash->find_first_not_of(' ') != std::string::npos;
  });
  const std::size_t index = with_cover != rows.end() ? static_cast<std::size_t>(with_cover - rows.begin()) : 0;
  const db::AssetRowDto& row = rows[index];
  app.list.selected_index = index;
  app.list.selected_paths = {row.path};
  if (preset == "edit") {
    // The file name, the first field: its editor shows the stem.
    app.results.inline_edit =
        asset_list::InlineEdit{row.path, "filename", asset_list::buffer_for_field_edit("filename", row.filename), false, true};
  } else if (preset == "popover") {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    open_artwork_context_popover(app, artwork_browser::make_popover(true, row.path, row.artwork_hash,
                                                                    inspector::artwork_folder_label(row.path),
                                                                    at.x + 60.0f, at.y + 90.0f));
  }
}

}  // namespace

std::uint64_t next_detail_request_id(std::uint64_t current) {
  // Unsigned addition wraps: 18446744073709551615 + 1 is 0, and the answer is then 1.
  const std::uint64_t next = current + 1;
  return next == 0 ? 1 : next;
}

// The request number and the stamp stay. The next read still gets a fresh number, and it
// overwrites the stamp when it starts.
void clear_inspector_details(QuillmarApp& app) {
  app.inspector.detail_fields.reset();
  app.inspector.pending_detail_path.reset();
}

void accept_inspector_details(QuillmarApp& app) {
  if (!app.backend) return;
  auto& inspector = app.inspector;
  auto& outcomes = app.backend->inspector().metadata_outcomes();
  // Empties the whole queue each frame, so outdated answers do not pile up in front of the current
  // one.
  while (auto outcome = outcomes.try_recv()) {
    // If read 7 was for one sound and the selection moved on and started read 8, the answer to 7
    // fails the number check and is skipped. After a clear nothing is pending, so whatever arrives
    // is skipped.
    if (!inspector.pending_detail_path || outcome->request_id != inspector.detail_request_seq ||
        outcome->path != *inspector.pending_detail_path) {
      continue;
    }
    inspector::DetailFields fields{std::move(outcome->path), {}};
    fields.fields.reserve(outcome->fields.size());
    for (auto& field : outcome->fields) fields.fields.emplace_back(std::move(field.key), std::move(field.value));
    inspector.detail_fields = std::move(fields);
    inspector.pending_detail_path.reset();
  }
}

void request_inspector_details(QuillmarApp& app) {
  auto& inspector = app.inspector;
  const std::optional<std::string> path = selected_path(app);
  if (!path || !app.backend) {
    clear_inspector_details(app);
    return;
  }
  // A path was found above, so selected_row() is not null here.
  const std::string stamp = detail_stamp(*app.list.selected_row());
  // A stamp left by another sound also differs, but says nothing about a change to this one.
  const bool stamp_of_this_sound = inspector.detail_read_stamp && inspector.detail_read_stamp->starts_with(*path + '\x1f');
  // A read still in flight is dropped as well as loaded rows, since it may carry the values from
  // before the change.
  if (stamp_of_this_sound && *inspector.detail_read_stamp != stamp &&
      ((inspector.detail_fields && inspector.detail_fields->path == *path) || inspector.pending_detail_path == *path)) {
    // The sound's tags or mark changed since its rows were read.
    clear_inspector_details(app);
  }
  if (inspector.detail_fields && inspector.detail_fields->path == *path) return;
  if (inspector.pending_detail_path == *path) return;
  // Nothing is left pending here, so each following frame tries again until the write is no longer
  // listed.
  if (write_in_flight(app, *path)) {
    // The list row shows the edited value meanwhile; the stored one is read after.
    clear_inspector_details(app);
    return;
  }
  // The answer is matched against this number and path; the stamp is compared on later frames.
  inspector.detail_request_seq = next_detail_request_id(inspector.detail_request_seq);
  inspector.pending_detail_path = *path;
  inspector.detail_read_stamp = stamp;
  app.backend->inspector().queue_detail_metadata(inspector.detail_request_seq, *path);
}

inspector::InspectorRows current_inspector_rows(const QuillmarApp& app) {
  return inspector::inspector_rows(app.inspector.detail_fields, app.list.selected_row());
}

views::inspector::InspectorViewState inspector_view_state(const QuillmarApp& app, const inspector::InspectorRows& rows) {
  views::inspector::InspectorViewState s;
  s.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, te_recording(app, style::Page::Main)};
  s.rows = rows.rows;
  s.selected_path = selected_path(app);
  s.rows_editable = inspector::rows_editable(rows, s.selected_path);
  s.inline_edit = app.results.inline_edit;
  if (const db::AssetRowDto* row = app.list.selected_row()) s.selected_hash = row->artwork_hash;
  // Only the drawn size is held in range: a stored 400 is drawn at 320 and stays 400 in the state.
  s.artwork_size = std::clamp(app.inspector.inspector_artwork_size, 96.0f, 320.0f);
  return s;
}

void clear_inspector_reads(QuillmarApp& app) {
  clear_inspector_details(app);
  clear_inspector_artwork(app);
}

void draw_inspector(QuillmarApp& app, requests::RequestQueue& queue) {
  apply_inspector_debug_switch(app);
  // Writes are polled before the read is requested, because request_inspector_details holds back
  // while a write of the sound is listed.
  poll_metadata_writes(app);
  accept_inspector_details(app);
  request_inspector_details(app);
  const std::uint32_t size_px = inspector::artwork_texture_size(ImGui::GetIO().DisplayFramebufferScale.y);
  accept_inspector_artwork(app);
  request_inspector_artwork(app, size_px);
  // Built after the answers are taken, so fields that arrived this frame are shown this frame.
  const inspector::InspectorRows rows = current_inspector_rows(app);
  // The page writes to a queue of its own, so its edits can be checked against `rows` before
  // anything reaches the caller's queue.
  requests::RequestQueue local;
  views::inspector::InspectorViewState state = inspector_view_state(app, rows);
  state.artwork = inspector_artwork_picture(app, size_px);
  // The palette and the tag pills under the artwork; their clicks are carried out once the
  // page has drawn.
  views::inspector::SuperTagQueue tag_requests;
  // Captures locals by reference, so the callback must not be kept beyond this call.
  state.under_artwork = [&] {
    views::inspector::show_mark_color_palette(mark_palette_view(app), tag_requests);
    views::inspector::show_selected_asset_supertags(selected_tags_view(app), tag_requests);
  };
  views::inspector::draw_inspector_panel(state, local);
  for (const auto& request : tag_requests) carry_out_supertag_request(app, request);
  for (requests::Request& request : local.take_all()) {
    if (auto* edit = std::get_if<requests::ResultsRequest>(&request)) {
      carry_out_inspector_edit(app, std::move(*edit), rows);
    } else {
      queue.push(std::move(request));
    }
  }
}

}  // namespace quillmar::app
