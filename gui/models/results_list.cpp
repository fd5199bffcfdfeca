#include "gui/models/results_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/annotations/asset_fields.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/query/asset_rows.h"
#include "gui/i18n/i18n.h"
#include "gui/models/asset_cells.h"

namespace quillmar::asset_list {

// ---- Drag reordering ----

std::vector<std::size_t> reorder_display_order(std::span<const std::string> keys, std::optional<std::string_view> dragged,
                                               std::optional<std::string_view> target) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!dragged) return order;
  const auto found = std::find(keys.begin(), keys.end(), *dragged);
  if (found == keys.end()) return order;
  const std::size_t j = static_cast<std::size_t>(found - keys.begin());
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(j));
  std::size_t at = order.size();
  if (target) {
    for (std::size_t p = 0; p < order.size(); ++p) {
      if (keys[order[p]] == *target) {
        at = p;
        break;
      }
    }
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), j);
  return order;
}

bool settle_step(ReorderDrag& drag, float frame_seconds) {
  const float t = std::clamp(frame_seconds, 0.0f, SETTLE_MAX_STEP_SECONDS);
  drag.current_x += (1.0f - std::exp(-SETTLE_RATE * t)) * (drag.settle_x - drag.current_x);
  return std::fabs(drag.current_x - drag.settle_x) < SETTLE_DONE_DISTANCE;
}

bool follow_reorder_drag(ReorderDrag& drag, std::optional<float> pointer_x, float min_x, float frame_seconds) {
  if (drag.settling) return settle_step(drag, frame_seconds);
  if (pointer_x) {
    drag.pointer_x = *pointer_x;
    drag.current_x = std::max(drag.pointer_x - drag.grab_offset, min_x);
  }
  return false;
}

std::optional<std::string> drag_target(std::span<const DragSlot> slots, std::string_view dragged, float dragged_centre) {
  for (const DragSlot& slot : slots) {
    if (slot.excluded || slot.key == dragged) continue;
    if (slot.left + slot.width * 0.5f > dragged_centre) return std::string(slot.key);
  }
  return std::nullopt;
}

// ---- Paging, scrolling and prefetch ----

bool wants_next_page(bool has_more, bool in_flight, float remaining, float viewport_height, float rows_ahead_points,
                     bool text_search) {
  if (!has_more || in_flight) return false;
  const float a = text_search ? viewport_height : viewport_height * 0.5f;
  return remaining <= std::max(a, rows_ahead_points);
}

float list_rows_ahead_points(float pitch, bool text_search) { return (text_search ? 24.0f : 12.0f) * pitch; }
float grid_rows_ahead_points(bool text_search) { return text_search ? 3360.0f : 1680.0f; }

IndexRange visible_range(float viewport_top, float viewport_bottom, float pitch, std::size_t count) {
  if (count == 0 || !(pitch > 0.0f)) return {};
  const double first_d = std::floor(std::max(viewport_top, 0.0f) / pitch);
  const double last_d = std::ceil(std::max(viewport_bottom, 0.0f) / pitch) + 1.0;
  std::size_t first = static_cast<std::size_t>(std::min(first_d, static_cast<double>(count)));
  std::size_t last = static_cast<std::size_t>(std::min(std::max(last_d, first_d), 1e15));
  if (last > count) {
    const std::size_t span = last - first;
    last = count;
    first = count > span ? count - span : 0;
  }
  return {first, last};
}

float centred_offset(std::size_t index, float pitch, float viewport_height, float max_offset) {
  const float y = static_cast<float>(index) * pitch - (viewport_height - pitch) * 0.5f;
  return std::clamp(y, 0.0f, std::max(max_offset, 0.0f));
}

PrefetchPlan plan_prefetch(const std::optional<ScrollSample>& previous, double now_seconds, float offset, float pitch,
                           float viewport_height, std::size_t count) {
  PrefetchPlan plan;
  if (previous) {
    const double dt = std::max(now_seconds - previous->time_seconds, 0.001);
    plan.velocity = static_cast<float>((offset - previous->offset) / dt);
  }
  const float v = plan.velocity;
  if (count == 0 || !(pitch > SCROLL_EPSILON)) return plan;
  const float threshold = 2.5f * pitch;
  if (std::fabs(v) < threshold) return plan;
  if (previous && std::fabs(previous->velocity) >= threshold) {
    const float before = previous->velocity;
    if ((v > 0.0f) != (before > 0.0f)) return plan;
    if (std::fabs((v - before) / before) > 0.5f) return plan;
  }
  const float p = std::max(0.0f, offset + 0.2f * v);
  const double first = std::max(std::floor(p / pitch) - 5.0, 0.0);
  const double last = std::min(std::ceil((p + viewport_height) / pitch) + 5.0, static_cast<double>(count));
  if (last > first) plan.range = IndexRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
  return plan;
}

