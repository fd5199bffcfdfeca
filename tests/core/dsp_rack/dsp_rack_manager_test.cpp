/*
 * Drives the DSP rack through its command functions and through the manager they share. A command
 * changes the slot list, flags or speed, answers with the resulting state, and publishes that
 * state to the realtime states still alive. The tests compare three views that must agree: the
 * state a command returns, the state read back, and what a realtime state has received. Realtime
 * states are held by shared pointers, so dropping the pointer is how a playback ends.
 */
#include "core/dsp_rack/dsp_rack_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::dsp_rack_commands {
namespace {

// The id moves into the slot first, so the later lines must read s.id; the parameter is moved from
// by then.
DspRackSlotDto slot(std::string id, std::string path = "/p/x.vst3") {
  DspRackSlotDto s;
  s.id = std::move(id);
  s.format = "vst3";
  s.plugin_id = "vst3:" + s.id;
  s.plugin_path = std::move(path);
  s.display_name = s.id;
  return s;
}

std::vector<std::string> ids(const DspRackStateDto& state) {
  std::vector<std::string> out;
  for (const auto& s : state.slots) out.push_back(s.id);
  return out;
}

// gtest builds a new fixture for each test, so a test starts with an empty rack and its own
// publish counts.
class RackManagerTest : public ::testing::Test {
 protected:
  void add(std::initializer_list<std::string> names) {
    // Without an index the slot goes to the end, so the names keep the order given. A failed
    // ASSERT leaves only this helper, not the calling test.
    for (const auto& name : names) ASSERT_TRUE(dsp_rack_insert_slot(slot(name), std::nullopt, rack_));
  }
  // Returns a copy, so a state kept in a variable does not follow later commands; call it again to
  // see them.
  DspRackStateDto state() { return *dsp_rack_get_state(rack_); }

