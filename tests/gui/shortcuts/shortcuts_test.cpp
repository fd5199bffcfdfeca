// The shortcut table: defaults, the stored text and its clean-up, matching, conflicts,
// capture and labels, with Ctrl as the command modifier.
#include "gui/shortcuts/shortcuts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmar::shortcuts {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the binding's
// own namespace; inside the unnamed namespace below it would not be found.
void PrintTo(const ShortcutBinding& binding, std::ostream* out) {
  *out << '"' << binding.key << '"' << (binding.cmd ? " cmd" : "") << (binding.ctrl ? " ctrl" : "")
       << (binding.shift ? " shift" : "") << (binding.alt ? " alt" : "");
}

namespace {

using A = ShortcutAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The parameters run cmd, shift, alt, ctrl, unlike the struct's cmd, ctrl, shift, alt, so that the
// rarely used ctrl can be left out: bind("F", true, true) is cmd with shift.
ShortcutBinding bind(std::string key, bool cmd = false, bool shift = false, bool alt = false, bool ctrl = false) {
  return ShortcutBinding{std::move(key), cmd, ctrl, shift, alt};
}

// Sets only the three flags that key presses carry here; ctrl and mac_cmd keep their defaults, and
// Ctrl held down is `command`.
Modifiers press(bool command = false, bool shift = false, bool alt = false) {
  Modifiers m;
  m.command = command;
  m.shift = shift;
  m.alt = alt;
  return m;
}

std::vector<A> actions_of(const ShortcutSettings& settings) {
  std::vector<A> actions;
  for (const auto& pair : settings.bindings) actions.push_back(pair.first);
  return actions;
}

// A stored text holding `pairs`.
std::string stored(std::string_view pairs) { return "{\"bindings\":[" + std::string(pairs) + "]}"; }

// Casting every index checks that each action has a label and a name that reads back. Lookup is
// case-sensitive, so "toggleplay" gives nothing.
TEST(ShortcutActionTest, NamesAndLabels) {
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const A action = static_cast<A>(i);
    EXPECT_EQ(action_from_name(action_name(action)), action);
    EXPECT_FALSE(action_label(action).empty());
  }
  EXPECT_EQ(action_name(A::ImportToTesmor), "ImportToTesmor");
  EXPECT_EQ(action_label(A::TogglePlay), "播放 / 暂停");
  EXPECT_EQ(action_from_name("toggleplay"), std::nullopt);
}

// The two vertical zoom actions are the ones checked to be unbound; binding_for answers nullptr
// for them, so its result must be tested before it is dereferenced unless the action is known to
// be bound.
TEST(ShortcutSettingsTest, DefaultsBindThirtyActionsInTableOrder) {
  const ShortcutSettings defaults = ShortcutSettings::defaults();
  ASSERT_EQ(defaults.bindings.size(), 30u);
  EXPECT_EQ(defaults.binding_for(A::VerticalZoomIn), nullptr);
  EXPECT_EQ(defaults.binding_for(A::VerticalZoomOut), nullptr);
  EXPECT_EQ(defaults.bindings.front().first, A::TogglePlay);
  EXPECT_EQ(defaults.bindings.back().first, A::MoveDirectoryDown);
  EXPECT_EQ(*defaults.binding_for(A::FocusSearch), bind("F", true));
  EXPECT_EQ(*defaults.binding_for(A::RevealSelectedAsset), bind("F", true, true));
  EXPECT_EQ(*defaults.binding_for(A::NudgePlayheadBackward), bind("ArrowLeft", false, false, true));
  EXPECT_EQ(*defaults.binding_for(A::MoveDirectoryUp), bind("["));
  // ImportToDaw (S) and ImportToTesmor (Shift+S) differ: the defaults have no conflict.
  EXPECT_THAT(defaults.conflicts(), IsEmpty());
}