// ---- Grid ----

GridGeometry grid_geometry(float usable_width) {
  const float w = std::max(usable_width, 1.0f);
  const float inner = w - 16.0f;
  const double n = std::max(std::floor(static_cast<double>(std::max(inner, 184.0f) + 8.0f) / 192.0), 1.0);
  GridGeometry g;
  g.columns = static_cast<std::size_t>(n);
  g.tile_width = std::max((inner - 8.0f * static_cast<float>(n - 1.0)) / static_cast<float>(n), 1.0f);
  return g;
}

HoverPlayback update_hover_playback(GridHoverPlaybackState& state, const std::optional<std::string>& hovered,
                                    bool suppress, double now_seconds) {
  if (!hovered) {
    const bool stop = state.triggered && !state.hovered_path.empty();
    state = {};
    return stop ? HoverPlayback::stop : HoverPlayback::nothing;
  }
  if (*hovered != state.hovered_path) {
    state.hovered_path = *hovered;
    state.hover_start = now_seconds;
    state.triggered = suppress;
  } else {
    state.triggered = state.triggered || suppress;
  }
  if (state.triggered) return HoverPlayback::nothing;
  if (now_seconds >= state.hover_start + HOVER_PLAY_DELAY_SECONDS) {
    state.triggered = true;
    return HoverPlayback::start;
  }
  return HoverPlayback::nothing;
}

std::uint32_t path_colour_hash(std::string_view path) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint32_t unit) {
    h ^= unit;
    h *= 16777619u;
  };
  for (std::size_t i = 0; i < path.size();) {
    const utf8::Decoded d = utf8::decode_at(path, i);
    i += std::max<std::size_t>(d.length, 1);
    const char32_t cp = d.code_point;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      mix(static_cast<std::uint32_t>(0xD800 + (v >> 10)));
      mix(static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF)));
    } else {
      mix(static_cast<std::uint32_t>(cp));
    }
  }
  return h;
}

// ---- Column header ----

std::optional<std::string_view> col_sort_key(std::string_view column_key) {
  static constexpr std::array<std::string_view, 8> kSortable = {"Description", "Library",  "Tag",      "Filename",
                                                                "Duration",    "SuperTag", "Channels", "Category"};
  for (std::string_view key : kSortable) {
    if (key == column_key) return key;
  }
  return std::nullopt;
}

float min_column_width(std::string_view column_key) {
  return column_key == "SuperTag" ? MIN_SUPERTAG_COLUMN_WIDTH : MIN_COLUMN_WIDTH;
}

float apply_autofit(ColumnAutofits& fits, std::string_view key, float current_width, float fit) {
  const float minimum = min_column_width(key);
  const std::string k(key);
  if (auto found = fits.find(k); found != fits.end() && std::fabs(found->second.fitted_width - current_width) <= 0.5f) {
    const float restored = std::max(minimum, found->second.width_before);
    fits.erase(found);
    return restored;
  }
  const float fitted = std::max(minimum, fit);
  fits[k] = ColumnAutofit{current_width, fitted};
  return fitted;
}

float column_fit_width(std::string_view key, std::string_view label, std::span<const db::AssetRowDto> rows,
                       const MeasureIn& measure) {
  const float base = measure(FitFont::header, label) + 16.0f;
  if (key == "Tag") return std::max(base, 42.0f);
  if (key == "Artwork") return std::max(base, 60.0f);
  if (key == "Waveform") return std::max(base, 140.0f);
  if (key == "Index") {
    const std::string digits = fmt::format("{}", std::max<std::size_t>(rows.size(), 1));
    return std::max(base, measure(FitFont::row, digits) + 12.0f);
  }
  if (key == "Rating") return std::max(base, measure(FitFont::row, "★★★★★") + 12.0f);
  float fit = base;
  if (key == "SuperTag") {
    for (const db::AssetRowDto& row : rows) {
      if (!row.super_tag) continue;
      const std::vector<std::string> tags = split_super_tags(*row.super_tag);
      if (tags.empty()) continue;
      float need = 10.0f + 4.0f * static_cast<float>(tags.size() - 1);
      for (const std::string& tag : tags) need += measure(FitFont::pill, tag_shown_text(tag)) + 14.0f;
      fit = std::max(fit, need);
    }
    return fit;
  }
  for (const db::AssetRowDto& row : rows) {
    if (auto text = cell_text(row, key)) fit = std::max(fit, measure(FitFont::row, *text) + 12.0f);
  }
  return fit;
}

