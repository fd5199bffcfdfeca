/*
 * Exercises the built-in effects rack through its commands and looks at the result in three
 * places: the manager's snapshot, the active specs derived from it, and the status of live
 * playbacks. A rack starts with a fixed list of bypassed slots whose ids differ from manager to
 * manager, so the helpers look a slot up by its kind before a command is called. Commands return
 * the new state or an error, and several tests compare snapshots to show that a refused command
 * changed nothing.
 */
#include "core/fast_fx/fast_fx_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace quillmar::fast_fx_commands {
namespace {

using native_fx::NativeFxKind;

std::shared_ptr<FastFxManager> make_manager() { return std::make_shared<FastFxManager>(); }

// Gives an empty string when no slot has the kind; a command called with that would then fail with
// kSlotNotFound.
std::string slot_id(const std::shared_ptr<FastFxManager>& manager, NativeFxKind kind) {
  for (const auto& slot : manager->snapshot().slots) {
    if (slot.kind == kind) return slot.id;
  }
  return {};
}

std::vector<std::string> ids(const FastFxStateDto& state) {
  std::vector<std::string> out;
  for (const auto& slot : state.slots) out.push_back(slot.id);
  return out;
}

// Returns -1 if the slot or the parameter is absent. None of the values expected below is
// negative, so a missing entry cannot pass for a stored one.
float stored(const std::shared_ptr<FastFxManager>& manager, NativeFxKind kind, std::uint32_t id) {
  for (const auto& slot : manager->snapshot().slots) {
    if (slot.kind != kind) continue;
    for (const auto& p : slot.parameters) {
      if (p.id == id) return p.value;
    }
  }
  return -1.0f;
}

TEST(FastFxCommandsTest, FreshRackHasNineteenBypassedSlotsInFixedOrderAndPassesThrough) {
  auto manager = make_manager();
  auto state = fast_fx_get_state(manager);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, 1u);
  // The rack and its slots have separate switches. The rack is on from the start, and sound passes
  // unchanged only because each slot is bypassed.
  EXPECT_TRUE(state->enabled);
  EXPECT_EQ(state->sample_rate, 48000u);
  EXPECT_EQ(state->block_size, 512u);
  // The order counts, not just the set: it decides the order of the active specs and the positions
  // that the move command works with.
  const std::vector<std::string> kinds = {
      "stereo_pan", "eq",        "saturator", "distortion", "ring_mod",         "chopper",     "flanger",
      "vibrato",    "phaser",    "bass_enhancer", "downgrade", "exciter",       "compressor",  "limiter",
      "transient_shaper", "pitch_shift", "doppler", "delay", "reverb"};
  // Has to be an ASSERT, since the loop below indexes the slots by the length of this list.
  ASSERT_EQ(state->slots.size(), kinds.size());
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& slot = state->slots[i];
    EXPECT_EQ(native_fx::kind_id(slot.kind), kinds[i]);
    EXPECT_EQ(slot.display_name, native_fx::display_name(slot.kind));
    EXPECT_TRUE(slot.enabled);
    EXPECT_TRUE(slot.bypassed);
    EXPECT_EQ(slot.id.size(), 36u);
    EXPECT_EQ(slot.parameters.size(), native_fx::param_descriptors(slot.kind).size());
    distinct.insert(slot.id);
  }
  // A set drops duplicates, so equal sizes mean that no two slots share an id.
  EXPECT_EQ(distinct.size(), kinds.size());
  // Every manager makes its own ids.
  EXPECT_NE(ids(*state), ids(make_manager()->snapshot()));

  EXPECT_FALSE(fast_fx_state_has_active_effects(*state));
  EXPECT_TRUE(active_specs(*state).empty());
  EXPECT_EQ(fast_fx_get_status(manager), (FastFxRealtimeStatus{"passthrough", std::nullopt, 0}));
  // With no playback registered, the metrics are the default ones.
  EXPECT_EQ(fast_fx_get_metrics(manager), FastFxRealtimeMetrics{});
}

// Slots are written with snake_case keys and the kind as its id text.
TEST(FastFxCommandsTest, JsonKeepsKeyOrderWithoutWhitespaceAndWritesAMissingUnitAsNull) {
  FastFxStateDto state;
  // 0.95 has no exact binary form. The float widened to double would print as 0.949999988079071,
  // so the expected 0.95 requires a conversion that keeps the short form.
  state.slots.push_back({.id = "a",
                         .enabled = true,
                         .bypassed = false,
                         .kind = NativeFxKind::RingMod,
                         .display_name = "Ring Modulator",
                         .parameters = {{0, "Frequency", 440.0f, "Hz"}, {7, "Odd", 0.95f, std::nullopt}}});
  // ordered_json keeps the order in which keys are added; the plain json type would sort them by
  // name.
  EXPECT_EQ(nlohmann::ordered_json(state).dump(),
            R"({"version":1,"enabled":true,"sample_rate":48000,"block_size":512,"slots":[{"id":"a","enabled":true,)"
            R"("bypassed":false,"kind":"ring_mod","display_name":"Ring Modulator","parameters":[{"id":0,)"
            R"("name":"Frequency","value":440.0,"unit":"Hz"},{"id":7,"name":"Odd","value":0.95,"unit":null}]}]})");
  EXPECT_EQ(nlohmann::ordered_json(FastFxRealtimeStatus{"native-fx", "boom", 2}).dump(),
            R"({"mode":"native-fx","last_error":"boom","active_effects":2})");
}

