/*
 * Runs the rack commands that need stored data: adding a slot from the plug-in catalogue, and
 * saving, listing and loading presets. The fixture gives each test a fresh rack, a catalogue
 * database and the library database. Commands change the rack through the shared manager, and
 * dsp_rack_get_state shows afterwards what they did or left alone. Loading is tested most closely,
 * since a preset body is matched with the catalogue before its slots may run.
 */
#include "core/dsp_rack_library/rack_library_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "tests/support/library_test.h"

namespace quillmar::dsp_rack_commands {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class RackLibraryTest : public testing::LibraryTest {
 protected:
  // The base set-up comes first because home() is needed for the catalogue's path. Without the
  // wrapper a fatal failure in the base would only end the base's function and this one would
  // carry on.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto opened = GlobalDb::open_at(home() / "vst_plugins.db");
    ASSERT_TRUE(opened) << opened.error();
    catalogue_ = *opened;
  }
  // Name and class are derived from the id, so a test can tell catalogue values from preset
  // values: "vst3:a" gets the class "class-vst3:a". The assertion leaves only this helper, not the
  // calling test.
  void catalogue(const std::string& id, const std::string& path, const std::string& status = "ok") {
    VstPluginInput row;
    row.id = id;
    row.format = "vst3";
    row.path = path;
    row.name = "Name of " + id;
    row.class_id = "class-" + id;
    row.scan_status = status;
    ASSERT_TRUE(catalogue_->upsert_vst_plugin(row));
  }
  // Stores the body directly, without dsp_rack_save_preset, so that texts the rack itself would
  // not write can be loaded. It returns a value, which rules out ASSERT macros; after a failed
  // save the id is empty.
  std::string saved_body(const std::string& body) {
    auto saved = db::save_dsp_rack_preset(db(), "p", body);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->id : "";
  }

  SharedRack rack_ = std::make_shared<DspRackManager>();
  std::shared_ptr<GlobalDb> catalogue_;
};

TEST_F(RackLibraryTest, AddingTakesTheCatalogueRow) {
  catalogue("vst3:a", "/plugins/A.vst3");
  auto missing = dsp_rack_add_slot("vst3:none", rack_, catalogue_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "VST plugin not found: vst3:none");
  // A refused add must not leave a half-filled slot behind.
  EXPECT_EQ(dsp_rack_get_state(rack_)->slots.size(), 0u);
  auto added = dsp_rack_add_slot("vst3:a", rack_, catalogue_);
  ASSERT_TRUE(added) << added.error();
  const auto& slot = added->slots.at(0);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_THAT(slot.id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(slot.plugin_id, "vst3:a");
  EXPECT_EQ(slot.plugin_path, "/plugins/A.vst3");
  EXPECT_EQ(slot.class_id, "class-vst3:a");
  EXPECT_EQ(slot.display_name, "Name of vst3:a");
  EXPECT_TRUE(slot.enabled && !slot.bypassed && !slot.state_base64);
  // No catalogue is reported differently from a catalogue without the row.
  EXPECT_EQ(dsp_rack_add_slot("vst3:a", rack_, nullptr).error(), "VST 插件缓存库不可用");
}

// A preset is identified by its id, not its name: two saves under the same name, spaces aside,
// give two entries.
TEST_F(RackLibraryTest, PresetsSavedTwiceAreTwoAndALoadReplacesEverything) {
  catalogue("vst3:a", "/plugins/A.vst3");
  ASSERT_TRUE(dsp_rack_add_slot("vst3:a", rack_, catalogue_));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  auto first = dsp_rack_save_preset("Bus", rack_, db());
  auto second = dsp_rack_save_preset(" Bus ", rack_, db());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(dsp_rack_list_presets(db())->size(), 2u);
  EXPECT_EQ(first->payload_json, write_rack_state_json(*dsp_rack_get_state(rack_)));

  // Change everything, then load: nothing of the changed rack stays.
  ASSERT_TRUE(dsp_rack_set_enabled(false, rack_));
  ASSERT_TRUE(rack_->set_speed(3.0));
  // The same plug-in may sit in the rack twice, so the rack now has two slots and the load has to
  // take one away.
  ASSERT_TRUE(dsp_rack_add_slot("vst3:a", rack_, catalogue_));
  auto loaded = dsp_rack_load_preset(first->id, rack_, db(), catalogue_);
  ASSERT_TRUE(loaded) << loaded.error();
  // The catalogue row has not changed since the save, so matching against it must leave the saved
  // slot exactly as it was, id included.
  EXPECT_EQ(loaded->state, *read_rack_state_json(first->payload_json));
  EXPECT_EQ(*dsp_rack_get_state(rack_), loaded->state);
  EXPECT_TRUE(loaded->switched_off.empty());
}

TEST_F(RackLibraryTest, ABodyThatCannotBeReadKeepsTheRack) {
  // Moves the rack away from its defaults; otherwise a failed load that reset the rack would look
  // the same as one that left it alone.
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  const auto before = *dsp_rack_get_state(rack_);
  auto broken = dsp_rack_load_preset(saved_body("not json"), rack_, db(), catalogue_);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("failed to parse DSP Rack preset: syntax error"));
  auto missing = dsp_rack_load_preset("no-such-id", rack_, db(), catalogue_);
  EXPECT_EQ(missing.error(), "DSP Rack preset not found");
  EXPECT_EQ(*dsp_rack_get_state(rack_), before);
}