// Covers both effects of set: VerticalZoomIn is appended and TogglePlay replaced. The key text is
// stored as spelled, "Esc" and not "Escape", and cmd and ctrl stay separate flags.
TEST(ShortcutSettingsTest, StoredFormRoundTrips) {
  ShortcutSettings settings = ShortcutSettings::defaults();
  settings.set(A::VerticalZoomIn, bind("ArrowUp", false, false, true));
  settings.set(A::TogglePlay, bind("Esc", false, false, false, true));
  const std::string text = settings.to_json();
  EXPECT_THAT(text, ::testing::StartsWith(
                        "{\"bindings\":[[\"TogglePlay\",{\"key\":\"Esc\",\"cmd\":false,\"ctrl\":true,\"shift\":false,"
                        "\"alt\":false}],[\"PlaySelected\",{\"key\":\"Enter\","));
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
  EXPECT_EQ(ShortcutSettings::from_json(text), settings);
}

// One malformed pair discards the whole text, not only that pair. A wrong type, a missing key, a
// third element or trailing characters all lead to the complete defaults.
TEST(ShortcutSettingsTest, UnreadableTextGivesTheDefaults) {
  const std::string texts[] = {
      "",
      "not json",
      "{}",
      "{\"bindings\":{}}",
      stored("[\"TogglePlay\",{\"key\":\"P\"}]") + " trailing",
      stored("[\"TogglePlay\",{\"cmd\":true}]"),                     // key missing
      stored("[\"TogglePlay\",{\"key\":\"P\",\"cmd\":1}]"),          // wrong type
      stored("[\"TogglePlay\",{\"key\":\"P\"},3]"),                  // three elements
      stored("[7,{\"key\":\"P\"}]"),
      stored("[{\"TogglePlay\":1},{\"key\":\"P\"}]"),
      "[[[\"TogglePlay\",{\"key\":\"P\"}]],1]",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(ShortcutSettings::from_json(text), ShortcutSettings::defaults()) << text;
  }
}

// Unknown members are skipped, members may come in any order and modifiers left out are false. The
// outer object may also be an array, and the action an object whose value is null; the same form
// with the value 1 is refused in the test above.
TEST(ShortcutSettingsTest, ReaderAcceptsItsOtherForms) {
  const std::string texts[] = {
      " { \"extra\": 1, \"bindings\" : [ [ \"TogglePlay\" , { \"alt\":false, \"key\" : \"P\", \"more\":[] } ] ] } ",
      "[[[\"TogglePlay\",{\"key\":\"P\"}]]]",
      stored("[{\"TogglePlay\":null},{\"key\":\"P\"}]"),
  };
  for (const std::string& text : texts) {
    const ShortcutSettings settings = ShortcutSettings::from_json(text);
    ASSERT_EQ(settings.bindings.size(), 30u) << text;
    EXPECT_EQ(settings.bindings.front().first, A::TogglePlay) << text;
    EXPECT_EQ(settings.bindings.front().second, bind("P")) << text;
  }
}

// Stored pairs come first and actions without one are added in default order. TogglePlay leads the
// defaults anyway, so here the order of actions does not change at all.
TEST(ShortcutSettingsTest, OneStoredPairComesFirstAndTheDefaultsFollow) {
  const ShortcutSettings settings = ShortcutSettings::from_json(stored("[\"TogglePlay\",{\"key\":\"P\"}]"));
  std::vector<A> expected = actions_of(ShortcutSettings::defaults());
  EXPECT_EQ(actions_of(settings), expected);
  EXPECT_EQ(settings.bindings.front().second, bind("P"));
  EXPECT_EQ(*settings.binding_for(A::PreviousIdentifiedRegion), bind("ArrowLeft"));
}

// A newer version's command is skipped; the user's other bindings stay.
TEST(ShortcutSettingsTest, AnUnknownActionIsSkippedAndTheRestKept) {
  const ShortcutSettings settings = ShortcutSettings::from_json(
      stored("[\"OpenSpectrogram\",{\"key\":\"G\"}],[\"QuickMark\",{\"key\":\"K\"}],"
             "[{\"ShareToCloud\":null},{\"key\":\"J\",\"cmd\":true}],[\"SetInPoint\",{\"key\":\"N\"}]"));
  // Two of the four pairs are known and take places 0 and 1 in stored order, ahead of their
  // default places; the 28 defaults for other actions follow, which makes 30.
  ASSERT_EQ(settings.bindings.size(), 30u);
  EXPECT_EQ(settings.bindings[0], std::pair(A::QuickMark, bind("K")));
  EXPECT_EQ(settings.bindings[1], std::pair(A::SetInPoint, bind("N")));
  EXPECT_EQ(ShortcutSettings::from_json(settings.to_json()), settings);
}

