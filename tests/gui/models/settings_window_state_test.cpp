// The settings window's pure rules: the navigation and its badge, the device shown and
// tested, and the routing editor's edits (ids, duplicate, delete, new buses on the device's
// ports, port moves).
#include "gui/models/settings_window_state.h"

#include <gtest/gtest.h>

#include <set>

#include "gui/i18n/i18n.h"

namespace quillmar::settings_window {
namespace {

namespace ar = audio_routing;

TEST(SettingsWindowStateTest, NavigationListsTheTwelvePagesOnceGeneralFirst) {
  std::set<SettingsTab> tabs;
  for (const NavEntry& entry : nav_entries()) tabs.insert(entry.tab);
  // The set merges repeats, so twelve different pages have to be present for this size.
  EXPECT_EQ(tabs.size(), 12u);
  EXPECT_EQ(nav_entries().front().tab, SettingsTab::General);
  EXPECT_EQ(nav_entries()[1].tab, SettingsTab::Audio);
  EXPECT_EQ(nav_entries().back().tab, SettingsTab::Licenses);
  EXPECT_EQ(tab_label(SettingsTab::Database), "数据库");
}

TEST(SettingsWindowStateTest, BadgeTextAndWidth) {
  // Counts above 99 are shown as "99+". The half width depends on the length of the text, not on
  // the count: 9 for one character and 3 more for each further one, so 100 and 123456 are equally
  // wide.
  const struct {
    std::uint64_t count;
    const char* text;
    float half;
  } cases[] = {{7, "7", 9}, {42, "42", 12}, {99, "99", 12}, {100, "99+", 15}, {123456, "99+", 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(badge_text(c.count), c.text);
    EXPECT_EQ(badge_half_width(badge_text(c.count)), c.half) << c.count;
  }
}

TEST(SettingsWindowStateTest, AStaleDeviceShowsItsIdAndTestsOnTheDefault) {
  // One device is present. "gone-usb" stands for a stored choice that is no longer connected, and
  // the empty id for no choice at all.
  const std::vector<DeviceEntry> devices{{"desk", "Desk speakers", {"L", "R", "Sub"}}};
  EXPECT_EQ(shown_device_label(devices, "", "System default"), "System default");
  EXPECT_EQ(shown_device_label(devices, "desk", "System default"), "Desk speakers");
  EXPECT_EQ(shown_device_label(devices, "gone-usb", "System default"), "gone-usb");
  EXPECT_EQ(test_tone_device(devices, "desk"), "desk");
  // No value means that no particular device is asked for, so the tone goes to the default one
  // instead of failing.
  EXPECT_EQ(test_tone_device(devices, "gone-usb"), std::nullopt);
  const std::vector<std::string> fallback{"Analogue 1", "Analogue 2"};
  EXPECT_EQ(device_ports(devices, "desk", fallback), (std::vector<std::string>{"L", "R", "Sub"}));
  // Without a matching device the caller's own port names are used as they are, for a stale id as
  // well as for an empty device list.
  EXPECT_EQ(device_ports(devices, "gone-usb", fallback), fallback);
  EXPECT_EQ(device_ports({}, "", fallback), fallback);
}

// Two buses: the default "main-out" and a 5.1 bus under the given id, which is also the current
// one. Duplicating and deleting both work on the current bus, so they act on the second.
ar::AudioRoutingSettings two_buses(std::string second_id) {
  ar::AudioRoutingSettings routing = ar::AudioRoutingSettings::defaults();
  routing.paths.push_back(ar::AudioPathMapping::for_configuration(second_id, "Surround", "5.1"));
  routing.output_path_id = second_id;
  return routing.normalized();
}

TEST(SettingsWindowStateTest, DuplicateTakesTheFirstFreeNumberAndMakesTheCopyCurrent) {
  // The buses are "main-out" and "output-3". The copy becomes "output-4" although "output-2" is
  // unused, so a gap below is not filled. The same number is put after the copied bus's name.
  const auto duplicated = with_current_bus_duplicated(two_buses("output-3"));
  ASSERT_TRUE(duplicated);
  ASSERT_EQ(duplicated->paths.size(), 3u);
  const ar::AudioPathMapping& copy = duplicated->paths.back();
  EXPECT_EQ(copy.id, "output-4");
  EXPECT_EQ(copy.name, "Surround 4");
  EXPECT_EQ(copy.channel_count, 6);
  // The routes are copied as they are, so the copy plays on the same ports as its source.
  EXPECT_EQ(copy.routes, duplicated->paths[1].routes);
  EXPECT_EQ(duplicated->output_path_id, "output-4");

  ar::AudioRoutingSettings lost = two_buses("output-3");
  // Set after two_buses has normalised the settings, so that the unknown id reaches the call
  // unchanged.
  lost.output_path_id = "nowhere";
  EXPECT_FALSE(with_current_bus_duplicated(lost)) << "no current bus: nothing to copy";
}

TEST(SettingsWindowStateTest, DeleteMakesTheFirstBusCurrentAndKeepsTheLastOne) {
  ar::AudioRoutingSettings routing = two_buses("output-2");
  // All three roles now point at the bus about to go. Each has to move to the remaining bus, or it
  // would name one that no longer exists.
  routing.default_path_id = routing.monitor_path_id = "output-2";
  const auto deleted = without_current_bus(routing);
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->paths.size(), 1u);
  EXPECT_EQ(deleted->output_path_id, "main-out");
  EXPECT_EQ(deleted->default_path_id, "main-out");
  EXPECT_EQ(deleted->monitor_path_id, "main-out");
  EXPECT_FALSE(without_current_bus(*deleted)) << "the last bus stays";
}

TEST(SettingsWindowStateTest, NewBusesOfEveryConfigurationOnTheDefaultPorts) {
  const std::vector<std::string> ports{"Analogue 1", "Analogue 2"};
  // Expected channel counts in the order of output_configurations(). A configuration added there
  // needs its count here at the same position, because the loop reads the two side by side.
  const std::uint16_t channels[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::size_t i = 0;
  for (std::string_view configuration : output_configurations()) {
    SCOPED_TRACE(std::string(configuration));
    const ar::AudioRoutingSettings added = with_new_bus(ar::AudioRoutingSettings::defaults(), configuration, ports);
    ASSERT_EQ(added.paths.size(), 2u);
    const ar::AudioPathMapping& bus = added.paths.back();
    EXPECT_EQ(bus.id, "output-2");
    // The name is built from the configuration's label, and the id is the next number after the
    // one default bus.
    EXPECT_EQ(bus.name, ar::configuration_label(configuration) + " Out");
    EXPECT_EQ(bus.channel_count, channels[i++]);
    EXPECT_EQ(added.output_path_id, "output-2");
    // The device has two ports, so just the first two channels get one. The others keep their
    // place in the list without a port.
    for (std::size_t c = 0; c < bus.port_names.size(); ++c) {
      EXPECT_EQ(bus.port_names[c], c < 2 ? std::optional<std::string>(ports[c]) : std::nullopt) << c;
    }
    // Routes are indexed by port position, and the value is the channel that plays there.
    // Positions from 2 on have no port behind them and must stay empty.
    for (std::size_t p = 2; p < bus.routes.size(); ++p) EXPECT_EQ(bus.routes[p], std::nullopt) << p;
  }
  // Without port names the bus is still added, but none of its channels is connected.
  const ar::AudioRoutingSettings none = with_new_bus(ar::AudioRoutingSettings::defaults(), "5.1", {});
  for (const auto& route : none.paths.back().routes) EXPECT_EQ(route, std::nullopt) << "no device ports: no routes";
}

TEST(SettingsWindowStateTest, APortTakenByAnotherChannelMovesAndUnconnectedClears) {
  const std::vector<std::string> ports{"A1", "A2", "A3"};
  ar::AudioRoutingSettings routing = ar::AudioRoutingSettings::defaults();
  // Channel 0 starts on A1 and channel 1 on A2. Giving A2 to channel 0 has to take it away from
  // channel 1, since a port carries one channel at a time.
  routing.paths[0].port_names = {"A1", "A2"};
  const auto moved = with_port_assignment(routing, "main-out", 0, std::string("A2"), ports);
  ASSERT_TRUE(moved);
  const ar::AudioPathMapping& bus = moved->paths[0];
  EXPECT_EQ(bus.port_names[0], "A2");
  EXPECT_EQ(bus.port_names[1], std::nullopt) << "channel 1 lost its port";
  EXPECT_EQ(shown_port(bus, 1, ports, "Not connected"), "A2") << "falls back to the port at its own position";
  // A2 is at position 1, so routes[1] now holds channel 0. The size is asserted first because the
  // next line indexes into the list.
  ASSERT_GE(bus.routes.size(), 2u);
  EXPECT_EQ(bus.routes[1], 0u);

  // Passing no port disconnects the channel. Afterwards no route may hold channel 0, at whatever
  // position it was.
  const auto cleared = with_port_assignment(*moved, "main-out", 0, std::nullopt, ports);
  ASSERT_TRUE(cleared);
  for (const auto& route : cleared->paths[0].routes) EXPECT_NE(route, std::optional<std::uint32_t>(0u));
  EXPECT_FALSE(with_port_assignment(routing, "gone", 0, std::string("A1"), ports)) << "a vanished bus";
  // Channel 5 has no port name, and the device has just three ports, so there is none at its
  // position to fall back to and the given text is shown.
  EXPECT_EQ(shown_port(cleared->paths[0], 5, ports, "Not connected"), "Not connected");
}

TEST(ThemePageDataTest, CustomThemeTestAndFontNames) {
  // Names are compared after trimming and without regard to case, so "  night edit " finds "Night
  // Edit". A name that is not in the list is not a custom theme, and an empty list matches
  // nothing.
  const std::vector<std::string> custom{"Night Edit", "暗房"};
  EXPECT_TRUE(is_custom_theme(custom, "  night edit "));
  EXPECT_TRUE(is_custom_theme(custom, "暗房"));
  EXPECT_FALSE(is_custom_theme(custom, "石灰蓝"));
  EXPECT_FALSE(is_custom_theme({}, ""));
  EXPECT_EQ(theme_preset_names().size(), 9u);
  // The light and dark lists have to add up to the full number of presets, so a new preset also
  // needs a place in one of them.
  EXPECT_EQ(light_theme_preset_names().size() + dark_theme_preset_names().size(), 9u);
  // An ordinary font name is shown as it is. Just the built-in choices are replaced by a
  // translated text.
  EXPECT_EQ(theme_font_display_name("DejaVu Sans"), "DejaVu Sans");
  EXPECT_EQ(theme_font_display_name("系统默认"), i18n::translate("系统默认"));
  // The built-in choice is named by the face the window draws it with.
  EXPECT_EQ(theme_font_display_name("MiSans（内置）"), i18n::translate("Noto Sans（界面字体）"));
  EXPECT_EQ(theme_font_display_name("MiSans（内置）").find("MiSans"), std::string::npos);
}

// The licence table document: groups and rows in its order; a row needing data the build
// did not embed, a row or group without its texts, and a document that is not one, drop out.
TEST(LicenceDocumentTest, RowsInDocumentOrderWithoutWhatTheBuildLacks) {
  // Besides two usable rows, the document has a row without a source, an element that is a string,
  // a row whose data neither lookup below provides, and a group without a title.
  const std::string_view document = R"({"groups": [
    {"title": "音频", "rows": [
      {"component": "FFmpeg", "kind": "音频解码与图片缩放", "licence": "GNU GPL 2+", "source": "https://ffmpeg.org",
       "loads": ["libavformat.so.59"]},
      {"component": "Word forms", "kind": "英文词形表（内置）", "licence": "SCOWL License", "source": "https://a.example",
       "shown_with": "search/word_forms.tsv"},
      {"component": "Nameless source", "kind": "音频", "licence": "MIT License"},
      "not a row"]},
    {"title": "字体", "rows": [{"component": "Only data", "kind": "字体", "licence": "x", "source": "https://b.example",
                              "shown_with": "fonts/absent"}]},
    {"rows": [{"component": "Untitled group", "kind": "字体", "licence": "x", "source": "https://c.example"}]}]})";
  // Flattens the groups to "title/component", which checks order and grouping in one comparison. A
  // group without rows leaves no trace in this list.
  const auto names = [](const std::vector<LicenceGroup>& groups) {
    std::vector<std::string> seen;
    for (const LicenceGroup& group : groups) {
      for (const LicenceRow& row : group.rows) seen.push_back(group.title + "/" + row.component);
    }
    return seen;
  };
  // Answers whether a resource is built in. With it the "Word forms" row appears, and with the
  // lookup that always says no it drops out, while the row that asks for no data stays in both
  // cases.
  const auto with_word_forms = [](std::string_view name) { return name == "search/word_forms.tsv"; };
  EXPECT_EQ(names(parse_licence_groups(document, with_word_forms)),
            (std::vector<std::string>{"音频/FFmpeg", "音频/Word forms"}));
  EXPECT_EQ(names(parse_licence_groups(document, [](std::string_view) { return false; })),
            (std::vector<std::string>{"音频/FFmpeg"}));
  const auto groups = parse_licence_groups(document, with_word_forms);
  // Stops the test here if nothing was parsed, since the lines below index the first group.
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].rows[0].kind, "音频解码与图片缩放");
  EXPECT_EQ(groups[0].rows[0].licence, "GNU GPL 2+");
  EXPECT_EQ(groups[0].rows[0].source, "https://ffmpeg.org");
  // Empty text, JSON of the wrong shape, JSON that is cut off and plain text all give an empty
  // list.
  for (std::string_view broken : {"", "[1, 2]", "{\"groups\": {}}", "{\"groups\": [", "not json"}) {
    EXPECT_TRUE(parse_licence_groups(broken, with_word_forms).empty()) << broken;
  }
}

