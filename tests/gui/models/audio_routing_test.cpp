// Output paths: normalisation, speaker names, port assignment, the selected routes and
// the stored form.
#include "gui/models/audio_routing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gui/i18n/i18n.h"
#include "gui/models/stored_json.h"

namespace quillmar::audio_routing {
namespace {

using Ports = std::vector<std::optional<std::string>>;
// Stands for an unset route and an unset port name alike, as nullopt converts to either optional
// type.
constexpr auto none = std::nullopt;

// Builds a path exactly as it might be stored, with nothing corrected. Routes and ports left out
// stay empty, which is a case normalisation has to fill in.
AudioPathMapping stored_path(std::string id, std::uint16_t channels, std::string configuration, Routes routes = {},
                             Ports ports = {}) {
  return AudioPathMapping{std::move(id), "Path", channels, std::move(configuration), std::move(routes), std::move(ports)};
}

TEST(AudioRoutingTest, PathNormalisation) {
  const Routes fifteen_unset(15);
  Ports fifteen_ports;
  for (int i = 1; i <= 15; ++i) fifteen_ports.emplace_back("Analogue " + std::to_string(i));
  // The one set entry sits at index 16, past the fifteen that are kept, so a correct cut leaves
  // only unset routes. A longer cut would show up both in the length and in that 0.
  Routes twenty(20);
  twenty[16] = 0;
  // A route's index is the device output and its value is the path's channel, so on a two-channel
  // path the values 2 and 20 become unset. Routes are padded to the channel count but may be
  // longer, up to 15; port names match the channel count exactly. The count itself is held to 1 to
  // 15 and is never changed to suit the layout: two channels named "5.1" stay two.
  struct Case {
    const char* what;
    AudioPathMapping stored;
    std::uint16_t channels;
    std::string configuration;
    Routes routes;
    Ports ports;
  } cases[] = {
      {"no channels, no layout, no ports", stored_path("p", 0, ""), 1, "mono", {none}, {"Analogue 1"}},
      {"forty channels, no layout", stored_path("p", 40, ""), 15, "stereo", fifteen_unset, fifteen_ports},
      {"layout with spaces", stored_path("p", 6, " 5.1 "), 6, "5.1", Routes(6), Ports{}},
      {"layout in capitals", stored_path("p", 4, "LRCS"), 4, "lrcs", Routes(4), Ports{}},
      {"three-channel layout name", stored_path("p", 3, "3.0"), 3, "stereo", Routes(3), Ports{}},
      {"unknown layout name", stored_path("p", 2, "custom"), 2, "stereo", Routes(2), Ports{}},
      {"layout count kept apart from the channel count", stored_path("p", 2, "5.1"), 2, "5.1", Routes(2), Ports{}},
      {"empty layout by count", stored_path("p", 13, ""), 13, "stereo", Routes(13), Ports{}},
      {"route from channel 20", stored_path("p", 2, "stereo", {20, 1}), 2, "stereo", {none, 1}, Ports{}},
      {"route from a channel the path lacks", stored_path("p", 2, "stereo", {0, 2, 1}), 2, "stereo", {0, none, 1},
       Ports{}},
      {"twenty routes cut to fifteen", stored_path("p", 2, "stereo", twenty), 2, "stereo", fifteen_unset, Ports{}},
      {"port names trimmed, padded, blank unset", stored_path("p", 3, "", {}, {" A ", ""}), 3, "stereo", Routes(3),
       {"A", none, none}},
      {"port names cut to the channel count", stored_path("p", 1, "", {}, {"A", "B"}), 1, "mono", Routes(1), {"A"}},
  };
  for (const auto& c : cases) {
    AudioRoutingSettings settings;
    settings.paths.push_back(c.stored);
    const auto path = settings.normalized().paths.at(0);
    EXPECT_EQ(path.channel_count, c.channels) << c.what;
    EXPECT_EQ(path.configuration, c.configuration) << c.what;
    EXPECT_EQ(path.routes, c.routes) << c.what;
    // An empty expectation stands for "Analogue 1" … "Analogue n".
    Ports ports = c.ports;
    // Because of this shorthand no row can expect an empty port list. None needs to, as the
    // channel count is at least 1 and each channel has an entry, set or unset.
    if (ports.empty()) {
      for (int i = 1; i <= c.channels; ++i) ports.emplace_back("Analogue " + std::to_string(i));
    }
    EXPECT_EQ(path.port_names, ports) << c.what;
  }
}

TEST(AudioRoutingTest, PathsAndPathIds) {
  // Sets only the default and output ids. The monitor and audition ids keep what a new record
  // holds, so they show what normalisation does with ids nobody chose.
  auto normalized_ids = [](std::vector<std::string> ids, std::string default_id, std::string output_id) {
    AudioRoutingSettings settings;
    for (auto& id : ids) settings.paths.push_back(stored_path(id, 2, "stereo"));
    settings.default_path_id = std::move(default_id);
    settings.output_path_id = std::move(output_id);
    return settings.normalized();
  };
  auto ids_of = [](const AudioRoutingSettings& s) {
    std::vector<std::string> ids;
    for (const auto& p : s.paths) ids.push_back(p.id);
    return ids;
  };

  // The first path with a given id stays and later ones are dropped. The blank output id follows
  // the default to "b", but the monitor id does not and ends as main-out.
  auto dup = normalized_ids({"main-out", "main-out", "b"}, "b", "");
  EXPECT_EQ(ids_of(dup), (std::vector<std::string>{"main-out", "b"}));
  EXPECT_EQ(dup.output_path_id, "b") << "a blank output follows a valid default";
  EXPECT_EQ(dup.monitor_path_id, "main-out");

  auto blank = normalized_ids({"main-out", "  "}, "nowhere", " ");
  EXPECT_EQ(ids_of(blank), (std::vector<std::string>{"main-out"})) << "a blank id becomes main-out and is a duplicate";
  EXPECT_EQ(blank.default_path_id, "main-out");
  EXPECT_EQ(blank.output_path_id, "main-out");

  // The order matters here: the id must be cut to 128 characters before it is looked up. Looked up
  // first, the 130 characters would match no path and the default would fall back to "a", as it
  // does in the second case, where no path has the cut name.
  const std::string long_id(130, 'x');
  auto cut = normalized_ids({"a", long_id.substr(0, 128)}, long_id, long_id);
  EXPECT_EQ(cut.default_path_id, long_id.substr(0, 128)) << "cut to 128 characters, then it names a path";
  auto cut_missing = normalized_ids({"a"}, long_id, long_id);
  EXPECT_EQ(cut_missing.default_path_id, "a");

  auto empty = AudioRoutingSettings{}.normalized();
  EXPECT_EQ(empty, AudioRoutingSettings::defaults()) << "no paths: the default path, every id naming it";

  AudioRoutingSettings named;
  // Id and name are trimmed first, so a name of blanks counts as missing and gets the stock name.
  named.paths.push_back(AudioPathMapping{" id ", "  ", 2, "stereo", {0, 1}, {}});
  EXPECT_EQ(named.normalized().paths[0].id, "id");
  EXPECT_EQ(named.normalized().paths[0].name, "音频路径");
}

TEST(AudioRoutingTest, DefaultAndActiveRoutes) {
  const auto defaults = AudioRoutingSettings::defaults();
  ASSERT_EQ(defaults.paths.size(), 1u);
  EXPECT_EQ(defaults.paths[0], (AudioPathMapping{"main-out", "主输出", 2, "stereo", {0, 1}, {"Analogue 1", "Analogue 2"}}));
  // Normalising the defaults must change nothing, otherwise a fresh record would differ from
  // itself after a load.
  EXPECT_EQ(defaults.normalized(), defaults);
  EXPECT_EQ(defaults.active_routes(), (Routes{0, 1}));

  AudioRoutingSettings s;
  // The three paths have different routes, so each result tells which path was picked. The ids are
  // tried on a record that was not normalised, so active_routes() must cope by itself with ids
  // that name no path.
  s.paths = {stored_path("a", 1, "mono", {0}), stored_path("b", 2, "stereo", {none, 1}),
             stored_path("c", 2, "stereo", {1, 0})};
  s.output_path_id = "c";
  s.default_path_id = "b";
  EXPECT_EQ(s.active_routes(), (Routes{1, 0}));
  s.output_path_id = "missing";
  EXPECT_EQ(s.active_routes(), (Routes{none, 1})) << "then the default path";
  s.default_path_id = "missing";
  EXPECT_EQ(s.active_routes(), (Routes{0})) << "then the first path";
}

TEST(AudioRoutingTest, ForConfigurationAndLabels) {
  // Only the layout is trimmed here; id and name keep their blanks until normalized() runs. The
  // layout alone decides the channel count, and each channel is routed to the output of the same
  // number.
  const auto path = AudioPathMapping::for_configuration(" id ", " name ", " 5.1 ");
  EXPECT_EQ(path, (AudioPathMapping{" id ", " name ", 6, "5.1", {0, 1, 2, 3, 4, 5},
                                    {"Analogue 1", "Analogue 2", "Analogue 3", "Analogue 4", "Analogue 5",
                                     "Analogue 6"}}));
  EXPECT_EQ(AudioPathMapping::for_configuration("a", "b", "nonsense").configuration, "stereo");
  EXPECT_EQ(AudioPathMapping::for_configuration("a", "b", "7.1.4").channel_count, 12);

  // The channel count sets how many labels there are and the layout supplies their names: eight
  // channels of "5.1" use its six speakers, then "Ch 7" and "Ch 8". A count of 0 still gives one
  // label. The layout must match exactly, so " stereo" with its blank gets plain channel numbers.
  struct Case {
    std::uint16_t channels;
    std::string configuration;
    std::vector<std::string> labels;
  } cases[] = {
      {2, "5.1", {"Left", "Right"}},
      {8, "5.1", {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround", "Ch 7", "Ch 8"}},
      {0, "mono", {"Mono"}},
      {3, "custom", {"Ch 1", "Ch 2", "Ch 3"}},
      {2, " stereo", {"Ch 1", "Ch 2"}},
      {10, "7.1.2",
       {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround", "Left Rear", "Right Rear", "Top Front Left",
        "Top Front Right"}},
      {4, "lrcs", {"Left", "Right", "Center", "Center Surround"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_path("p", c.channels, c.configuration).channel_labels(), c.labels) << c.configuration;
  }

  // Shown in the interface language, every layout's speakers and word too; stored as they were.
  i18n::set_language("ja");
  EXPECT_EQ(shown_channel_labels(stored_path("p", 3, "stereo")),
            (std::vector<std::string>{"左", "右", "チャンネル 3"}));
  // Only the word followed by a number is translated. A bare "Analogue" or a device's own port
  // name is shown as it is, since it may be a real name.
  EXPECT_EQ(shown_port_name("Analogue 2"), "アナログ 2");
  EXPECT_EQ(shown_port_name("Analogue"), "Analogue");
  EXPECT_EQ(shown_port_name("USB Out 1"), "USB Out 1");
  EXPECT_EQ(shown_bus_name("立体声 Out"), "ステレオ 出力");
  EXPECT_EQ(shown_bus_name("主输出"), "メイン出力");
  EXPECT_EQ(shown_bus_name("Drums"), "Drums");
  // A speaker name without a Japanese entry would stay in English and so contain lower-case Latin
  // letters; LFE is the one label allowed through. In the same way, 声 in the translated layout
  // word would mean the Chinese text was left as it was.
  for (const char* layout : {"mono", "stereo", "lrcs", "5.0", "5.1", "7.0", "7.1", "7.0.2", "7.1.2", "7.0.4", "7.1.4"}) {
    const AudioPathMapping path = AudioPathMapping::for_configuration("p", "n", layout);
    for (const std::string& label : shown_channel_labels(path)) {
      EXPECT_TRUE(label == "LFE" || label.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
          << layout << ": " << label;
    }
    EXPECT_EQ(i18n::translate(configuration_label(layout)).find("声"), std::string::npos) << layout;
  }
  i18n::set_language("en");
  EXPECT_EQ(shown_channel_labels(stored_path("p", 2, "stereo")), (std::vector<std::string>{"Left", "Right"}));
  EXPECT_EQ(shown_bus_name("立体声 Out"), "Stereo Out");
  EXPECT_EQ(i18n::translate(configuration_label("stereo")), "Stereo");
  // The language is shared state that outlives this test, so it is put back for whatever runs next
  // in the same process.
  i18n::set_language("zh");

  EXPECT_EQ(configuration_label("mono"), "单声道");
  EXPECT_EQ(configuration_label("stereo"), "立体声");
  EXPECT_EQ(configuration_label("7.0.4"), "7.0.4");
  // configuration_label() wants the exact spelling and calls anything else custom, while
  // canonical_configuration() trims first and falls back to "stereo". Labels should therefore be
  // asked for with a canonical name.
  EXPECT_EQ(configuration_label("Stereo"), "自定义");
  EXPECT_EQ(canonical_configuration("  7.0.2\t"), "7.0.2");
  EXPECT_EQ(canonical_configuration(""), "stereo");
}

TEST(AudioRoutingTest, PortAssignment) {
  const std::vector<std::string> device = {"Analogue 1", "Analogue 2", "Analogue 3"};
  const auto base = AudioRoutingSettings::defaults().paths[0];
  // A port serves one channel at a time. Starting from routes {0, 1}, giving "Analogue 2" to
  // channel 0 clears output 0, sets output 1 to channel 0 and takes the name from channel 1.
  // Without a device list the port's position is unknown, so the names change and channel 0 loses
  // its route, but output 1 keeps channel 1.
  struct Case {
    const char* what;
    std::size_t channel;
    std::optional<std::string> port;
    std::vector<std::string> device;
    Routes routes;
    Ports ports;
  } cases[] = {
      {"second port to channel 0 takes it from channel 1", 0, "Analogue 2", {"Analogue 1", "Analogue 2"},
       {none, 0}, {"Analogue 2", none}},
      {"clearing a channel's port", 0, none, device, {none, 1}, {none, "Analogue 2"}},
      {"a port past the routes pads them", 1, "Analogue 3", device, {0, none, 1}, {"Analogue 1", "Analogue 3"}},
      {"a name the device lacks is kept without a route", 1, "Elsewhere", device, {0, none}, {"Analogue 1", "Elsewhere"}},
      {"a blank name means no port", 1, "  ", device, {0, none}, {"Analogue 1", none}},
      {"a trimmed name finds its port", 1, " Analogue 3 ", device, {0, none, 1}, {"Analogue 1", "Analogue 3"}},
      {"no device ports: the name only", 0, "Analogue 2", {}, {none, 1}, {"Analogue 2", none}},
      {"a channel outside the path changes nothing", 2, "Analogue 1", device, {0, 1}, {"Analogue 1", "Analogue 2"}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, because apply_port_assignment() changes the path in place.
    auto path = base;
    apply_port_assignment(path, c.channel, c.port, c.device);
    EXPECT_EQ(path.routes, c.routes) << c.what;
    EXPECT_EQ(path.port_names, c.ports) << c.what;
  }
}

TEST(AudioRoutingTest, StoredForm) {
  const auto defaults = AudioRoutingSettings::defaults();
  // Pins key order and spelling of the stored text, so renaming or moving a key fails here.
  EXPECT_EQ(to_json(defaults).dump(),
            R"({"paths":[{"id":"main-out","name":"主输出","channel_count":2,"configuration":"stereo",)"
            R"("routes":[0,1],"port_names":["Analogue 1","Analogue 2"]}],"default_path_id":"main-out",)"
            R"("monitor_path_id":"main-out","audition_path_id":"main-out","output_path_id":"main-out"})");
  AudioRoutingSettings odd;
  // Deliberately not normalised: an empty layout and unset entries must survive storing and
  // reading, which shows that neither step corrects values.
  odd.paths.push_back(stored_path("x", 3, "", {none, 2}, {none, "B"}));
  odd.output_path_id = "x";
  // Parsed with plain nlohmann::json, which sorts keys, so the reader must find fields by name and
  // not by position.
  auto round = audio_routing_from_json(nlohmann::json::parse(to_json(odd).dump()));
  ASSERT_TRUE(round) << round.error();
  EXPECT_EQ(*round, odd);

  // No expected value means the whole record must be refused. Unlike the app settings reader there
  // is no field-by-field rescue: one route of -1, or a channel count of 70000, which is over the
  // 65535 a uint16 holds, rejects everything.
  struct Case {
    const char* text;
    std::optional<AudioRoutingSettings> expected;
  };
  // Records may also come as arrays, with values in field order: [[["a","A",1]],"a"] is a path
  // list followed by the default path id. Fields missing at the end take their defaults, so the
  // path becomes "stereo" despite its single channel.
  AudioRoutingSettings from_arrays;
  from_arrays.paths.push_back(AudioPathMapping{"a", "A", 1, "stereo", {}, {}});
  from_arrays.default_path_id = "a";
  AudioRoutingSettings from_object;
  from_object.paths.push_back(AudioPathMapping{"a", "A", 1, "stereo", {}, {}});
  const Case cases[] = {
      {"{}", AudioRoutingSettings{}},
      {R"([[["a","A",1]],"a"])", from_arrays},
      {R"({"paths":[{"id":"a","name":"A","channel_count":1,"extra":true}]})", from_object},
      {R"({"paths":[{"name":"A","channel_count":1}]})", std::nullopt},
      {R"({"paths":[["a","A"]]})", std::nullopt},
      {R"({"paths":[{"id":"a","name":"A","channel_count":70000}]})", std::nullopt},
      {R"({"paths":[{"id":"a","name":"A","channel_count":1,"routes":[-1]}]})", std::nullopt},
      {R"({"paths":[{"id":"a","name":"A","channel_count":1,"port_names":[3]}]})", std::nullopt},
      {R"({"paths":[{"id":"a","id":"b","name":"A","channel_count":1}]})", std::nullopt},
      {R"(["p","a","b","c","d","e"])", std::nullopt},
      {R"("routing")", std::nullopt},
  };
  for (const auto& c : cases) {
    // An ordinary parse into nlohmann::json keeps just one value of a repeated key, so the row
    // with two ids would look valid. This parser leaves a mark the reader can refuse.
    const auto parsed = ui_state::parse_marking_duplicates(c.text);
    // Every text in the table is valid JSON, so a refusal further down comes from the reader and
    // not from the parser.
    ASSERT_TRUE(parsed) << c.text;
    const auto read = audio_routing_from_json(*parsed);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillmar::audio_routing