  SharedRack rack_ = std::make_shared<DspRackManager>();
};

TEST_F(RackManagerTest, InsertingPlacesTheSlotAndTheSeventeenthIsRefused) {
  add({"a", "b"});
  EXPECT_EQ(ids(*dsp_rack_insert_slot(slot("first"), 0, rack_)), (std::vector<std::string>{"first", "a", "b"}));
  // An index past the end is held to the end: 99 with three slots present puts "far" fourth.
  EXPECT_EQ(ids(*dsp_rack_insert_slot(slot("far"), 99, rack_)), (std::vector<std::string>{"first", "a", "b", "far"}));
  EXPECT_EQ(ids(*dsp_rack_insert_slot(slot("end"), std::nullopt, rack_)),
            (std::vector<std::string>{"first", "a", "b", "far", "end"}));
  // Five slots are present, and i from 5 to 15 adds eleven more, which fills the rack to exactly
  // 16.
  for (int i = 5; i < 16; ++i) ASSERT_TRUE(dsp_rack_insert_slot(slot("s" + std::to_string(i)), 0, rack_));
  auto seventeenth = dsp_rack_insert_slot(slot("one too many"), 0, rack_);
  ASSERT_FALSE(seventeenth);
  EXPECT_EQ(seventeenth.error(), "DSP Rack 最多支持 16 个插件 slot");
  EXPECT_EQ(state().slots.size(), 16u);
}

TEST_F(RackManagerTest, MovingRemovingAndFlagsAnswerAsTheTableSays) {
  add({"a", "b", "c"});
  // The index counts places after the move and is held to the last one, so 99 sends "a" behind
  // "c".
  EXPECT_EQ(ids(*dsp_rack_move_slot("a", 99, rack_)), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(ids(*dsp_rack_move_slot("a", 0, rack_)), (std::vector<std::string>{"a", "b", "c"}));
  auto unknown_move = dsp_rack_move_slot("zz", 0, rack_);
  ASSERT_FALSE(unknown_move);
  EXPECT_EQ(unknown_move.error(), "DSP Rack slot not found");
  // Removing an unknown id succeeds and changes nothing, while moving it or setting its flags is
  // an error.
  EXPECT_EQ(ids(*dsp_rack_remove_slot("zz", rack_)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(*dsp_rack_remove_slot("b", rack_)), (std::vector<std::string>{"a", "c"}));

  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(dsp_rack_set_slot_enabled("a", false, rack_));
  ASSERT_TRUE(dsp_rack_set_slot_bypass("c", true, rack_));
  EXPECT_EQ(dsp_rack_set_slot_enabled("zz", true, rack_).error(), "DSP Rack slot not found");
  EXPECT_EQ(dsp_rack_set_slot_bypass("zz", true, rack_).error(), "DSP Rack slot not found");
  auto now = state();
  EXPECT_TRUE(now.enabled);
  // With "b" removed the list is a, c: index 0 is the disabled "a" and index 1 the bypassed "c".
  EXPECT_FALSE(now.slots[0].enabled);
  EXPECT_TRUE(now.slots[1].bypassed);
  ASSERT_TRUE(dsp_rack_set_all_bypassed(false, rack_));
  EXPECT_FALSE(state().slots[1].bypassed);
}

TEST_F(RackManagerTest, SpeedIsHeldToItsRangeAndDrivesTheCompensation) {
  // Finite speeds are held between 0.05 and 8.0. NaN and infinity have no nearest sensible value
  // and become 1.0, so infinity does not end up at 8.0.
  const std::vector<std::pair<double, double>> cases = {{0.0, 0.05},
                                                        {20.0, 8.0},
                                                        {std::nan(""), 1.0},
                                                        {std::numeric_limits<double>::infinity(), 1.0},
                                                        {1.5, 1.5}};
  for (auto [given, stored] : cases) {
    ASSERT_TRUE(rack_->set_speed(given));
    EXPECT_EQ(state().speed, stored) << given;
    // Compensation is still off, so it stays at zero semitones whatever the speed.
    EXPECT_EQ(state().pitch_compensation_semitones, 0.0);
  }
  ASSERT_TRUE(rack_->set_speed(2.0));
  auto on = rack_->set_pitch_compensation(true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->speed_mode, "varispeed_pitch_compensated");
  // The shift undoes the pitch change of the speed, -12 * log2(speed): doubling raises the pitch
  // an octave, so 2.0 needs -12 and 0.5 needs +12.
  EXPECT_EQ(on->pitch_compensation_semitones, -12.0);
  // With compensation on, a speed change alone must recompute the shift; the switch is not touched
  // again.
  ASSERT_TRUE(rack_->set_speed(0.5));
  EXPECT_EQ(state().pitch_compensation_semitones, 12.0);
  auto off = rack_->set_pitch_compensation(false);
  EXPECT_EQ(off->speed_mode, "varispeed");
  EXPECT_EQ(off->pitch_compensation_semitones, 0.0);
}

TEST_F(RackManagerTest, SlotStateAndEditsAreTrimmedAndADashClears) {
  add({"a"});
  // The order matters: " - " comes right after a stored "QUJD", so the empty result shows that the
  // dash cleared it. Only a lone dash clears; "-x" is kept as data.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"  QUJD  ", "QUJD"}, {" - ", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"-x", "-x"}};
  for (const auto& [given, stored] : cases) {
    ASSERT_TRUE(rack_->set_slot_state_base64("a", given));
    ASSERT_TRUE(rack_->set_slot_parameter_edits_base64("a", given));
    EXPECT_EQ(state().slots[0].state_base64, stored);
    EXPECT_EQ(state().slots[0].parameter_edits_base64, stored);
  }
  EXPECT_EQ(rack_->set_slot_state_base64("zz", "x").error(), "DSP Rack slot not found");
}

TEST_F(RackManagerTest, WithoutLiveStatesTheStatusComesFromTheRackState) {
  auto fresh = rack_->realtime_status();
  // Two layers are checked: the outer one says the call succeeded, the inner one that there is a
  // status. Hence the double dereference below.
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(**fresh, (DspRackRealtimeStatus{"passthrough", std::nullopt, 0, std::nullopt}));
  add({"a", "b"});
  ASSERT_TRUE(dsp_rack_set_slot_bypass("b", true, rack_));
  EXPECT_EQ(rack_->realtime_status()->value().backend, "passthrough");  // the rack is off
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  // The rack is on but nothing is playing, so the backend is pending. "b" is bypassed, which
  // leaves "a" as the one active plug-in.
  EXPECT_EQ(**rack_->realtime_status(), (DspRackRealtimeStatus{"vst3-pending", std::nullopt, 1, std::nullopt}));
  {
    auto playback = rack_->register_realtime_state();
    ASSERT_TRUE(dsp_rack_set_slot_bypass("b", false, rack_));
    // The state was registered while "b" was still bypassed, so a count of 2 shows that the later
    // command reached it.
    EXPECT_EQ(rack_->realtime_status()->value().active_plugins, 2u);
  }
  // The playback ended: the status is the rack state's again.
  ASSERT_TRUE(dsp_rack_set_slot_enabled("a", false, rack_));
  // "a" is disabled and "b" no longer bypassed, so one plug-in remains.
  EXPECT_EQ(rack_->realtime_status()->value().active_plugins, 1u);
}

TEST_F(RackManagerTest, PublishingReachesEveryLiveStateAndDropsDeadOnes) {
  auto first = rack_->register_realtime_state();
  auto second = rack_->register_realtime_state();
  // This state receives publishes like the others but is kept apart from the playback states that
  // answer the status.
  auto instruments = rack_->unregistered_realtime_state();
  EXPECT_EQ(first->published().count, 1u);  // loaded at registration
  add({"a"});
  second.reset();
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  // One publish at registration, one for the insert and one for the enable make 3.
  EXPECT_EQ(first->published().count, 3u);
  EXPECT_TRUE(first->published().enabled);
  EXPECT_EQ(instruments->published().count, 3u);
  ASSERT_EQ(first->published().active_slots.size(), 1u);
  // A failing command publishes nothing.
  ASSERT_FALSE(dsp_rack_move_slot("zz", 0, rack_));
  EXPECT_EQ(first->published().count, 3u);
  // The newest live playback state answers the status: `first` now that `second` is gone;
  // a newer one takes over.
  auto third = rack_->register_realtime_state();
  ASSERT_TRUE(dsp_rack_set_slot_bypass("a", true, rack_));
  EXPECT_EQ(rack_->realtime_status()->value().active_plugins, 0u);
  EXPECT_EQ(first->published().active_slots.size(), 0u);
  // The third state started at 1 with its registration and has seen only the bypass since, which
  // makes 2.
  EXPECT_EQ(third->published().count, 2u);
}

TEST_F(RackManagerTest, CommandsOnTwoThreadsKeepEveryLiveStateOnTheLastState) {
  std::vector<std::shared_ptr<DspRackRealtimeState>> live;
  for (int i = 0; i < 3; ++i) live.push_back(rack_->register_realtime_state());
  {
    std::jthread adder([&] {
      for (int i = 0; i < 200; ++i) {
        auto added = dsp_rack_insert_slot(slot("t" + std::to_string(i)), 0, rack_);
        // Inserting at 0 pushes the oldest slot to the back; dropping it at 16 keeps room for the
        // next insert. Only this thread adds or removes slots, so that id is still in the list.
        if (added && added->slots.size() >= 16) (void)dsp_rack_remove_slot(added->slots.back().id, rack_);
      }
    });
    std::jthread toggler([&] {
      for (int i = 0; i < 200; ++i) {
        (void)dsp_rack_set_enabled(i % 2 == 0, rack_);
        // Registering and dropping a state on each pass makes the set of live states change while
        // the other thread publishes.
        auto playback = rack_->register_realtime_state();  // comes and goes
        (void)rack_->set_speed(1.0 + i % 3);
      }
    });
  }
  // Both threads were joined at the end of the block, so this is the last publish. It also turns
  // the rack on, without which the active slots could not be compared with the full list.
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  const auto final_state = state();
  for (const auto& state : live) {
    EXPECT_EQ(state->published().active_slots, final_state.slots);
    // The three states were registered before the threads started, so equal counts mean that none
    // missed a publish or got one twice.
    EXPECT_EQ(state->published().count, live.front()->published().count);
  }
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
