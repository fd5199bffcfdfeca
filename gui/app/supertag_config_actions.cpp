/*
 * Keeps two stores in step: the vocabulary in app.supertag and the "category/tag" texts that
 * sounds carry in the library. Renames and deletions edit a copy of the vocabulary, carry the
 * change into the library and move the copy into place only if that succeeded, then reload the
 * list and clear the inspector's details. Additions, reordering and tag colours change the
 * vocabulary in place, as they need no library call. The prompt functions only fill
 * app.text_prompt, and the colour panel functions hand a target with a snapshot of the vocabulary
 * to the colour manager.
 */
#include "gui/app/supertag_config_actions.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/color_manager.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "gui/app/supertag_actions.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "gui/models/toolbar_state.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme_history.h"

namespace quillmar::app {
namespace {

void mark_changed(QuillmarApp& app) { mark_ui_key_dirty(app, supertag_config::SUPERTAG_CONFIG_KEY); }

// Points into app.supertag.categories, so the result does not outlive a change or replacement of
// the vocabulary.
const supertag_config::SuperTagCategory* category_named(const QuillmarApp& app, std::string_view name) {
  for (const auto& c : app.supertag.categories) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The names are copies and stay valid after the vocabulary is replaced; an unknown category gives
// an empty list.
std::vector<std::string> tag_names_of(const QuillmarApp& app, std::string_view category) {
  std::vector<std::string> names;
  if (const auto* c = category_named(app, category)) {
    for (const auto& t : c->tags) names.push_back(t.name);
  }
  return names;
}

void show_refusal(QuillmarApp& app, const std::string& reason) {
  app.search_notice = i18n::tf("修改标签失败：{}", {reason});
}

// Each tag text removed from every sound; false at the first refusal (named on the notice line).
bool delete_from_sounds(QuillmarApp& app, const std::vector<std::string>& paths) {
  // Having no library counts as success, so the callers still change the vocabulary.
  if (!app.backend) return true;
  for (const auto& path : paths) {
    auto done = db::delete_asset_tag(*app.backend->core().db, path);
    if (!done) {
      show_refusal(app, done.error());
      return false;
    }
    // Asked for after each tag and not once at the end, so that a refusal further on, which
    // returns early, does not leave the sidebar without the deletions already made.
    app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  }
  return true;
}

// Pairs are applied in order and the first refusal ends the run; the pairs before it remain
// applied in the library.
bool rename_on_sounds(QuillmarApp& app, const std::vector<std::pair<std::string, std::string>>& renames) {
  if (!app.backend) return true;
  for (const auto& [from, to] : renames) {
    auto done = db::rename_asset_tag(*app.backend->core().db, from, to);
    if (!done) {
      show_refusal(app, done.error());
      return false;
    }
    app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  }
  return true;
}

theme::Color32 edit_colour_of(std::string_view text) {
  return toolbar::parse_hex_color(text).value_or(theme::Color32{0xA0, 0xA0, 0xA0, 255});
}

}  // namespace

void install_supertag_config(QuillmarApp& app, const std::optional<std::string>& stored) {
  auto read = stored ? supertag_config::SuperTagConfig::from_json_migrating(*stored)
                     : supertag_config::SuperTagConfigRead{.config = supertag_config::SuperTagConfig::default_config()};
  // Three cases call for a write: nothing was stored, an older form was migrated, or the stored
  // text could not be read. A configuration that read cleanly is not written back.
  const bool write_back = !stored || read.migrated || read.unreadable_stored;
  app.supertag = std::move(read.config);
  app.supertag_unreadable = std::move(read.unreadable_stored);
  // Taken from app.supertag because read.config has been moved from by now.
  app.tabs.supertag_palette = app.supertag.color_palette;
  if (write_back && app.backend) mark_changed(app);
}

void set_supertag_color(QuillmarApp& app, std::string_view path, std::string_view colour) {
  const auto [category, tag] = split_tag_path(path);
  if (app.supertag.set_tag_color(category, tag, colour)) mark_changed(app);
}

void delete_supertag_tag(QuillmarApp& app, std::string_view path) {
  const auto [category, tag] = split_tag_path(path);
  // The edit is made on a copy, so a refusal by the library needs no undoing: the copy is simply
  // dropped.
  supertag_config::SuperTagConfig next = app.supertag;
  bool removed = false;
  for (auto& c : next.categories) {
    if (c.name != category) continue;
    removed = std::erase_if(c.tags, [&](const auto& t) { return t.name == tag; }) > 0;
    break;
  }
  // A tag the vocabulary does not have ends here, before the library is asked to remove anything.
  if (!removed) return;
  const bool taken = delete_from_sounds(app, {std::string(path)});
  if (taken) {
    app.supertag = std::move(next);
    mark_changed(app);
  }
  refresh_data(app);
  clear_inspector_details(app);
}

void delete_supertag_category(QuillmarApp& app, std::string_view name) {
  const auto names = tag_names_of(app, name);
  supertag_config::SuperTagConfig next = app.supertag;
  if (std::erase_if(next.categories, [&](const auto& c) { return c.name == name; }) == 0) return;
  std::vector<std::string> paths;
  // Sounds carry the full path, so a category "Mood" with "calm" and "dark" asks for "Mood/calm"
  // and "Mood/dark". A category without tags gives an empty list, which succeeds with no library
  // call.
  for (const auto& tag : names) paths.push_back(fmt::format("{}/{}", name, tag));
  const bool taken = delete_from_sounds(app, paths);
  if (taken) {
    app.supertag = std::move(next);
    mark_changed(app);
  }
  // Also runs after a refusal, since tags earlier in the list may already be gone from the sounds.
  refresh_data(app);
  clear_inspector_details(app);
}

bool reorder_supertag_config_tag(QuillmarApp& app, std::string_view category, std::string_view tag,
                                 std::optional<std::string_view> target) {
  if (!app.supertag.reorder_tag(category, tag, target)) return false;
  // A drag of the side panel within this category keeps gliding; any other drag is stale.
  const auto& drag = app.results.super_tag_pill_drag;
  if (drag && drag->owner != category) app.results.super_tag_pill_drag.reset();
  mark_changed(app);
  return true;
}

void add_supertag(QuillmarApp& app, std::string_view category, std::string_view name) {
  const std::string text = text::trimmed(name);
  if (text.empty()) return;
  if (app.supertag.add_tag(category, text)) mark_changed(app);
}

void add_supertag_category(QuillmarApp& app, std::string_view name) {
  const std::string text = text::trimmed(name);
  if (text.empty()) return;
  // A name the vocabulary does not take returns before the reveal request, so the panel is not
  // sent to a category that was not added.
  if (!app.supertag.add_category(text)) return;
  mark_changed(app);
  // It goes last, maybe below the panel's fold: the user sees it appear.
  app.supertag_reveal_category = text;
}

void rename_supertag_category(QuillmarApp& app, std::string_view old_name, std::string_view new_name) {
  const std::string text = text::trimmed(new_name);
  if (text.empty()) return;
  const auto names = tag_names_of(app, old_name);
  supertag_config::SuperTagConfig next = app.supertag;
  // The vocabulary judges the new name first; if it declines, no sound has been touched.
  if (!next.rename_category(old_name, text)) return;
  std::vector<std::pair<std::string, std::string>> renames;
  // Every tag of the category moves with it: renaming "Mood" to "Feel" turns "Mood/calm" into
  // "Feel/calm".
  for (const auto& tag : names) renames.emplace_back(fmt::format("{}/{}", old_name, tag), fmt::format("{}/{}", text, tag));
  if (rename_on_sounds(app, renames)) {
    app.supertag = std::move(next);
    mark_changed(app);
  }
  refresh_data(app);
  clear_inspector_details(app);
}

void rename_supertag_tag(QuillmarApp& app, std::string_view path, std::string_view new_name) {
  const std::string text = text::trimmed(new_name);
  if (text.empty()) return;
  const auto [category, tag] = split_tag_path(path);
  supertag_config::SuperTagConfig next = app.supertag;
  if (!next.rename_tag(category, tag, text)) return;
  // Only the part after the category changes: "Mood/calm" renamed to "soft" becomes "Mood/soft".
  if (rename_on_sounds(app, {{std::string(path), fmt::format("{}/{}", category, text)}})) {
    app.supertag = std::move(next);
    mark_changed(app);
  }
  refresh_data(app);
  clear_inspector_details(app);
}

void prompt_add_supertag(QuillmarApp& app, std::string_view category) {
  // The category as the panel shows it: a built-in category's key is a Chinese word.
  TextPrompt prompt{TextPromptKind::AddSuperTag, 0, i18n::tf("向「{}」加标签", {i18n::translate(category)}), ""};
  // The target keeps the untranslated key, which is what the vocabulary is searched by; the
  // translated name serves the title only.
  prompt.target = std::string(category);
  app.text_prompt = std::move(prompt);
}

void prompt_new_supertag_category(QuillmarApp& app) {
  app.text_prompt = TextPrompt{TextPromptKind::NewSuperTagCategory, 0, i18n::translate("新建分类"), ""};
}

void prompt_rename_supertag_category(QuillmarApp& app, std::string_view name) {
  TextPrompt prompt{TextPromptKind::RenameSuperTagCategory, 0, i18n::translate("重命名分类"), std::string(name)};
  prompt.target = std::string(name);
  app.text_prompt = std::move(prompt);
}

void prompt_rename_supertag_tag(QuillmarApp& app, std::string_view path) {
  TextPrompt prompt{TextPromptKind::RenameSuperTagTag, 0, i18n::translate("重命名标签"), split_tag_path(path).second};
  // The full path is kept because the prompt's text holds the tag name alone, and the rename needs
  // the category too.
  prompt.target = std::string(path);
  app.text_prompt = std::move(prompt);
}

void open_supertag_color_panel(QuillmarApp& app, std::size_t index, std::optional<supertag_config::SuperTagConfig> snapshot) {
  color_manager::ColorEditTarget target;
  const auto& palette = app.supertag.color_palette;
  target.color = edit_colour_of(index < palette.size() ? std::string_view(palette[index]) : std::string_view());
  target.palette_slot = index;
  // The default snapshot is copied before the picker starts, so it holds the colours as they were
  // before this edit.
  target.supertag_snapshot = snapshot ? std::move(snapshot) : std::optional(app.supertag);
  color_manager::start_color_edit(app, std::move(target));
}

void change_palette_color_via_panel(QuillmarApp& app, std::string_view colour) {
  std::optional<std::size_t> found;
  const std::string wanted = text::ascii_lowercase(colour);
  // The search runs before a running edit is confirmed, so the colour is matched against the
  // palette as it stands at the call. With equal entries the first slot wins.
  for (std::size_t i = 0; i < app.supertag.color_palette.size(); ++i) {
    if (text::ascii_lowercase(app.supertag.color_palette[i]) == wanted) {
      found = i;
      break;
    }
  }
  if (app.color_edit.state.active) color_manager::confirm_color_edit(app);
  // The range is checked again because confirming the edit may have left a different palette.
  if (found && *found < app.supertag.color_palette.size()) open_supertag_color_panel(app, *found);
}

void change_supertag_tag_color_via_panel(QuillmarApp& app, std::string_view path) {
  // Confirmed before the colour and the snapshot are read, so both include the result of the edit
  // that just ended.
  if (app.color_edit.state.active) color_manager::confirm_color_edit(app);
  const auto [category, tag] = split_tag_path(path);
  std::string_view colour;
  if (const auto* c = category_named(app, category)) {
    for (const auto& t : c->tags) {
      if (t.name == tag) {
        colour = t.color;
        break;
      }
    }
  }
  color_manager::ColorEditTarget target;
  // The text still points into app.supertag, so it is turned into a colour before the edit starts.
  // An unknown tag leaves it empty and the picker opens on the grey.
  target.color = edit_colour_of(colour);
  target.tag_path = std::string(path);
  target.supertag_snapshot = app.supertag;
  color_manager::start_color_edit(app, std::move(target));
}

bool set_default_asset_tag_color(QuillmarApp& app, std::string_view colour) {
  const auto parsed = toolbar::parse_hex_color(colour);
  if (!parsed || !app.theme.style_registry) return false;
  style::SharedRegistry& registry = *app.theme.style_registry;
  style::ensure_theme_editor_history(app.theme.editor, registry);
  auto locked = registry.lock();
  style::StyleOverride next = locked->page_class_override(style::Page::Main, style::ComponentClass::ListTagBox);
  next.selected_tag_color = *parsed;
  if (next.tag_color) {
    for (const auto& entry : app.supertag.color_palette) {
      // Colours are compared after parsing, so the case of the hex digits does not matter, and an
      // unreadable palette entry matches nothing.
      if (toolbar::parse_hex_color(entry) == next.tag_color) {
        next.tag_color.reset();
        break;
      }
    }
  }
  style::OverrideSnapshot before = locked->snapshot();
  locked->set_page_class(style::Page::Main, style::ComponentClass::ListTagBox, next);
  // Comparing whole snapshots catches a change that had no effect, so neither an undo step nor a
  // new change time is recorded for it.
  if (locked->snapshot() == before) return false;
  app.theme.editor.record_history(std::move(before));
  app.theme.theme_overrides_changed_at = std::chrono::steady_clock::now();
  return true;
}

}  // namespace quillmar::app
