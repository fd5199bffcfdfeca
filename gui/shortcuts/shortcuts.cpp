/*
 * Ties commands to key chords, from the stored JSON text to the command a press fires. Stored text
 * goes through read_pairs, which throws Rejected on a wrong shape; from_json answers that with the
 * defaults, and otherwise drops stale pairs and fills gaps from default_pairs. A press goes to
 * action_for_input, which fetches bindings through binding_for and compares them with matches. The
 * bindings vector is the state the settings methods share, and when an action occurs twice in it,
 * lookup and set both use the first pair.
 */
#include "gui/shortcuts/shortcuts.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace quillmar::shortcuts {
namespace {

using Pair = std::pair<ShortcutAction, ShortcutBinding>;
using A = ShortcutAction;

// The name is what to_json writes and action_from_name looks up, so renaming one makes saved
// tables lose that binding. The label is display text and takes no part in storage.
struct ActionInfo {
  std::string_view name;
  std::string_view label;
};

// Indexed by the enum value, so entry i must describe ShortcutAction(i): TogglePlay is 0 and comes
// first. A misplaced row still compiles, but it swaps the stored names of two commands.
constexpr std::array<ActionInfo, kActionCount> kActions{{
    {"TogglePlay", "播放 / 暂停"},
    {"PlaySelected", "播放选中素材"},
    {"FocusSearch", "聚焦搜索框"},
    {"SelectPrevious", "上一项"},
    {"SelectNext", "下一项"},
    {"ClearMultiSelection", "取消选区 / 清空多选"},
    {"SetInPoint", "设置入点"},
    {"SetOutPoint", "设置出点"},
    {"JumpToInPoint", "跳转入点"},
    {"JumpToOutPoint", "跳转出点"},
    {"PreviousIdentifiedRegion", "上一识别区域"},
    {"NextIdentifiedRegion", "下一识别区域"},
    {"CaptureIdentifiedRegions", "捕捉识别区域"},
    {"CaptureCurrentIdentifiedRegion", "捕捉当前识别区域"},
    {"AddWaveformMarker", "添加波形 Mark"},
    {"NudgePlayheadBackward", "播放头左移一帧"},
    {"NudgePlayheadForward", "播放头右移一帧"},
    {"ImportToDaw", "导入到 DAW"},
    {"ImportToTesmor", "导入到 Tesmor"},
    {"OpenMetadataEditor", "编辑元数据"},
    {"OpenFileLocation", "打开文件位置"},
    {"RevealSelectedAsset", "定位到选中素材"},
    {"DeleteFromDatabase", "从数据库删除"},
    {"DeleteOriginalFile", "删除原文件"},
    {"WriteMetadataToFile", "写入元数据到文件"},
    {"QuickMark", "快速标记"},
    {"HorizontalZoomIn", "横向放大"},
    {"HorizontalZoomOut", "横向缩小"},
    {"VerticalZoomIn", "纵向放大"},
    {"VerticalZoomOut", "纵向缩小"},
    {"MoveDirectoryUp", "目录上移"},
    {"MoveDirectoryDown", "目录下移"},
}};

// The flags come as cmd, shift, alt, while the struct's fields run cmd, ctrl, shift, alt. ctrl
// stays false because cmd alone already counts as Ctrl when matching.
ShortcutBinding chord(std::string_view key, bool cmd = false, bool shift = false, bool alt = false) {
  return ShortcutBinding{std::string(key), cmd, false, shift, alt};
}

// The two vertical zoom actions have no pair here, so binding_for gives null for them until a
// table or set() supplies one. Several defaults share a key and differ by modifiers, such as R,
// Shift+R and Ctrl+R; that works because matches() wants the modifiers equal, not merely present.
std::vector<Pair> default_pairs() {
  // Named values for the positional flags: chord("R", false, shift) reads as Shift+R.
  constexpr bool cmd = true, shift = true, alt = true;
  return {
      {A::TogglePlay, chord("Space")},
      {A::PlaySelected, chord("Enter")},
      {A::FocusSearch, chord("F", cmd)},
      {A::SelectPrevious, chord("ArrowUp")},
      {A::SelectNext, chord("ArrowDown")},
      {A::ClearMultiSelection, chord("Escape")},
      {A::SetInPoint, chord("I")},
      {A::SetOutPoint, chord("O")},
      {A::JumpToInPoint, chord("Q")},
      {A::JumpToOutPoint, chord("W")},
      {A::PreviousIdentifiedRegion, chord("ArrowLeft")},
      {A::NextIdentifiedRegion, chord("ArrowRight")},
      {A::CaptureIdentifiedRegions, chord("R", false, shift)},
      {A::CaptureCurrentIdentifiedRegion, chord("C")},
      {A::AddWaveformMarker, chord("M", false, shift)},
      {A::NudgePlayheadBackward, chord("ArrowLeft", false, false, alt)},
      {A::NudgePlayheadForward, chord("ArrowRight", false, false, alt)},
      {A::ImportToDaw, chord("S")},
      {A::ImportToTesmor, chord("S", false, shift)},
      {A::OpenMetadataEditor, chord("E")},
      {A::OpenFileLocation, chord("R", cmd)},
      {A::RevealSelectedAsset, chord("F", cmd, shift)},
      {A::DeleteFromDatabase, chord("Delete")},
      {A::DeleteOriginalFile, chord("Delete", cmd)},
      {A::WriteMetadataToFile, chord("S", cmd)},
      {A::QuickMark, chord("M")},
      {A::HorizontalZoomIn, chord("T")},
      {A::HorizontalZoomOut, chord("R")},
      {A::MoveDirectoryUp, chord("[")},
      {A::MoveDirectoryDown, chord("]")},
  };
}

// Bindings older versions stored by default and later gave up; a table still holding one
// of them exactly gets today's default instead.
bool is_stale(const Pair& pair) {
  const ShortcutBinding& b = pair.second;
  if (b.cmd || b.ctrl) return false;
  // The vertical zooms are tested before shifted bindings are let through below, since their old
  // chords carry Shift. With no default pair to replace it, a dropped one leaves the action
  // unbound.
  if (pair.first == A::VerticalZoomIn) return b.key == "ArrowUp" && b.shift && !b.alt;
  if (pair.first == A::VerticalZoomOut) return b.key == "ArrowDown" && b.shift && !b.alt;
  if (b.shift || b.alt) return false;
  switch (pair.first) {
    case A::PreviousIdentifiedRegion: return b.key == "P";
    case A::NextIdentifiedRegion: return b.key == "N";
    // The plain arrows are now the defaults of the two region actions, which come earlier in
    // kMatchOrder, so a nudge action still on an arrow would lose the press to them.
    case A::NudgePlayheadBackward: return b.key == "ArrowLeft";
    case A::NudgePlayheadForward: return b.key == "ArrowRight";
    default: return false;
  }
}

// The order actions are tried in after FocusSearch: the first match wins.
constexpr std::array<ShortcutAction, kActionCount - 1> kMatchOrder{
    A::MoveDirectoryUp, A::MoveDirectoryDown, A::TogglePlay, A::PlaySelected, A::ClearMultiSelection,
    A::SetInPoint, A::SetOutPoint, A::JumpToInPoint, A::JumpToOutPoint, A::PreviousIdentifiedRegion,
    A::NextIdentifiedRegion, A::CaptureIdentifiedRegions, A::CaptureCurrentIdentifiedRegion,
    A::AddWaveformMarker, A::NudgePlayheadBackward, A::NudgePlayheadForward, A::ImportToDaw,
    A::ImportToTesmor, A::OpenMetadataEditor, A::OpenFileLocation, A::RevealSelectedAsset,
    A::DeleteFromDatabase, A::DeleteOriginalFile, A::WriteMetadataToFile, A::QuickMark, A::HorizontalZoomIn,
    A::HorizontalZoomOut, A::VerticalZoomIn, A::VerticalZoomOut, A::SelectNext, A::SelectPrevious,
};

// ---- reading the stored text ------------------------------------------------------------

using nlohmann::json;

struct Rejected {};  // the text is not a shortcut table: the defaults stand

// The action of a pair: its stored name, or a one-member object {"<name>": null}. A name
// this build does not know (a newer version's command) gives none.
std::optional<ShortcutAction> read_action(const json& value) {
  if (value.is_string()) return action_from_name(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return action_from_name(value.begin().key());
  }
  // A malformed action discards the whole table, while an unknown name costs just its own pair.
  throw Rejected{};
}

// A missing flag counts as false, but one that is present must be a boolean: null or 1 rejects the
// table.
bool read_flag(const json& binding, const char* name) {
  const auto found = binding.find(name);
  if (found == binding.end()) return false;
  if (!found->is_boolean()) throw Rejected{};
  return found->get<bool>();
}

// The key name is not checked against the vocabulary. A name that toolkit_key cannot resolve stays
// in the table and is written back by to_json; it just matches no press.
ShortcutBinding read_binding(const json& value) {
  if (!value.is_object()) throw Rejected{};
  const auto key = value.find("key");
  if (key == value.end() || !key->is_string()) throw Rejected{};
  return ShortcutBinding{key->get<std::string>(), read_flag(value, "cmd"), read_flag(value, "ctrl"),
                         read_flag(value, "shift"), read_flag(value, "alt")};
}

std::vector<Pair> read_pairs(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Points into document, which has to stay alive until the loop below has copied the pairs out.
  const json* list = nullptr;
  if (document.is_object()) {
    const auto found = document.find("bindings");
    if (found == document.end()) throw Rejected{};
    list = &*found;
  } else if (document.is_array() && document.size() == 1) {
    // The table may also be an array wrapped around the list: [[["TogglePlay",{"key":"P"}]]] gives
    // one pair. A bare list of one pair, [["TogglePlay",{"key":"P"}]], is unwrapped one level too
    // far, so its first element is a string and the table is rejected.
    list = &document.front();
  } else {
    throw Rejected{};  // also what a parse failure gives (a discarded value)
  }
  if (!list->is_array()) throw Rejected{};
  std::vector<Pair> pairs;
  for (const json& element : *list) {
    if (!element.is_array() || element.size() != 2) throw Rejected{};
    const auto action = read_action(element[0]);
    // Read before the action is tested, so a malformed binding rejects the table even when its
    // action is unknown.
    ShortcutBinding binding = read_binding(element[1]);
    if (action) pairs.emplace_back(*action, std::move(binding));
  }
  return pairs;
}

}  // namespace