TEST(FastFxCommandsTest, ActiveSpecsFollowSlotOrderWithTheSlotsValues) {
  auto manager = make_manager();
  const std::string delay = slot_id(manager, NativeFxKind::Delay);
  const std::string pan = slot_id(manager, NativeFxKind::StereoPan);
  // The delay is switched on before the pan although its slot comes later, 17 against 0. The specs
  // must follow the slots and not the order of the calls.
  ASSERT_TRUE(fast_fx_set_bypass(delay, false, manager));
  ASSERT_TRUE(fast_fx_set_bypass(pan, false, manager));
  ASSERT_TRUE(fast_fx_set_parameter(delay, 0, manager, 500.0f));
  const auto specs = active_specs(manager->snapshot());
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].slot_id, pan);
  EXPECT_EQ(specs[1].slot_id, delay);
  EXPECT_EQ(specs[1].kind, NativeFxKind::Delay);
  EXPECT_TRUE(specs[1].enabled);
  // The value set by command has to arrive in the spec, not the default from the parameter table.
  EXPECT_EQ(specs[1].params.front(), (native_fx::FxParam{0, 500.0f}));
  EXPECT_TRUE(fast_fx_state_has_active_effects(manager->snapshot()));
}

// Switching the rack off is undone by taking any slot out of bypass, so a user who turns an effect
// on hears it without a second step.
TEST(FastFxCommandsTest, DisableAllThenOneSlotOnSwitchesTheRackBackOn) {
  auto manager = make_manager();
  const std::string eq = slot_id(manager, NativeFxKind::Eq);
  ASSERT_TRUE(fast_fx_set_bypass(eq, false, manager));
  auto off = fast_fx_disable_all(manager);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(fast_fx_state_has_active_effects(*off));
  // Bypassing leaves the rack's flag alone; switching a slot on sets it.
  ASSERT_TRUE(fast_fx_set_bypass(eq, true, manager));
  EXPECT_FALSE(manager->snapshot().enabled);
  const std::string reverb = slot_id(manager, NativeFxKind::Reverb);
  ASSERT_TRUE(fast_fx_set_bypass(reverb, false, manager));
  const auto state = manager->snapshot();
  EXPECT_TRUE(state.enabled);
  // Only the reverb may be active: the equaliser, used before the rack went off, was bypassed
  // again above and must not return with it.
  for (const auto& slot : state.slots) EXPECT_EQ(slot.bypassed, slot.id != reverb) << slot.display_name;
}