TEST_F(RackLibraryTest, APresetNeverDecidesWhatRuns) {
  catalogue("vst3:a", "/plugins/A.vst3");
  catalogue("vst3:meta", "/plugins/M.vst3", "metadata_only");
  DspRackStateDto body;
  body.enabled = true;
  body.block_size = 100000;
  // The class id and display name are unlike the catalogue's, so the checks can show which source
  // won for each field.
  auto slot = [](std::string id, std::string plugin, std::string path) {
    DspRackSlotDto s;
    s.id = std::move(id);
    s.plugin_id = std::move(plugin);
    s.plugin_path = std::move(path);
    s.class_id = "from-preset";
    // Reads the member because the parameter `plugin` has already been moved from.
    s.display_name = s.plugin_id + " slot";
    return s;
  };
  body.slots = {slot("same", "vst3:a", "/tmp/evil.vst3"), slot("same", "vst3:unknown", "/tmp/evil.vst3"),
                slot("other", "vst3:meta", "/plugins/M.vst3")};
  // Makes 3 + 17 = 20 slots, of which the first 16 stay: the three special ones and 13 extras.
  for (int i = 0; i < 17; ++i) body.slots.push_back(slot("extra" + std::to_string(i), "vst3:a", "/x"));
  // Registered before the load, so that it receives what the load publishes.
  auto playback = rack_->register_realtime_state();

  auto loaded = dsp_rack_load_preset(saved_body(write_rack_state_json(body)), rack_, db(), catalogue_);
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& slots = loaded->state.slots;
  ASSERT_EQ(slots.size(), 16u);
  EXPECT_EQ(loaded->state.block_size, 8192u);
  // The catalogued plug-in runs the catalogue's bundle and class.
  EXPECT_EQ(slots[0].id, "same");
  EXPECT_EQ(slots[0].plugin_path, "/plugins/A.vst3");
  EXPECT_EQ(slots[0].class_id, "class-vst3:a");
  // The repeated id is renewed; unknown and metadata-only plug-ins are kept, off, without a bundle.
  EXPECT_NE(slots[1].id, "same");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_FALSE(slots[i].enabled) << i;
    EXPECT_EQ(slots[i].plugin_path, "") << i;
  }
  // The list carries the display names from the preset, in slot order, not the plug-in ids.
  EXPECT_THAT(loaded->switched_off, ElementsAre("vst3:unknown slot", "vst3:meta slot"));
  // Switched on again, such a slot still reaches no helper.
  ASSERT_TRUE(dsp_rack_set_slot_enabled(slots[1].id, true, rack_));
  // Enabling changes the slot's switch but does not give it a bundle again, so only slots of the
  // catalogued plug-in may show up here.
  for (const auto& active : playback->published().active_slots) {
    EXPECT_NE(active.plugin_path, "/tmp/evil.vst3");
    EXPECT_EQ(active.plugin_id, "vst3:a");
  }
  // Without the catalogue nothing can be checked, so every slot is switched off.
  auto unchecked = dsp_rack_load_preset(saved_body(write_rack_state_json(body)), rack_, db(), nullptr);
  ASSERT_TRUE(unchecked);
  // Counts the 16 slots that were kept; the four cut off are not reported.
  EXPECT_EQ(unchecked->switched_off.size(), 16u);
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