// No range check: the action must be one of the enumerators. The view points at a string literal
// and stays valid for the whole run.
std::string_view action_name(ShortcutAction action) { return kActions[static_cast<std::size_t>(action)].name; }
std::string_view action_label(ShortcutAction action) { return kActions[static_cast<std::size_t>(action)].label; }

// Exact, case-sensitive search; the position found is the enum value, which relies on the order of
// kActions.
std::optional<ShortcutAction> action_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    if (kActions[i].name == name) return static_cast<ShortcutAction>(i);
  }
  return std::nullopt;
}

// ---- ShortcutBinding ----------------------------------------------------------------------

std::optional<Key> ShortcutBinding::toolkit_key() const {
  // These spellings are settled here and the others go to key_from_name. Two names may denote one
  // key, as " " and "Space" do.
  if (key == " " || key == "Space") return Key::Space;
  if (key == "Esc") return Key::Escape;
  if (key == "ArrowUp") return Key::Up;
  if (key == "ArrowDown") return Key::Down;
  if (key == "ArrowLeft") return Key::Left;
  if (key == "ArrowRight") return Key::Right;
  if (key == "[") return Key::OpenBracket;
  if (key == "]") return Key::CloseBracket;
  return key_from_name(key);
}

// Joins the held modifiers in the fixed order Ctrl, Alt, Shift, then the key. cmd and ctrl
// together still give one Ctrl: key "ArrowLeft" with cmd, ctrl and alt becomes "Ctrl+Alt+Left".
std::string ShortcutBinding::label() const {
  std::string out;
  auto add = [&out](std::string_view word) {
    if (!out.empty()) out += '+';
    out += word;
  };
  if (cmd || ctrl) add("Ctrl");
  if (alt) add("Alt");
  if (shift) add("Shift");
  if (key == " " || key == "Space") {
    add("Space");
  } else if (key == "Escape") {
    add("Esc");
  } else if (key == "ArrowUp") {
    add("Up");
  } else if (key == "ArrowDown") {
    add("Down");
  } else if (key == "ArrowLeft") {
    add("Left");
  } else if (key == "ArrowRight") {
    add("Right");
  } else {
    add(key);
  }
  return out;
}

