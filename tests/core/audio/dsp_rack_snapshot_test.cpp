/*
 * These tests feed JSON text to two readers and compare the outcome with whole expected structs or
 * with error text. Both readers take a struct either as an object with named fields or as an array
 * with its values in a fixed order. The first test is one table of accepted and refused rack
 * snapshots; the second covers the answer to a processed file.
 */
#include "core/audio/dsp_rack_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::audio_convert {
namespace {

// Sets the path and leaves the other members at their defaults, which is what a slot object that
// names just its path must read as.
DspRackRenderSlotSnapshot path_only(std::string path) {
  DspRackRenderSlotSnapshot slot;
  slot.plugin_path = std::move(path);
  return slot;
}

TEST(DspRackSnapshotReader, ObjectsArraysAndRefusals) {
  // An empty snapshot marks a row that must be refused, and only then is error_part looked at.
  struct Case {
    std::string json;
    std::optional<DspRackRenderSnapshot> snapshot;
    std::string error_part;  // a piece of the error text
  };
  const DspRackRenderSlotSnapshot positional{true, false, "id", "/p.vst3", "cls", "Name", std::nullopt};
  // In object form a missing field and a null one both give the default, and unknown keys are
  // skipped with all they hold, even when repeated. In array form the count must match exactly:
  // [true,null] is read, while [true] is too short and [true,null,1] too long. A known key given
  // twice is refused, and 0 does not pass for false.
  for (const Case& c : std::vector<Case>{
           {"{}", DspRackRenderSnapshot{}, ""},
           {R"({"enabled":null,"slots":null})", DspRackRenderSnapshot{}, ""},
           {R"({"enabled":true,"outputLevel":800,"slots":[{"pluginPath":"/a.vst3","parameterEditsBase64":"x","more":[1,{"enabled":1}],"more":2}]})",
            DspRackRenderSnapshot{true, std::vector{path_only("/a.vst3")}}, ""},
           {"[true,null]", DspRackRenderSnapshot{true, std::nullopt}, ""},
           {R"([false,[[true,false,"id","/p.vst3","cls","Name",null]]])",
            DspRackRenderSnapshot{false, std::vector{positional}}, ""},
           {R"({"enabled":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
           {R"({"enabled":true,"enabled":false})", std::nullopt, "duplicate field `enabled`"},
           {R"({"slots":[{"pluginId":"a","pluginId":"b"}]})", std::nullopt, "duplicate field `pluginId`"},
           {"[true]", std::nullopt, "struct DspRackRenderSnapshot with 2 elements"},
           {"[true,null,1]", std::nullopt, "fewer elements in array"},
           {R"({"slots":[[true,false,"a","b","c","d"]]})", std::nullopt, "struct DspRackRenderSlotSnapshot with 7 elements"},
           {R"({"slots":[{"bypassed":0}]})", std::nullopt, "expected a boolean"},
           {R"({"slots":[{"classId":5}]})", std::nullopt, "expected a string"},
           {R"({"slots":{}})", std::nullopt, "expected a sequence"},
           {"7", std::nullopt, "expected struct DspRackRenderSnapshot"},
           {"{", std::nullopt, "parse error"},
       }) {
    SCOPED_TRACE(c.json);
    auto read = parse_dsp_rack_render_snapshot(c.json);
    if (c.snapshot) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.snapshot);
    } else {
      ASSERT_FALSE(read);
      // Searching for a piece lets the message carry more text around it than the table spells
      // out.
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(DspRackSnapshotReader, ProcessFileAnswer) {
  // The peak of 0.5 has an exact binary form, so comparing whole structs with == is dependable
  // here.
  const SidecarProcessFileResult expected{true, "", 48000, 0.5f};
  auto read = parse_sidecar_process_file_result(
      R"({"ok":true,"error":"","framesProcessed":48000,"outputPeak":0.5,"plugin":{"name":"x"}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, expected);
  auto positional = parse_sidecar_process_file_result(R"([true,"",48000,0.5])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, expected);
  // Unlike the snapshot's fields, outputPeak has no default to fall back on, and the error names
  // the field that is absent.
  auto missing = parse_sidecar_process_file_result(R"({"ok":true,"error":"","framesProcessed":48000})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `outputPeak`");
  EXPECT_FALSE(parse_sidecar_process_file_result(R"({"ok":true,"ok":true,"error":"","framesProcessed":1,"outputPeak":0})"));
  // A frame count cannot be negative, so -1 is refused instead of wrapping to a large number.
  EXPECT_FALSE(parse_sidecar_process_file_result(R"({"ok":true,"error":"","framesProcessed":-1,"outputPeak":0})"));
}

}  // namespace
}  // namespace quillmar::audio_convert