// ---- Super-tag pills ----

std::vector<std::string> split_super_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view part = text::trim_unicode_white_space(text.substr(start, end - start));
    if (!part.empty()) tags.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tags;
}

std::string_view tag_display_text(std::string_view tag) {
  const std::size_t slash = tag.rfind('/');
  return slash == std::string_view::npos ? tag : tag.substr(slash + 1);
}

std::string tag_shown_text(std::string_view tag) { return i18n::translate(tag_display_text(tag)); }

std::vector<PlacedPill> list_pill_layout(std::span<const std::size_t> order, std::span<const float> natural_widths,
                                         float left, float right_limit, float centre_y, float height) {
  std::vector<PlacedPill> placed;
  float x = left;
  for (std::size_t tag : order) {
    const float remaining = right_limit - x;
    if (remaining <= 8.0f) break;
    const float natural = tag < natural_widths.size() ? natural_widths[tag] : 0.0f;
    const float width = std::max(std::min(natural, remaining), 1.0f);
    placed.push_back({tag, {x, centre_y - height * 0.5f, x + width, centre_y + height * 0.5f}});
    x += width + 4.0f;
  }
  return placed;
}

std::vector<PlacedPill> grid_pill_layout(std::span<const std::size_t> order, std::span<const float> natural_widths,
                                         const PillRect& region) {
  std::vector<PlacedPill> placed;
  const float w = std::max(region.max_x - region.min_x, 0.0f);
  if (w < 14.0f || order.empty()) return placed;
  float y = region.min_y;
  float offset = 0.0f;
  for (std::size_t tag : order) {
    const float natural = tag < natural_widths.size() ? natural_widths[tag] : 0.0f;
    const float width = std::min(std::max(natural + 10.0f, 14.0f), w);
    if (offset > 0.0f && offset + width > w) {
      y += 17.0f;
      offset = 0.0f;
    }
    if (y + 14.0f > region.max_y + 0.5f) break;
    placed.push_back({tag, {region.min_x + offset, y, region.min_x + offset + width, y + 14.0f}});
    offset += width + 3.0f;
  }
  return placed;
}

std::optional<SuperTagPillDrag> begin_super_tag_pill_drag(std::string_view asset_path, std::uint8_t kind,
                                                         std::span<const std::string> tags, std::span<const PillHit> hits,
                                                         std::optional<std::pair<float, float>> press_origin,
                                                         std::optional<std::pair<float, float>> pointer) {
  const std::optional<std::pair<float, float>> press = press_origin ? press_origin : pointer;
  if (tags.size() < 2 || !press || hits.empty()) return std::nullopt;
  const auto under = std::find_if(hits.begin(), hits.end(),
                                  [&](const PillHit& hit) { return hit.rect.contains(press->first, press->second); });
  if (under == hits.end()) return std::nullopt;
  const std::string tag = under->tag;
  const auto reference = std::find_if(hits.begin(), hits.end(), [&](const PillHit& hit) { return hit.tag == tag; });
  SuperTagPillDrag drag;
  drag.owner = std::string(asset_path);
  drag.kind = kind;
  drag.drag.key = tag;
  const auto at = std::find(tags.begin(), tags.end(), tag);
  if (at != tags.end() && at + 1 != tags.end()) drag.drag.target = *(at + 1);
  const float x = pointer ? pointer->first : press->first;
  drag.drag.grab_offset = x - reference->rect.min_x;
  drag.drag.pointer_x = x;
  drag.drag.current_x = drag.drag.settle_x = reference->rect.min_x;
  return drag;
}

std::optional<std::string> pill_drag_target(std::span<const std::string> tags, std::span<const PlacedPill> placed,
                                            std::size_t dragged, float dragged_centre_key) {
  for (const PlacedPill& pill : placed) {
    if (pill.tag == dragged || pill.tag >= tags.size()) continue;
    if (pill.rect.centre_y() * 10000.0f + pill.rect.centre_x() > dragged_centre_key) return tags[pill.tag];
  }
  return std::nullopt;
}