// cmd and ctrl are folded into one flag on both sides before comparing, so a binding with ctrl
// fires on a press that reports command. A key name that resolves to nothing is an empty optional,
// which equals no pressed key.
bool ShortcutBinding::matches(Key pressed, const Modifiers& modifiers) const {
  return (cmd || ctrl) == (modifiers.command || modifiers.ctrl) && shift == modifiers.shift &&
         alt == modifiers.alt && toolkit_key() == pressed;
}

// Looser than operator==, which tells cmd from ctrl: F with cmd and F with ctrl are unequal there
// but one chord here. Key names are compared as text, so " " and "Space" count as different.
bool ShortcutBinding::same_chord(const ShortcutBinding& other) const {
  return key == other.key && (cmd || ctrl) == (other.cmd || other.ctrl) && shift == other.shift &&
         alt == other.alt;
}

// Keeps command and ctrl in separate flags, so the stored binding records which of the two was
// reported.
std::optional<ShortcutBinding> binding_from_input(Key key, const Modifiers& modifiers) {
  if (is_modifier_key(key)) return std::nullopt;
  return ShortcutBinding{std::string(written_key_name(key)), modifiers.command, modifiers.ctrl, modifiers.shift,
                         modifiers.alt};
}

// ---- ShortcutSettings ---------------------------------------------------------------------