// The about page's links open only addresses a browser can reach: http or https, with a host
// that is not a reserved ".invalid" name (the build's defaults).
TEST(AboutCreditsTest, OnlyAWebAddressOnARealHostCounts) {
  // The host is what remains once the user part before "@", the port and a closing dot are taken
  // off, and it is compared without regard to case. So a normal name before the "@" does not help
  // a reserved host after it. Reserved means the last label of the host: "invalid.example" ends in
  // "example" and counts as real.
  const std::pair<const char*, bool> cases[] = {
      {"https://maker.example/manual", true},
      {" HTTP://Maker.Example ", true},
      {"https://user@maker.example:8443/x", true},
      {"https://www.quillmar.invalid/", false},
      {"https://WWW.QUILLMAR.INVALID./manual", false},
      {"https://invalid/", false},
      {"https://maker.example@x.invalid/", false},
      {"https://x.invalid:443", false},
      {"https://invalid.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, configured] : cases) EXPECT_EQ(is_configured_web_address(url), configured) << url;
}

TEST(AboutCreditsTest, TheDirectorsAnchorsAndTheAddressesTheBuildLacks) {
  // Entries are separated by "|", and the part after "=" is an anchor for directors but a full
  // address for firms. The first director's link is the director page, a "#" and the trimmed
  // anchor. The entry with an anchor but no name is dropped, and so is the empty one after the
  // last "|".
  const AboutCredits given =
      about_credits({.maker_site = "https://maker.example/", .manual = "https://maker.example/m",
                     .sound_director_page = "https://maker.example/d",
                     .sound_directors = " Hana Moriya = hana-moriya |Chen Lu|=nobody|",
                     .thanked_firms = "Ember=https://ember.example/|Tide=https://tide.invalid/"});
  const std::vector<AboutLink> directors{{"Hana Moriya", "https://maker.example/d#hana-moriya"},
                                         {"Chen Lu", std::nullopt}};
  EXPECT_EQ(given.sound_directors, directors) << "trimmed; no anchor, no link; a nameless entry dropped";
  // The second firm's address is on a reserved host, so the firm keeps its name and loses just the
  // link.
  const std::vector<AboutLink> firms{{"Ember", "https://ember.example/"}, {"Tide", std::nullopt}};
  EXPECT_EQ(given.thanked_firms, firms);
  EXPECT_TRUE(about_credits({}).sound_directors.empty()) << "nobody is credited unless the build lists them";
  EXPECT_EQ(given.maker_site, "https://maker.example/");
  EXPECT_EQ(given.manual, "https://maker.example/m");
  // With the director page on a reserved host, even a director who has an anchor gets no link.
  const AboutCredits reserved = about_credits({.maker_site = "https://www.quillmar.invalid/", .manual = "",
                                               .sound_director_page = "https://www.quillmar.invalid/d",
                                               .sound_directors = "A=a",
                                               .thanked_firms = "B=https://b.example/"});
  EXPECT_EQ(reserved.maker_site, std::nullopt);
  EXPECT_EQ(reserved.manual, std::nullopt);
  for (const AboutLink& link : reserved.sound_directors) EXPECT_EQ(link.url, std::nullopt) << link.name;
  // The loop above would also pass on an empty list, so the size has to be checked as well.
  ASSERT_EQ(reserved.sound_directors.size(), 1u) << "a director stays credited without the page";
  ASSERT_EQ(reserved.thanked_firms.size(), 1u);
  EXPECT_EQ(reserved.thanked_firms[0].url, "https://b.example/") << "a firm's own site does not need the maker's";
}

}  // namespace
}  // namespace quillmar::settings_window
