/*
 * Draws the output routing table and the dialog that adds a bus. Nothing here changes the
 * settings: clicks and picks are pushed as requests, and what is drawn comes from the view passed
 * in. The table has a row for each bus, followed by its channel rows unless the bus is collapsed,
 * and a channel row offers the device's ports in a dropdown. The dialog is drawn each frame while
 * the view says it is open, over a backdrop that covers the settings window.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/style/style_resolve.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
namespace ar = audio_routing;

struct RoutingColours {
  Color32 card;
  Color32 label;
  Color32 muted;
  Color32 header_fill;
  Color32 header_text;
  Color32 selected_name;
};

// A colour the theme sets under this token wins; otherwise the caller's fallback, a plain theme
// field, is used.
Color32 routing_chrome(const theme::Theme& t, const char* token, Color32 fallback) {
  const auto found = t.chrome.find(token);
  return found == t.chrome.end() ? fallback : found->second;
}

RoutingColours routing_colours(const theme::Theme& t) {
  return {routing_chrome(t, "settingsCardTop", t.surface_elevated),
          routing_chrome(t, "settingsLabel", t.text_secondary),
          routing_chrome(t, "settingsMuted", t.text_muted),
          t.list_header_bg,
          t.list_header_text_color,
          style::registry::on_color(t.list_selected_bg)};
}

// Clamps before the cast, since converting a float outside the byte's range is undefined.
std::uint8_t routing_round(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

// The table's alternate rows: the card fill a little darker (dark themes) or lighter.
Color32 routing_stripe_colour(Color32 card, bool dark) {
  // On light themes the factor and the addend together move the colour 8% towards white: a channel
  // of 200 gives 184 + 20.4, so 204, and 255 stays 255. On dark themes a channel of 40 becomes 38.
  const float k = dark ? 0.95f : 0.92f;
  const float add = dark ? 0.0f : 20.4f;
  return {routing_round(card.r * k + add), routing_round(card.g * k + add), routing_round(card.b * k + add), 255};
}

namespace {

void routing_text(Color32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// The bus's expand toggle: a triangle pointing down while expanded, right while collapsed.
Response routing_collapse_button(bool collapsed, Color32 colour) {
  // The id "collapse" is the same for each bus, so the caller must have pushed the bus's own id
  // first.
  const Response r = widgets::allocate_exact(ImVec2(16, 18), "collapse", widgets::Sense::Click);
  const ImVec2 c{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f};
  const ImU32 col = widgets::to_imgui(colour);
  if (collapsed) {
    ImGui::GetWindowDrawList()->AddTriangleFilled({c.x - 3, c.y - 4.5f}, {c.x - 3, c.y + 4.5f}, {c.x + 4, c.y}, col);
  } else {
    ImGui::GetWindowDrawList()->AddTriangleFilled({c.x - 4.5f, c.y - 3}, {c.x + 4.5f, c.y - 3}, {c.x, c.y + 4}, col);
  }
  return r;
}

// The bus's mark in the accent: a short arrow into the bus.
void routing_bus_mark(Color32 accent) {
  // As with the toggle, the fixed id relies on the bus id pushed by routing_bus_row.
  const Response r = widgets::allocate_exact(ImVec2(14, 18), "bus-mark", widgets::Sense::Hover);
  const float y = (r.min.y + r.max.y) * 0.5f;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImU32 col = widgets::to_imgui(accent);
  draw.AddLine({r.min.x + 1, y - 4}, {r.min.x + 1, y}, col, 1.5f);
  draw.AddLine({r.min.x + 1, y}, {r.max.x - 4, y}, col, 1.5f);
  draw.AddTriangleFilled({r.max.x - 5, y - 3.5f}, {r.max.x - 5, y + 3.5f}, {r.max.x, y}, col);
}

// A channel row's label: a ringed dot, then the speaker name, centred on the port choice.
void routing_channel_label(Color32 colour, const std::string& text) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 28);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (widgets::kDropdownHeight - ImGui::GetTextLineHeight()) * 0.5f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImU32 col = widgets::to_imgui(colour);
  // The ring's centre lies 5 in and its radius is 4.5, so it ends before the text, which starts at
  // 14.
  draw.AddCircle({at.x + 5, at.y + h * 0.5f}, 4.5f, col, 16, 1.2f);
  draw.AddCircleFilled({at.x + 5, at.y + h * 0.5f}, 2.2f, col, 12);
  ImGui::SetCursorScreenPos({at.x + 14, at.y});
  routing_text(colour, text);
}

// Pushes the requests for adding, deleting and duplicating a bus. The last two carry no bus id, so
// which bus they act on is up to the code that handles them.
void routing_bus_buttons(const SettingsKit& kit, const ar::AudioRoutingSettings& routing, SettingsRequests& requests) {
  const Response add = button(kit, "audio-routing-add-bus", i18n::translate("添加总线"), true);
  hover_text(add, i18n::translate("添加输出总线。"));
  if (add.clicked) requests.push(sr::OpenAddBusDialog{});
  ImGui::SameLine();
  // The last bus can't be deleted from here. The button is still drawn, without the primary look,
  // and its click is ignored.
  const bool several = routing.paths.size() > 1;
  const Response remove = button(kit, "audio-routing-delete-bus", i18n::translate("删除"), several);
  hover_text(remove, i18n::translate("删除当前输出总线。"));
  if (remove.clicked && several) requests.push(sr::DeleteBus{});
  ImGui::SameLine();
  const Response copy = button(kit, "audio-routing-duplicate-bus", i18n::translate("复制"), true);
  hover_text(copy, i18n::translate("复制当前输出总线。"));
  if (copy.clicked) requests.push(sr::DuplicateBus{});
}

void routing_header(const RoutingColours& colours) {
  static constexpr const char* kHeaders[4] = {"总线名称", "声道", "音频设备", "设备端口"};
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (int column = 0; column < 4; ++column) {
    ImGui::TableSetColumnIndex(column);
    // Painted cell by cell, so the header has the theme's list header colour instead of ImGui's
    // own.
    ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, widgets::to_imgui(colours.header_fill));
    const std::string text = i18n::translate(kHeaders[column]);
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6);
    routing_text(colours.header_text, text);
    // The text goes through "%s", so a percent sign in a translation is not read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
  }
}

// Fills the first three columns and leaves the port column empty, since ports belong to channels.
// The bus id is pushed around the whole row because the widgets in it use fixed ids.
void routing_bus_row(const SettingsKit& kit, const SettingsView& view, const ar::AudioPathMapping& bus,
                     const RoutingColours& colours, const std::string& device_label, SettingsRequests& requests) {
  // Selection follows the output path stored in the settings, so a click shows only once its
  // SelectBus request has been carried out.
  const bool selected = bus.id == view.settings->audio_routing.output_path_id;
  const bool collapsed = view.window->collapsed_buses.contains(bus.id);
  ImGui::PushID(bus.id.c_str());
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  if (routing_collapse_button(collapsed, colours.muted).clicked) requests.push(sr::ToggleBusCollapsed{bus.id});
  ImGui::SameLine();
  routing_bus_mark(kit.palette[3]);
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(selected ? colours.selected_name : colours.label));
  // ImGui fills a selected Selectable with the Header colour, here the accent.
  ImGui::PushStyleColor(ImGuiCol_Header, widgets::to_imgui(kit.palette[3]));
  // The default path's stored name reads in the interface language; a name the user gave stays.
  const std::string name = ar::shown_bus_name(bus.name) + "##bus-name";
  if (ImGui::Selectable(name.c_str(), selected)) requests.push(sr::SelectBus{bus.id});
  // Takes off both the text and the header colour pushed for the name.
  ImGui::PopStyleColor(2);
  ImGui::TableSetColumnIndex(1);
  routing_text(colours.muted, i18n::translate(ar::configuration_label(bus.configuration)));
  ImGui::TableSetColumnIndex(2);
  routing_text(colours.label, device_label);
  ImGui::PopID();
}

// Draws a row for each channel label, with the label in the first column and the port choice in
// the last. The list of choices must not be empty: its first entry stands for no connection and is
// also the fallback handed to shown_port.
void routing_channel_rows(const SettingsKit& kit, const SettingsView& view, const ar::AudioPathMapping& bus,
                          const RoutingColours& colours, const std::vector<std::string>& choices,
                          SettingsRequests& requests) {
  const std::vector<std::string> labels = ar::shown_channel_labels(bus);
  std::vector<std::string> shown_choices;
  // Kept in step with choices, entry by entry, so an index picked among the shown names also finds
  // the raw port name.
  for (const std::string& choice : choices) shown_choices.push_back(ar::shown_port_name(choice));
  for (std::size_t c = 0; c < labels.size(); ++c) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    routing_channel_label(colours.label, labels[c]);
    ImGui::TableSetColumnIndex(3);
    const std::string shown = ar::shown_port_name(sw::shown_port(bus, c, view.device_ports, choices.front()));
    // The bus id was popped at the end of the bus row, so the dropdown's id has to name both the
    // bus and the channel.
    const std::string id = "audio-routing-port/" + bus.id + "/" + std::to_string(c);
    const auto picked = dropdown_with_tooltip(kit, id, shown, shown_choices, std::nullopt).picked;
    if (picked) {
      std::optional<std::string> port;
      // Entry 0 leaves the port empty, which is how a disconnection is requested. With two ports A
      // and B, picking 1 assigns A and picking 2 assigns B.
      if (*picked > 0 && *picked < choices.size()) port = choices[*picked];
      requests.push(sr::AssignPort{bus.id, c, port});
    }
  }
}

void routing_table(const SettingsKit& kit, const SettingsView& view, const RoutingColours& colours,
                   SettingsRequests& requests) {
  const std::vector<ar::AudioPathMapping> buses = view.settings->audio_routing.paths;
  // The translated text for no connection comes first, so port i of the device is choice i + 1.
  std::vector<std::string> choices{i18n::translate("未连接")};
  choices.insert(choices.end(), view.device_ports.begin(), view.device_ports.end());
  const std::string device_label =
      sw::shown_device_label(view.devices, view.settings->audio_output_device_id, i18n::translate("系统默认"));
  // ImGui alternates over table rows, so bus rows and channel rows share one run of stripes.
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, widgets::to_imgui(routing_stripe_colour(colours.card, !view.theme->is_light)));
  // Transparent, so the rows between the stripes show the card's fill.
  ImGui::PushStyleColor(ImGuiCol_TableRowBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 1));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
  if (ImGui::BeginTable("audio-routing-bus-table", 4, flags)) {
    static constexpr float kWidths[4] = {220, 90, 180, 190};
    // ImGui wants the columns declared before the first row is begun.
    for (float width : kWidths) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, width);
    routing_header(colours);
    for (const ar::AudioPathMapping& bus : buses) {
      routing_bus_row(kit, view, bus, colours, device_label, requests);
      // Reads the same view as the toggle in the bus row, so triangle and channel rows agree
      // within a frame even when the toggle was just clicked.
      if (!view.window->collapsed_buses.contains(bus.id)) routing_channel_rows(kit, view, bus, colours, choices, requests);
    }
    // Only called when BeginTable returned true, as ImGui requires; the style pops below run in
    // both cases.
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}

}  // namespace

// The buttons sit above the framed table. The card colour is used twice, as the frame's fill and
// as the base of the table's stripes.
void draw_output_routing(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  routing_bus_buttons(kit, view.settings->audio_routing, requests);
  const RoutingColours colours = routing_colours(*view.theme);
  ResolvedStyle card;
  card.fill_gradient.reset();
  card.fill = colours.card;
  card.stroke_color = kit.palette[8];
  card.stroke_width = 1;
  card.corner_radius = 8;
  widgets::styled_frame(card, widgets::InnerMargin{6, 6, 6, 6}, [&] { routing_table(kit, view, colours, requests); });
}

// Works in a fixed order: decide whether the dialog is just appearing, handle Escape, draw the
// backdrop, set position and focus, draw the window, then push the outcome. Being closed is also
// just a request; the dialog goes away when the view no longer reports it open.
void draw_add_bus_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  if (!view.window->add_bus_dialog_open) return;
  // ImGui takes the window's identity from the part after "###" only, so it stays the same window
  // when the interface language changes.
  const std::string title = i18n::translate("添加输出总线") + "###audio-routing-add-bus";
  ImGuiWindow* const shown_before = ImGui::FindWindowByName(title.c_str());
  // The window object outlives a closed dialog, so a dialog that is opened again is recognised by
  // not having been active in the last frame.
  const bool appearing = shown_before == nullptr || !shown_before->WasActive;
  // Escape closes the dialog, unless it closes the dialog's own open list first.
  if (!appearing && !widgets::has_open_popup(shown_before) &&
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    requests.push(sr::CloseAddBusDialog{});
    // Leaves before Begin, so the dialog is not drawn in the frame that closes it.
    return;
  }
  // Modal over the settings: a click on them lands on the backdrop, never on the page.
  if (ImGuiWindow* settings = ImGui::FindWindowByName(kSettingsWindowId)) {
    // The backdrop comes to the front first and the dialog after it; the other way round, the
    // backdrop would cover the dialog.
    dim_backdrop("##audio-routing-add-bus-backdrop", settings->Pos, settings->Size, true);
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Placed by its centre in the viewport's work area, and only when it appears, so the user can
  // move it afterwards.
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(430, 0), ImGuiCond_Appearing);
  // Begin clears this when the user clicks the close button in the title bar.
  bool open = true;
  // The keyboard comes back to the dialog whenever another window took it (a click on the
  // backdrop or the panels); it is not taken from the dialog's own list, which a focus of
  // the dialog would close.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Compares root windows, so focus in a child window of the dialog counts as focus in the dialog.
  const bool focus_elsewhere =
      shown_before == nullptr || g.NavWindow == nullptr || g.NavWindow->RootWindow != shown_before;
  // A null shown_before always means appearing, so has_open_popup is not reached with null here.
  if (appearing || (focus_elsewhere && !widgets::has_open_popup(shown_before))) ImGui::SetNextWindowFocus();
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kit.style(ComponentClass::SettingsContentBg).fill));
  const bool shown = ImGui::Begin(title.c_str(), &open, flags);
  // Begin has already painted the background, so the colour can go before the content is drawn.
  ImGui::PopStyleColor();
  // Above the backdrop and the settings on every frame, its own list above it.
  widgets::bring_current_window_to_display_front();
  bool cancel = false;
  bool confirm = false;
  if (shown) {
    const auto& ids = sw::output_configurations();
    const std::vector<std::string> values(ids.begin(), ids.end());
    row(kit, i18n::translate("声道"), [&] {
      const auto picked = translated_dropdown_with_tooltip(kit, OptionKind::OutputConfiguration,
                                                           "audio-routing-add-configuration",
                                                           view.window->add_bus_configuration, values,
                                                           "选择输出总线的声道格式。");
      if (picked && *picked < values.size()) requests.push(sr::SetAddBusConfiguration{values[*picked]});
    });
    ImGui::Dummy(ImVec2(0, 12));
    cancel = button(kit, "audio-routing-add-cancel", i18n::translate("取消"), false).clicked;
    ImGui::SameLine();
    confirm = button(kit, "audio-routing-add-ok", "OK", true).clicked;
  }
  // ImGui needs End after each Begin, even when Begin returned false and the content was skipped.
  ImGui::End();
  // At most one outcome is pushed in a frame, and closing wins over confirming.
  if (cancel || !open) {
    requests.push(sr::CloseAddBusDialog{});
  } else if (confirm) {
    requests.push(sr::ConfirmAddBus{});
  }
}

}  // namespace quillmar::views::settings