std::optional<std::string> reordered_super_tags(std::string_view super_tag, std::string_view tag,
                                                std::optional<std::string_view> before) {
  const std::string_view trimmed = text::trim_unicode_white_space(tag);
  if (trimmed.empty()) return std::nullopt;
  if (before && *before == trimmed) return std::nullopt;
  std::vector<std::string> tags = split_super_tags(super_tag);
  const auto found = std::find(tags.begin(), tags.end(), trimmed);
  if (found == tags.end()) return std::nullopt;
  const std::string moved = *found;
  tags.erase(found);
  auto at = before ? std::find(tags.begin(), tags.end(), *before) : tags.end();
  tags.insert(at, moved);
  std::string joined;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) joined += ",";
    joined += tags[i];
  }
  if (joined == super_tag) return std::nullopt;
  return joined;
}

// ---- Cells ----

std::optional<Rgb> parse_hex_color(std::string_view text) {
  const std::string_view t = text::trim_unicode_white_space(text);
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = nibble(t[1 + 2 * i]);
    const int lo = nibble(t[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

std::vector<float> aggregate_peaks(std::span<const float> peaks, std::size_t first, std::size_t end,
                                   std::size_t buckets) {
  end = std::min(end, peaks.size());
  if (first >= end || buckets == 0) return {};
  const std::size_t n = end - first;
  std::vector<float> out;
  if (buckets >= n) {
    out.reserve(n);
    for (std::size_t i = first; i < end; ++i) out.push_back(std::fabs(peaks[i]));
    return out;
  }
  out.reserve(buckets);
  for (std::size_t e = 0; e < buckets; ++e) {
    const std::size_t start = first + e * n / buckets;
    const std::size_t stop = std::min(std::max(first + (e + 1) * n / buckets, start + 1), end);
    float m = 0.0f;
    for (std::size_t i = start; i < stop; ++i) {
      if (!std::isnan(peaks[i])) m = std::max(m, std::fabs(peaks[i]));
    }
    out.push_back(m);
  }
  return out;
}

std::vector<float> aggregate_envelope(std::span<const float> envelope, std::size_t n) {
  const std::size_t length = envelope.size();
  if (length == 0 || n == 0) return {};
  if (n >= length) return {envelope.begin(), envelope.end()};
  std::vector<float> out(n, 0.0f);
  for (std::size_t d = 0; d < n; ++d) {
    const std::size_t start = d * length / n;
    const std::size_t stop = std::min(std::max((d + 1) * length / n, start + 1), length);
    float m = 0.0f;
    for (std::size_t i = start; i < stop; ++i) {
      if (envelope[i] > m) m = envelope[i];
    }
    out[d] = m;
  }
  return out;
}

// ---- Inline metadata editing ----

std::optional<std::string_view> editable_field_key(std::string_view column_key) {
  struct Entry {
    std::string_view column, field;
  };
  static constexpr std::array<Entry, 20> kEditable = {{
      {"BPM", "bpm"},
      {"Mood", "mood"},
      {"Notes", "notes"},
      {"Artist", "artist"},
      {"FX NAME", "fx_name"},
      {"FXName", "fx_name"},
      {"FX name", "fx_name"},
      {"FXName_tr", "fx_name_tr"},
      {"Library", "library"},
      {"Filename", "filename"},
      {"Filename_tr", "filename_tr"},
      {"Category", "category"},
      {"SubCategory", "sub_category"},
      {"Keywords", "keywords"},
      {"Keywords_tr", "keywords_tr"},
      {"Description", "description"},
      {"Description_tr", "description_tr"},
      {"TrackTitle", "track_title"},
      {"Track Title", "track_title"},
      {"User Comments", "user_comments"},
  }};
  for (const Entry& e : kEditable) {
    if (!e.column.empty() && e.column == column_key) return e.field;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> split_filename_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t separator = name.find_last_of("/\\");
  const bool has_extension = dot != std::string_view::npos && dot + 1 < name.size() &&
                             (separator == std::string_view::npos || dot > separator);
  if (!has_extension) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string strip_matching_extension(std::string_view text, std::string_view extension) {
  if (extension.empty() || text.size() < extension.size()) return std::string(text);
  // The extension begins with an ASCII dot, so a byte-wise tail is a whole-character tail.
  if (!text::eq_ignore_ascii_case(text.substr(text.size() - extension.size()), extension)) return std::string(text);
  return std::string(text.substr(0, text.size() - extension.size()));
}

std::string join_filename_stem(std::string_view filename, std::string_view stem) {
  const std::string extension = split_filename_extension(filename).second;
  return strip_matching_extension(text::trim_unicode_white_space(stem), extension) + extension;
}

std::string buffer_for_field_edit(std::string_view field_key, std::string_view value) {
  if (field_key != "filename") return std::string(value);
  return split_filename_extension(value).first;
}

std::string commit_edited_field(std::string_view field_key, std::string_view filename, std::string_view buffer) {
  if (field_key != "filename") return std::string(buffer);
  if (text::trim_unicode_white_space(buffer).empty()) return std::string(filename);
  return join_filename_stem(filename, buffer);
}

Result<void> check_filename_stem(std::string_view stem) {
  const std::string_view t = text::trim_unicode_white_space(stem);
  if (t.empty()) return ok();
  if (t.find_first_not_of('.') == std::string_view::npos) return err("文件名不能只由点组成。");
  for (unsigned char c : t) {
    if (c == '/' || c == '\\') return err("文件名不能包含路径分隔符。");
    if (c < 0x20 || c == 0x7F) return err("文件名不能包含控制字符。");
  }
  return ok();
}

namespace {

std::optional<std::string> optional_text(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The extra field a field key edits ("" for the fixed ones).
std::string_view extra_field_name(std::string_view field_key) {
  if (field_key == "bpm") return "BPM";
  if (field_key == "mood") return "Mood";
  if (field_key == "notes") return "Notes";
  if (field_key == "track_title") return "TrackTitle";
  if (field_key == "user_comments") return "User Comments";
  return {};
}

std::optional<std::string>* fixed_row_field(db::AssetRowDto& row, std::string_view key) {
  if (key == "library") return &row.library;
  if (key == "category") return &row.category;
  if (key == "sub_category") return &row.subcategory;
  if (key == "keywords") return &row.keywords;
  if (key == "description") return &row.description;
  if (key == "fx_name") return &row.fx_name;
  if (key == "artist") return &row.artist;
  if (key == "filename_tr") return &row.filename_tr;
  if (key == "description_tr") return &row.description_tr;
  if (key == "keywords_tr") return &row.keywords_tr;
  if (key == "fx_name_tr") return &row.fx_name_tr;
  return nullptr;
}

}  // namespace

void patch_row_metadata_field(db::AssetRowDto& row, std::string_view field_key, std::string_view value) {
  if (field_key == "filename") {
    row.filename = std::string(value);
    return;
  }
  if (auto* field = fixed_row_field(row, field_key)) {
    *field = optional_text(value);
    return;
  }
  const std::string_view name = extra_field_name(field_key);
  if (name.empty()) return;
  auto& fields = row.metadata_fields;
  const auto found = std::find_if(fields.begin(), fields.end(), [&](const db::AssetMetadataFieldDto& f) {
    return text::eq_ignore_ascii_case(f.key, name);
  });
  if (found != fields.end()) {
    if (value.empty()) {
      fields.erase(found);
    } else {
      found->value = std::string(value);
    }
  } else if (!value.empty()) {
    fields.push_back({std::string(name), std::string(value)});
  }
}

std::string row_metadata_field_value(const db::AssetRowDto& row, std::string_view field_key) {
  if (field_key == "filename") return row.filename;
  if (auto* field = fixed_row_field(const_cast<db::AssetRowDto&>(row), field_key)) return field->value_or("");
  const std::string_view name = extra_field_name(field_key);
  if (name.empty()) return {};
  for (const auto& f : row.metadata_fields) {
    if (text::eq_ignore_ascii_case(f.key, name)) return f.value;
  }
  return {};
}

// ---- Sizes ----

float list_pill_height(float pill_font_size) { return std::max(std::max(pill_font_size, 1.0f) + 2.0f, 20.0f); }

float list_row_height(float row_style_height, bool supertag_visible, float pill_font_size) {
  if (!supertag_visible) return row_style_height;
  return std::max(row_style_height, list_pill_height(pill_font_size) + 4.0f);
}

std::uint32_t thumbnail_texture_size(float row_height, float pixels_per_point) {
  const double side = std::ceil(std::max(row_height - 4.0f, 1.0f) * std::max(pixels_per_point, 1.0f));
  return static_cast<std::uint32_t>(std::clamp(side, 1.0, 256.0));
}

}  // namespace quillmar::asset_list