// Certain stored pairs count as outdated, and only on an exact match: PreviousIdentifiedRegion on
// plain P falls back to ArrowLeft, but with cmd it is kept. An action without a default becomes
// unbound instead.
TEST(ShortcutSettingsTest, StaleBindingsAreDropped) {
  struct Case {
    std::string_view pair;
    A action;
    const ShortcutBinding* expected;  // nullptr = unbound
  };
  // Case holds pointers, so the expected bindings need names; pointers to temporaries would dangle
  // by the time the loop runs.
  const ShortcutBinding arrow_left = bind("ArrowLeft"), cmd_p = bind("P", true), alt_up = bind("ArrowUp", false, false, true),
                        nudge_back = bind("ArrowLeft", false, false, true), arrow_right = bind("ArrowRight"),
                        nudge_forward = bind("ArrowRight", false, false, true);
  const Case cases[] = {
      {"[\"PreviousIdentifiedRegion\",{\"key\":\"P\"}]", A::PreviousIdentifiedRegion, &arrow_left},
      {"[\"PreviousIdentifiedRegion\",{\"key\":\"P\",\"cmd\":true}]", A::PreviousIdentifiedRegion, &cmd_p},
      {"[\"NextIdentifiedRegion\",{\"key\":\"N\"}]", A::NextIdentifiedRegion, &arrow_right},
      {"[\"VerticalZoomIn\",{\"key\":\"ArrowUp\",\"shift\":true}]", A::VerticalZoomIn, nullptr},
      {"[\"VerticalZoomIn\",{\"key\":\"ArrowUp\",\"alt\":true}]", A::VerticalZoomIn, &alt_up},
      {"[\"VerticalZoomOut\",{\"key\":\"ArrowDown\",\"shift\":true}]", A::VerticalZoomOut, nullptr},
      {"[\"NudgePlayheadBackward\",{\"key\":\"ArrowLeft\"}]", A::NudgePlayheadBackward, &nudge_back},
      {"[\"NudgePlayheadForward\",{\"key\":\"ArrowRight\"}]", A::NudgePlayheadForward, &nudge_forward},
  };
  for (const Case& c : cases) {
    const ShortcutSettings settings = ShortcutSettings::from_json(stored(c.pair));
    const ShortcutBinding* got = settings.binding_for(c.action);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.pair;
      // Still 30 entries: the dropped pair left no empty binding behind.
      EXPECT_EQ(settings.bindings.size(), 30u) << c.pair;
    } else {
      ASSERT_NE(got, nullptr) << c.pair;
      EXPECT_EQ(*got, *c.expected) << c.pair;
    }
  }
}

TEST(ShortcutSettingsTest, ModifierKeyBindingsGetTheDefaultUnknownKeysStay) {
  const ShortcutSettings settings = ShortcutSettings::from_json(
      stored("[\"QuickMark\",{\"key\":\"ShiftLeft\"}],[\"SetInPoint\",{\"key\":\"Foo\"}]"));
  EXPECT_EQ(*settings.binding_for(A::QuickMark), bind("M"));
  EXPECT_EQ(*settings.binding_for(A::SetInPoint), bind("Foo"));
  EXPECT_EQ(settings.action_for_input(Key::I, press(), false), std::nullopt);
}