TEST(FastFxCommandsTest, MoveSlot) {
  // `to` is the position the slot has once the move is finished. Moving 2 to 5 first takes it out,
  // which shifts 3, 4 and 5 down by one, and then puts it in at index 5: 0, 1, 3, 4, 5, 2.
  struct Case {
    std::size_t from;
    std::uint64_t to;
    std::vector<std::size_t> order;  // of the first six original positions
  };
  const Case cases[] = {
      {2, 2, {0, 1, 2, 3, 4, 5}},
      {2, 5, {0, 1, 3, 4, 5, 2}},
      {5, 2, {0, 1, 5, 2, 3, 4}},
      {0, 1, {1, 0, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto manager = make_manager();
    const auto before = ids(manager->snapshot());
    auto moved = fast_fx_move_slot(before[c.from], c.to, manager);
    ASSERT_TRUE(moved) << c.from << "→" << c.to;
    const auto after = ids(*moved);
    // Ids differ for each manager, so the expected order is expressed through the ids seen before
    // the move. Only the first six positions are compared; the size check below covers slots lost
    // or doubled further on.
    for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(after[i], before[c.order[i]]) << c.from << "→" << c.to;
    EXPECT_EQ(after.size(), before.size());
    // The state returned by the command and the one stored in the manager must agree.
    EXPECT_EQ(ids(manager->snapshot()), after);
  }

  auto manager = make_manager();
  const auto before = manager->snapshot();
  // With 19 slots the last valid target is 18, so 19 is the first one refused.
  EXPECT_EQ(fast_fx_move_slot(before.slots[0].id, 19, manager).error(), kTargetOutOfRange);
  // Both arguments are wrong here, and the unknown slot is what gets reported: the id is looked up
  // before the target is checked.
  EXPECT_EQ(fast_fx_move_slot("no such slot", 19, manager).error(), kSlotNotFound);
  // Ids are matched byte for byte.
  std::string upper = before.slots[0].id;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(fast_fx_move_slot(upper, 1, manager).error(), kSlotNotFound);
  EXPECT_EQ(fast_fx_move_slot(" " + before.slots[0].id, 1, manager).error(), kSlotNotFound);
  EXPECT_EQ(manager->snapshot(), before);
}

TEST(FastFxCommandsTest, SetParameterClampsAndReplacesNonFiniteValuesByTheMinimum) {
  struct Case {
    NativeFxKind kind;
    std::uint32_t id;
    float value;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Out-of-range values go to the nearer bound: 1.5 becomes 0.95 and -5 becomes 1. Non-finite ones
  // go to the minimum, even positive infinity, which an ordinary clamp would send to the maximum,
  // so the reverb gets 0.45 for both infinities.
  const Case cases[] = {
      {NativeFxKind::Delay, 1, 1.5f, 0.95f},
      {NativeFxKind::Delay, 1, std::nanf(""), 0.0f},
      {NativeFxKind::Delay, 0, -5.0f, 1.0f},
      {NativeFxKind::Delay, 0, 750.0f, 750.0f},
      {NativeFxKind::Reverb, 0, inf, 0.45f},
      {NativeFxKind::Reverb, 0, -inf, 0.45f},
  };
  for (const auto& c : cases) {
    auto manager = make_manager();
    ASSERT_TRUE(fast_fx_set_parameter(slot_id(manager, c.kind), c.id, manager, c.value));
    EXPECT_EQ(stored(manager, c.kind, c.id), c.expected) << native_fx::kind_id(c.kind) << " " << c.value;
    // Values never touch the rack's or the slot's switches.
    EXPECT_FALSE(fast_fx_state_has_active_effects(manager->snapshot()));
  }

  auto manager = make_manager();
  const auto before = manager->snapshot();
  // A known slot with an unknown parameter id gets an error of its own, separate from an unknown
  // slot.
  EXPECT_EQ(fast_fx_set_parameter(slot_id(manager, NativeFxKind::Delay), 99, manager, 1.0f).error(),
            kParameterNotFound);
  EXPECT_EQ(fast_fx_set_parameter("nope", 0, manager, 1.0f).error(), kSlotNotFound);
  EXPECT_EQ(fast_fx_set_bypass("nope", false, manager).error(), kSlotNotFound);
  EXPECT_EQ(manager->snapshot(), before);
}

TEST(FastFxCommandsTest, SetParameterAppendsAParameterTheSlotLacks) {
  auto manager = make_manager();
  const std::string delay = slot_id(manager, NativeFxKind::Delay);
  // A slot that lost its Tone entry, as a slot kept from an older parameter table would.
  ASSERT_TRUE(manager->update([&](FastFxStateDto& state) -> Result<void> {
    for (auto& slot : state.slots) {
      // Removes parameter 3 from the delay slot only, through the manager's update, so that the
      // command below works on the altered state.
      if (slot.id == delay) std::erase_if(slot.parameters, [](const auto& p) { return p.id == 3; });
    }
    return {};
  }));
  ASSERT_TRUE(fast_fx_set_parameter(delay, 3, manager, 0.25f));
  for (const auto& slot : manager->snapshot().slots) {
    if (slot.id != delay) continue;
    // The command was given only the id and the value; name and unit must therefore come from the
    // parameter table. The new entry goes to the end of the list.
    EXPECT_EQ(slot.parameters.back(), (FastFxParameterDto{3, "Tone", 0.25f, std::nullopt}));
  }
}

// Each call to realtime_state() makes a separate playback, and the caller's pointer is what keeps
// it alive. Rack changes go to all live ones, while queries for the rack are answered by the
// newest.
TEST(FastFxCommandsTest, ChangesFanOutToEveryLivePlaybackAndForgetEndedOnes) {
  auto manager = make_manager();
  auto first = manager->realtime_state();
  auto second = manager->realtime_state();
  EXPECT_EQ(manager->latest_realtime_state(), second);

  ASSERT_TRUE(fast_fx_set_bypass(slot_id(manager, NativeFxKind::Delay), false, manager));
  const FastFxRealtimeStatus on{"native-fx", std::nullopt, 1};
  EXPECT_EQ(first->status(), on);
  EXPECT_EQ(second->status(), on);
  // The command reports the playback's status and not a separate one kept for the rack.
  EXPECT_EQ(fast_fx_get_status(manager), on);

  // The latest playback ends: the one before answers for the rack.
  second.reset();
  // Dropping the test's pointer is enough to end a playback, so the manager may not hold an owning
  // pointer itself; otherwise `second` would still be the latest.
  EXPECT_EQ(manager->latest_realtime_state(), first);
  ASSERT_TRUE(fast_fx_disable_all(manager));
  EXPECT_EQ(first->status(), (FastFxRealtimeStatus{"passthrough", std::nullopt, 0}));

  // A new playback starts from the rack as it is now.
  auto third = manager->realtime_state();
  // The rack was switched off before this playback began, so it has to start in passthrough
  // without waiting for another change.
  EXPECT_EQ(third->status(), (FastFxRealtimeStatus{"passthrough", std::nullopt, 0}));
  first.reset();
  third.reset();
  // Once the last playback has gone there is none to ask, and the metrics fall back to their
  // defaults as in a fresh rack.
  EXPECT_EQ(manager->latest_realtime_state(), nullptr);
  EXPECT_EQ(fast_fx_get_metrics(manager), FastFxRealtimeMetrics{});
}

}  // namespace
}  // namespace quillmar::fast_fx_commands
