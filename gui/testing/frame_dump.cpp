#include "gui/testing/frame_dump.h"

#include <imgui_internal.h>

#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/testing/item_log.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

json point(ImVec2 p) { return json::array({p.x, p.y}); }
json box(const Rect& r) { return json::array({r.min.x, r.min.y, r.max.x, r.max.y}); }

ImVec2 point_of(const json& j) { return {j.at(0).get<float>(), j.at(1).get<float>()}; }
Rect box_of(const json& j) {
  return {{j.at(0).get<float>(), j.at(1).get<float>()}, {j.at(2).get<float>(), j.at(3).get<float>()}};
}

}  // namespace

int FrameDump::depth_of(std::string_view window) const {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].name == window) return static_cast<int>(i);
  }
  return -1;
}

std::string frame_dump_json(const FrameDump& dump) {
  json windows = json::array();
  for (const ShownWindow& w : dump.windows) windows.push_back({{"name", w.name}, {"rect", box(w.rect)}});
  json texts = json::array();
  for (const DrawnText& t : dump.texts) {
    texts.push_back({{"text", t.text}, {"bounds", box(t.bounds)}, {"colour", t.colour}, {"window", t.window}});
  }
  json items = json::array();
  for (const DrawnItem& i : dump.items) {
    items.push_back({{"id", i.id},
                     {"rect", box(i.rect)},
                     {"visible", box(i.visible)},
                     {"window", i.window},
                     {"label", i.label},
                     {"icons", i.icons},
                     {"disabled", i.disabled}});
  }
  json images = json::array();
  for (const DrawnImage& i : dump.images) images.push_back({{"name", i.name}, {"rect", box(i.rect)}});
  json rects = json::array();
  for (const FilledRect& r : dump.rects) rects.push_back({{"rect", box(r.rect)}, {"colour", r.colour}});
  const InputCounts& in = dump.input;
  const json input = {{"presses", in.presses},           {"releases", in.releases},
                      {"wheel", in.wheel},               {"wheel_h", in.wheel_h},
                      {"keys_pressed", in.keys_pressed}, {"keys_released", in.keys_released},
                      {"characters", in.characters}};
  const json out = {{"frame", dump.frame},       {"shown_ns", dump.shown_ns},   {"size", point(dump.size)},
                    {"mouse", point(dump.mouse)}, {"buttons", dump.buttons},     {"keys_down", dump.keys_down},
                    {"hovered", dump.hovered},    {"active", dump.active},       {"input", input},
                    {"windows", std::move(windows)}, {"texts", std::move(texts)}, {"items", std::move(items)},
                    {"images", std::move(images)},   {"rects", std::move(rects)},
                    {"missing_glyphs", dump.missing_glyphs}};
  // Texts cut inside a character (a clipped run) must not stop the dump.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<FrameDump> parse_frame_dump(std::string_view text) {
  try {
    const json j = json::parse(text);
    FrameDump dump;
    dump.frame = j.at("frame").get<std::uint64_t>();
    dump.shown_ns = j.at("shown_ns").get<std::int64_t>();
    dump.size = point_of(j.at("size"));
    dump.mouse = point_of(j.at("mouse"));
    dump.buttons = j.at("buttons").get<unsigned>();
    dump.keys_down = j.at("keys_down").get<int>();
    dump.hovered = j.at("hovered").get<ImGuiID>();
    dump.active = j.at("active").get<ImGuiID>();
    const json& input = j.at("input");
    InputCounts& in = dump.input;
    in.presses = input.at("presses").get<std::array<std::uint64_t, 5>>();
    in.releases = input.at("releases").get<std::array<std::uint64_t, 5>>();
    in.wheel = input.at("wheel").get<double>();
    in.wheel_h = input.at("wheel_h").get<double>();
    in.keys_pressed = input.at("keys_pressed").get<std::uint64_t>();
    in.keys_released = input.at("keys_released").get<std::uint64_t>();
    in.characters = input.at("characters").get<std::uint64_t>();
    dump.missing_glyphs = j.value("missing_glyphs", std::vector<unsigned>{});
    for (const json& w : j.at("windows")) dump.windows.push_back({w.at("name").get<std::string>(), box_of(w.at("rect"))});
    for (const json& t : j.at("texts")) {
      DrawnText text_entry;
      text_entry.text = t.at("text").get<std::string>();
      text_entry.bounds = box_of(t.at("bounds"));
      text_entry.pos = text_entry.bounds.min;
      text_entry.colour = t.at("colour").get<ImU32>();
      text_entry.window = t.value("window", std::string());
      dump.texts.push_back(std::move(text_entry));
    }
    for (const json& i : j.at("items")) {
      DrawnItem item;
      item.id = i.at("id").get<ImGuiID>();
      item.rect = box_of(i.at("rect"));
      item.visible = box_of(i.at("visible"));
      item.window = i.at("window").get<std::string>();
      item.label = i.at("label").get<std::string>();
      item.icons = i.at("icons").get<std::vector<std::string>>();
      item.disabled = i.at("disabled").get<bool>();
      dump.items.push_back(std::move(item));
    }
    for (const json& i : j.at("images")) dump.images.push_back({box_of(i.at("rect")), i.at("name").get<std::string>()});
    for (const json& r : j.at("rects")) dump.rects.push_back({box_of(r.at("rect")), r.at("colour").get<ImU32>()});
    return dump;
  } catch (const json::exception& e) {
    return err(std::string("not a frame dump: ") + e.what());
  }
}