ShortcutSettings ShortcutSettings::defaults() { return ShortcutSettings{default_pairs()}; }

// Reads, cleans, then fills, in that order: stale pairs must be gone before the search for gaps,
// or an outdated binding would count as present and keep its default out.
ShortcutSettings ShortcutSettings::from_json(std::string_view text) {
  ShortcutSettings settings;
  try {
    settings.bindings = read_pairs(text);
  } catch (const Rejected&) {
    return defaults();
  }
  std::erase_if(settings.bindings, is_stale);
  // Visits the 30 default pairs. Missing actions are appended at the end, so the order of the
  // table can differ from the default order after loading.
  for (Pair& fallback : default_pairs()) {
    auto stored = std::find_if(settings.bindings.begin(), settings.bindings.end(),
                               [&](const Pair& pair) { return pair.first == fallback.first; });
    // A first pair whose key is a bare modifier gets the default chord, because capture refuses
    // such keys too. A key name that resolves to nothing is left as stored.
    if (stored == settings.bindings.end()) {
      settings.bindings.push_back(std::move(fallback));
    } else if (const auto key = stored->second.toolkit_key(); key && is_modifier_key(*key)) {
      stored->second = std::move(fallback.second);
    }
  }
  return settings;
}

// The ordered JSON type keeps the fields in the order they are set here. dump() throws if a key
// name is not valid UTF-8.
std::string ShortcutSettings::to_json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [action, binding] : bindings) {
    nlohmann::ordered_json object;
    object["key"] = binding.key;
    object["cmd"] = binding.cmd;
    object["ctrl"] = binding.ctrl;
    object["shift"] = binding.shift;
    object["alt"] = binding.alt;
    list.push_back(nlohmann::ordered_json::array({std::string(action_name(action)), std::move(object)}));
  }
  nlohmann::ordered_json document;
  document["bindings"] = std::move(list);
  return document.dump();
}

// The pointer goes into the bindings vector: adding a pair, as set() may do, can leave it
// dangling.
const ShortcutBinding* ShortcutSettings::binding_for(ShortcutAction action) const {
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&](const Pair& pair) { return pair.first == action; });
  return found == bindings.end() ? nullptr : &found->second;
}

std::optional<ShortcutAction> ShortcutSettings::action_for_input(Key key, const Modifiers& modifiers,
                                                                 bool text_has_focus) const {
  // Asked first and apart from the loop, since kMatchOrder leaves FocusSearch out. It therefore
  // also wins over another action on the same chord.
  if (const ShortcutBinding* search = binding_for(A::FocusSearch); search && search->matches(key, modifiers)) {
    return A::FocusSearch;
  }
  if (text_has_focus) return std::nullopt;
  // Goes by kMatchOrder and not by table order, so the winner of a shared chord does not depend on
  // how the table was stored: with Space on both TogglePlay and MoveDirectoryUp, MoveDirectoryUp
  // fires.
  for (const ShortcutAction action : kMatchOrder) {
    if (const ShortcutBinding* binding = binding_for(action); binding && binding->matches(key, modifiers)) {
      return action;
    }
  }
  return std::nullopt;
}

// Takes a binding that need not be in the table yet, so it can be asked before set(). The action's
// own pairs are passed over, so keeping its present chord is no conflict. In the result, first is
// the action being bound and second the one already there.
std::optional<ShortcutConflict> ShortcutSettings::conflict_for(ShortcutAction action,
                                                               const ShortcutBinding& binding) const {
  for (const auto& [other, bound] : bindings) {
    if (other != action && bound.same_chord(binding)) return ShortcutConflict{binding, action, other};
  }
  return std::nullopt;
}

// Three entries on one chord give three conflicts: 0 with 1, 0 with 2 and 1 with 2. Two pairs of
// the same action on one chord are listed as well, with first equal to second.
std::vector<ShortcutConflict> ShortcutSettings::conflicts() const {
  std::vector<ShortcutConflict> found;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    for (std::size_t j = i + 1; j < bindings.size(); ++j) {
      if (bindings[i].second.same_chord(bindings[j].second)) {
        found.push_back({bindings[i].second, bindings[i].first, bindings[j].first});
      }
    }
  }
  return found;
}

// Stores the binding without looking for conflicts. Later duplicates of the action keep their old
// chord, which binding_for does not see.
void ShortcutSettings::set(ShortcutAction action, ShortcutBinding binding) {
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&](const Pair& pair) { return pair.first == action; });
  if (found != bindings.end()) {
    found->second = std::move(binding);
  } else {
    bindings.emplace_back(action, std::move(binding));
  }
}

}  // namespace quillmar::shortcuts