TEST(ShortcutSettingsTest, Matching) {
  // With two actions on one key the earlier entry in the list wins: TogglePlay comes before
  // ImportToDaw, so S plays.
  ShortcutSettings both_on_s = ShortcutSettings::defaults();
  both_on_s.set(A::TogglePlay, bind("S"));
  // FocusSearch is the exception to list order. It shares Space with TogglePlay, which stands
  // first in the list, and still wins.
  ShortcutSettings search_on_space = ShortcutSettings::defaults();
  search_on_space.set(A::FocusSearch, bind("Space"));
  // Matching reads several spellings of a key: "Esc", a single space, a lower-case letter, and a
  // stored name such as "OpenCurlyBracket".
  ShortcutSettings written_apart = ShortcutSettings::defaults();
  written_apart.set(A::ClearMultiSelection, bind("Esc"));
  written_apart.set(A::TogglePlay, bind(" "));
  written_apart.set(A::QuickMark, bind("m"));
  written_apart.set(A::HorizontalZoomIn, bind("OpenCurlyBracket"));
  ShortcutSettings mac_ctrl = ShortcutSettings::defaults();
  mac_ctrl.set(A::QuickMark, bind("K", false, false, false, /*ctrl=*/true));
  const ShortcutSettings defaults = ShortcutSettings::defaults();

  // Modifiers must match exactly. Ctrl+R and Shift+R each have an action, but Ctrl+Shift+R has
  // none and does not fall back to either of them.
  struct Case {
    const ShortcutSettings* settings;
    Key key;
    Modifiers modifiers;
    bool text_focus;
    std::optional<A> action;
  } cases[] = {
      {&defaults, Key::F, press(true), true, A::FocusSearch},  // fires in a text field
      {&defaults, Key::Space, press(), true, std::nullopt},     // nothing else does
      {&defaults, Key::Space, press(), false, A::TogglePlay},
      {&defaults, Key::R, press(true), false, A::OpenFileLocation},
      {&defaults, Key::R, press(true, true), false, std::nullopt},  // an extra modifier
      {&defaults, Key::R, press(false, true), false, A::CaptureIdentifiedRegions},
      {&defaults, Key::F, press(true, true), false, A::RevealSelectedAsset},
      {&defaults, Key::Left, press(false, false, true), false, A::NudgePlayheadBackward},
      {&defaults, Key::Left, press(), false, A::PreviousIdentifiedRegion},
      {&defaults, Key::Up, press(), false, A::SelectPrevious},
      {&defaults, Key::Delete, press(true), false, A::DeleteOriginalFile},
      {&defaults, Key::OpenBracket, press(), false, A::MoveDirectoryUp},
      {&defaults, Key::F, press(), false, std::nullopt},
      {&both_on_s, Key::S, press(), false, A::TogglePlay},
      {&search_on_space, Key::Space, press(), false, A::FocusSearch},
      {&written_apart, Key::Escape, press(), false, A::ClearMultiSelection},
      {&written_apart, Key::Space, press(), false, A::TogglePlay},
      {&written_apart, Key::M, press(), false, A::QuickMark},
      {&written_apart, Key::OpenCurlyBracket, press(), false, A::HorizontalZoomIn},
      {&mac_ctrl, Key::K, press(true), false, A::QuickMark},  // a stored ctrl flag is Ctrl here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.settings->action_for_input(c.key, c.modifiers, c.text_focus), c.action) << key_name(c.key);
  }
}

// conflicts() names the action that stands earlier in the list first. conflict_for puts the action
// asked about first and skips that action's own binding, so TogglePlay on Space reports
// ImportToDaw and not itself.
TEST(ShortcutSettingsTest, Conflicts) {
  ShortcutSettings settings = ShortcutSettings::defaults();
  settings.set(A::ImportToDaw, bind("Space"));
  EXPECT_THAT(settings.conflicts(), ElementsAre(ShortcutConflict{bind("Space"), A::TogglePlay, A::ImportToDaw}));
  EXPECT_EQ(settings.conflict_for(A::QuickMark, bind("Space")),
            (ShortcutConflict{bind("Space"), A::QuickMark, A::TogglePlay}));
  EXPECT_EQ(settings.conflict_for(A::TogglePlay, bind("Space")),
            (ShortcutConflict{bind("Space"), A::TogglePlay, A::ImportToDaw}));
  EXPECT_EQ(settings.conflict_for(A::QuickMark, bind("Space", false, true)), std::nullopt);

  // "Esc" and "Escape" fire alike but are different texts; cmd and ctrl are both Ctrl.
  ShortcutSettings spelled = ShortcutSettings::defaults();
  spelled.set(A::TogglePlay, bind("Esc"));
  EXPECT_THAT(spelled.conflicts(), IsEmpty());
  // The search goes by the key's text: it passes over TogglePlay on "Esc", although that comes
  // earlier, and stops at ClearMultiSelection on "Escape".
  EXPECT_EQ(spelled.conflict_for(A::QuickMark, bind("Escape")),
            (ShortcutConflict{bind("Escape"), A::QuickMark, A::ClearMultiSelection}));
  // The modifiers are compared by effect, so a ctrl flag meets WriteMetadataToFile's binding; the
  // reported conflict keeps the flags as they were asked for.
  EXPECT_EQ(spelled.conflict_for(A::QuickMark, bind("S", false, false, false, /*ctrl=*/true)),
            (ShortcutConflict{bind("S", false, false, false, true), A::QuickMark, A::WriteMetadataToFile}));
}

