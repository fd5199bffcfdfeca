// The readers of the plug-in host helper's scan and probe answers.
#include <gtest/gtest.h>

#include "core/dsp_rack/sidecar_results.h"

namespace quillmar::dsp_rack_commands {
namespace {

// Fills in the optional keys too, and serves both as a list entry of a scan and as the plugin of a
// probe, which lets the test below compare the two results directly. It is a std::string so that
// raw literals can be joined to it with +.
const std::string kPlugin =
    R"({"classId":"514D0001000000000000000000000001","name":"QM Gain","vendor":"Quillmar Tests",)"
    R"("category":"Audio Module Class","version":"1.0.0","sdkVersion":"VST 3.7.2","subcategories":"Fx|Tools",)"
    R"("inputChannels":2,"outputChannels":2,"hasEditor":true})";

TEST(SidecarResults, ReadTheHelpersAnswersWholeAndSkipTheKeysTheyDoNotKeep) {
  // The answer ends with a newline, which the reader must accept after the closing brace.
  const auto scan = parse_sidecar_scan_result(
      R"({"ok":true,"error":"","path":"/p.vst3","factoryVendor":"V","factoryUrl":"u","classes":[)" + kPlugin + "]}\n");
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_TRUE(scan->ok);
  EXPECT_EQ(scan->factory_vendor, "V");
  ASSERT_EQ(scan->classes.size(), 1u);
  // Refers into the scan result, which has to outlive the comparison with the probe's plugin at
  // the end of the test.
  const SidecarClassInfo& c = scan->classes[0];
  EXPECT_EQ(c.class_id, "514D0001000000000000000000000001");
  EXPECT_EQ(c.subcategories, "Fx|Tools");
  EXPECT_EQ(c.input_channels, 2);
  EXPECT_TRUE(c.has_editor);

  // An answer with "ok":false is still a readable answer. The outer result only says whether the
  // text could be parsed; the helper's own failure travels in the ok and error fields, and the
  // plugin description is delivered along with it.
  const auto probe = parse_sidecar_probe_result(R"({"ok":false,"error":"processor process failed","latencySamples":64,)"
                                                R"("tailSamples":-1,"processed":false,"outputPeak":1.5e-05,"plugin":)" +
                                                kPlugin + "}\n");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_FALSE(probe->ok);
  EXPECT_EQ(probe->error, "processor process failed");
  // Compares the whole struct, so a class read from a scan and the same class read from a probe
  // may not differ in any compared field.
  EXPECT_EQ(probe->plugin, c);
}

// Null and absent are two ways to say the same thing: vendor and inputChannels are null here,
// version and outputChannels are left out, and all four must end up as nullopt. The measured
// values of the probe are absent as well, without making it unreadable.
TEST(SidecarResults, OptionalKeysMayBeNullOrAbsent) {
  const auto probe = parse_sidecar_probe_result(
      R"({"ok":true,"error":"","plugin":{"classId":"A","name":"n","vendor":null,"category":"c","hasEditor":false,)"
      R"("inputChannels":null}})");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->plugin.vendor, std::nullopt);
  EXPECT_EQ(probe->plugin.version, std::nullopt);
  EXPECT_EQ(probe->plugin.input_channels, std::nullopt);
  EXPECT_EQ(probe->plugin.output_channels, std::nullopt);
  // An empty class list is valid. What a scan needs is the classes key itself, as the cases of the
  // next test show.
  const auto scan = parse_sidecar_scan_result(R"({"ok":false,"error":"x","classes":[]})");
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->factory_vendor, std::nullopt);
}

// Messages are compared in full here, so unlike those of the rack state reader they must carry no
// line and column.
TEST(SidecarResults, RefuseMissingRepeatedAndMistypedKeys) {
  // An empty error means that only the refusal counts, not its wording.
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Holds just the four required keys and no braces, so a case can append a further or repeated
  // key, starting with a comma, and close the object itself.
  const std::string good_class = R"("classId":"A","name":"n","category":"c","hasEditor":true)";
  // Whole-number fields go by how the number is written: 2e0 equals 2 but is refused as floating
  // point, and the message prints it as `2`. 9223372036854775808 is 2^63, one above the largest
  // i64, and is reported as a bad value, not a bad type.
  const std::vector<Case> scans = {
      {"missing ok", R"({"error":"","classes":[]})", "missing field `ok`"},
      {"missing error", R"({"ok":true,"classes":[]})", "missing field `error`"},
      {"missing classes", R"({"ok":true,"error":""})", "missing field `classes`"},
      {"null error", R"({"ok":true,"error":null,"classes":[]})", "invalid type: null, expected a string"},
      {"duplicate ok", R"({"ok":true,"ok":false,"error":"","classes":[]})", "duplicate field `ok`"},
      {"duplicate in a class", R"({"ok":true,"error":"","classes":[{)" + good_class + R"(,"name":"again"}]})",
       "duplicate field `name`"},
      {"class without id", R"({"ok":true,"error":"","classes":[{"name":"n","category":"c","hasEditor":true}]})",
       "missing field `classId`"},
      {"null class name", R"({"ok":true,"error":"","classes":[{"classId":"A","name":null,"category":"c",)"
                          R"("hasEditor":true}]})",
       "invalid type: null, expected a string"},
      {"fraction", R"({"ok":true,"error":"","classes":[{)" + good_class + R"(,"inputChannels":2.5}]})",
       "invalid type: floating point `2.5`, expected i64"},
      {"exponent", R"({"ok":true,"error":"","classes":[{)" + good_class + R"(,"outputChannels":2e0}]})",
       "invalid type: floating point `2`, expected i64"},
      {"too large", R"({"ok":true,"error":"","classes":[{)" + good_class + R"(,"inputChannels":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"ok as text", R"({"ok":"true","error":"","classes":[]})", "invalid type: string \"true\", expected a boolean"},
      {"not JSON", "{\"ok\":", ""},
  };
  for (const Case& c : scans) {
    // Adds the case name to any failure in this round. ASSERT_FALSE leaves the whole test, so
    // without the name it would be unclear which text was read by mistake.
    SCOPED_TRACE(c.name);
    const auto scan = parse_sidecar_scan_result(c.text);
    ASSERT_FALSE(scan);
    if (!c.error.empty()) {
      EXPECT_EQ(scan.error(), c.error);
    }
  }
  // The plugin is required, so null is a type error here, whereas null for an optional key such as
  // vendor is accepted. Missing and repeated keys are also caught one level down, inside the
  // plugin object.
  const std::vector<Case> probes = {
      {"missing plugin", R"({"ok":true,"error":""})", "missing field `plugin`"},
      {"null plugin", R"({"ok":true,"error":"","plugin":null})",
       "invalid type: null, expected struct SidecarClassInfo"},
      {"plugin without editor flag", R"({"ok":true,"error":"","plugin":{"classId":"A","name":"n","category":"c"}})",
       "missing field `hasEditor`"},
      {"duplicate in plugin", R"({"ok":true,"error":"","plugin":{)" + good_class + R"(,"hasEditor":false}})",
       "duplicate field `hasEditor`"},
  };
  for (const Case& c : probes) {
    SCOPED_TRACE(c.name);
    const auto probe = parse_sidecar_probe_result(c.text);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), c.error);
  }
  // A repeated key inside a key the reader skips is not its concern.
  EXPECT_TRUE(parse_sidecar_probe_result(R"({"ok":true,"error":"","extra":{"a":1,"a":2},"plugin":{)" + good_class +
                                         "}}"));
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