FrameDumpWriter::FrameDumpWriter(std::filesystem::path target, ImageNamer name_image)
    : target_(std::move(target)), name_image_(std::move(name_image)) {
  temporary_ = target_;
  temporary_ += ".tmp";
  light_switch_ = target_;
  light_switch_ += ".light";
}

void FrameDumpWriter::count_input(const ImGuiIO& io) {
  for (std::size_t b = 0; b < input_.presses.size(); ++b) {
    input_.presses[b] += io.MouseClicked[b] ? 1 : 0;
    input_.releases[b] += io.MouseReleased[b] ? 1 : 0;
  }
  for (std::size_t k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
    input_.keys_pressed += io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f ? 1 : 0;
    input_.keys_released += !io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f ? 1 : 0;
  }
}

void FrameDumpWriter::frame_not_shown() {
  collect_items(nullptr, nullptr);
  items_.clear();
  count_input(ImGui::GetCurrentContext()->IO);
}

void FrameDumpWriter::frame_begins(const ImGuiContext* context) {
  items_.clear();
  std::error_code ec;
  light_ = std::filesystem::exists(light_switch_, ec);
  if (!light_) collect_items(context, &items_);
  // The characters typed and the wheel turned since the last frame wait in ImGui's input
  // until this frame ends, which clears them.
  const ImGuiIO& io = context->IO;
  input_.characters += static_cast<std::uint64_t>(io.InputQueueCharacters.Size);
  input_.wheel += io.MouseWheel;
  input_.wheel_h += io.MouseWheelH;
}

Result<void> FrameDumpWriter::frame_drawn(std::uint64_t frame, std::chrono::steady_clock::time_point shown,
                                          std::vector<unsigned> missing_glyphs) {
  collect_items(nullptr, nullptr);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = g.IO;
  FrameDump dump;
  dump.frame = frame;
  dump.shown_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(shown.time_since_epoch()).count();
  dump.size = io.DisplaySize;
  dump.mouse = io.MousePos;
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) {
    if (io.MouseDown[b]) dump.buttons |= 1u << b;
  }
  for (const bool down : io.KeysDown) dump.keys_down += down ? 1 : 0;
  dump.hovered = g.HoveredId;
  dump.active = g.ActiveId;
  count_input(io);
  dump.input = input_;
  dump.missing_glyphs = std::move(missing_glyphs);
  if (!light_) {
    for (const ImGuiWindow* window : g.Windows) {
      if (!window->Active || window->Hidden || window->RootWindow != window) continue;
      dump.windows.push_back(
          {window->Name, {window->Pos, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}}});
    }
    if (const ImDrawData* data = ImGui::GetDrawData()) reader_.read(*data, *io.Fonts, dump, name_image_);
    dump.items = std::exchange(items_, {});
    label_items(dump);
  }

  // Nothing must outlive a crash here: the reader is a test on the same machine, so the
  // rename alone keeps it from seeing half a file, and no flush to storage is needed.
  {
    std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
    out << frame_dump_json(dump);
    if (!out.flush()) return err("could not write the frame dump " + temporary_.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) return err("could not replace the frame dump " + target_.string() + ": " + ec.message());
  return ok();
}

}  // namespace quillmar::testing