// Rebinding keeps the action's place, which matters because list order decides between actions on
// the same key. QuickMark stays at index 25, while an unbound action goes to the end as entry 31.
TEST(ShortcutSettingsTest, SetRebindsOrAppends) {
  ShortcutSettings settings = ShortcutSettings::defaults();
  settings.set(A::QuickMark, bind("K"));
  EXPECT_EQ(settings.bindings.size(), 30u);
  EXPECT_EQ(settings.bindings[25], std::pair(A::QuickMark, bind("K")));
  settings.set(A::VerticalZoomIn, bind("ArrowUp", true));
  ASSERT_EQ(settings.bindings.size(), 31u);
  EXPECT_EQ(settings.bindings.back(), std::pair(A::VerticalZoomIn, bind("ArrowUp", true)));
}

// Capture stores the written key names, "ArrowUp" and "[" rather than "Up" and "OpenBracket".
TEST(ShortcutCaptureTest, BindingFromInput) {
  EXPECT_EQ(binding_from_input(Key::Up, press(false, true)), bind("ArrowUp", false, true));
  EXPECT_EQ(binding_from_input(Key::OpenBracket, press()), bind("["));
  EXPECT_EQ(binding_from_input(Key::Z, press(true)), bind("Z", true));
  // mac_cmd alone leaves no trace in the binding on this platform: the result is plain 5.
  Modifiers mac = press();
  mac.mac_cmd = true;
  EXPECT_EQ(binding_from_input(Key::Num5, mac), bind("5"));
  // A modifier key yields no binding even while `command` is held, so callers must check the
  // result before using it.
  for (Key modifier : {Key::ShiftLeft, Key::ShiftRight, Key::ControlLeft, Key::ControlRight, Key::AltLeft,
                       Key::AltRight, Key::SuperLeft, Key::SuperRight}) {
    EXPECT_EQ(binding_from_input(modifier, press(true)), std::nullopt) << key_name(modifier);
  }
  // What is captured fires again.
  const auto captured = binding_from_input(Key::Delete, press(true, true, true));
  ShortcutSettings settings = ShortcutSettings::defaults();
  settings.set(A::QuickMark, *captured);
  EXPECT_EQ(settings.action_for_input(Key::Delete, press(true, true, true), false), A::QuickMark);
}

// Ctrl or Alt is written before Shift, and cmd and ctrl together still give a single "Ctrl".
// Different texts can share a label, as "Esc" and "Escape" do, so a label does not identify the
// stored binding.
TEST(ShortcutLabelTest, LinuxLabels) {
  struct Case {
    ShortcutBinding binding;
    std::string_view label;
  } cases[] = {
      {bind("Z", true), "Ctrl+Z"},
      {bind("F", true, true), "Ctrl+Shift+F"},
      {bind("ArrowLeft", false, false, true), "Alt+Left"},
      {bind("ArrowUp", false, true, true), "Alt+Shift+Up"},
      {bind("S", false, false, false, true), "Ctrl+S"},
      {bind("S", true, false, false, true), "Ctrl+S"},
      {bind(" "), "Space"},
      {bind("Space"), "Space"},
      {bind("Escape"), "Esc"},
      {bind("Esc"), "Esc"},
      {bind("ArrowDown"), "Down"},
      {bind("ArrowRight"), "Right"},
      {bind("["), "["},
      {bind("Delete", true), "Ctrl+Delete"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.binding.label(), c.label) << c.binding.key;
}

}  // namespace
}  // namespace quillmar::shortcuts
