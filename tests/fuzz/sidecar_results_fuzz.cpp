// The readers of the plug-in host helper's answers: any text is read or refused without a
// crash, and an answer the reader took is taken again the same way when it is written
// back in the helper's own form.
#include <nlohmann/json.hpp>

#include "core/dsp_rack/sidecar_results.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
using namespace quillmar::dsp_rack_commands;

namespace {

// Builds the object form that both readers are given back. Absent optionals are written as null
// instead of being left out, so "no value" stays apart from an empty string or a 0 when the answer
// is read again.
nlohmann::ordered_json class_json(const SidecarClassInfo& c) {
  nlohmann::ordered_json out;
  const auto text_or_null = [](const std::optional<std::string>& t) { return t ? nlohmann::ordered_json(*t) : nullptr; };
  const auto int_or_null = [](const std::optional<std::int64_t>& n) { return n ? nlohmann::ordered_json(*n) : nullptr; };
  // These keys have to be spelled as the readers expect them; a field renamed on one side only
  // would be lost on the way back and fail the comparison.
  out["classId"] = c.class_id;
  out["name"] = c.name;
  out["vendor"] = text_or_null(c.vendor);
  out["category"] = c.category;
  out["version"] = text_or_null(c.version);
  out["sdkVersion"] = text_or_null(c.sdk_version);
  out["subcategories"] = text_or_null(c.subcategories);
  out["inputChannels"] = int_or_null(c.input_channels);
  out["outputChannels"] = int_or_null(c.output_channels);
  out["hasEditor"] = c.has_editor;
  return out;
}

}  // namespace

// The same text goes to both readers, and a refusal by either is a normal outcome. Only an
// accepted answer is written out and compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillmar::fuzz::text_of(data, size);
  if (auto scan = parse_sidecar_scan_result(text)) {
    nlohmann::ordered_json out;
    out["ok"] = scan->ok;
    out["error"] = scan->error;
    out["factoryVendor"] = scan->factory_vendor ? nlohmann::ordered_json(*scan->factory_vendor) : nullptr;
    out["classes"] = nlohmann::ordered_json::array();
    for (const auto& c : scan->classes) out["classes"].push_back(class_json(c));
    // dump() throws on a string that is not valid UTF-8, so this step also needs the reader to
    // have let through only valid UTF-8.
    auto again = parse_sidecar_scan_result(out.dump());
    check(again.has_value() && *again == *scan, "a scan answer reads back the same");
  }
  // Only ok, error and the plugin are written back. A further member that takes part in the
  // comparison would have to be added here as well.
  if (auto probe = parse_sidecar_probe_result(text)) {
    nlohmann::ordered_json out;
    out["ok"] = probe->ok;
    out["error"] = probe->error;
    out["plugin"] = class_json(probe->plugin);
    auto again = parse_sidecar_probe_result(out.dump());
    check(again.has_value() && *again == *probe, "a probe answer reads back the same");
  }
  return 0;
}

// The last seed is positional: its inner list has ten values in the order class_json writes them,
// from the class id "A" to the editor flag false. The one before it has a fractional channel
// count, 1.5, where a whole number is expected.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  const std::string plugin =
      R"({"classId":"514D0001000000000000000000000001","name":"QM Gain","vendor":"Tab\there","category":)"
      R"("Audio Module Class","version":"1.0.0","sdkVersion":"VST 3.7.2","subcategories":"Fx","inputChannels":2,)"
      R"("outputChannels":2,"hasEditor":true})";
  return {
      R"({"ok":true,"error":"","path":"/x.vst3","factoryVendor":"Q","factoryUrl":"","classes":[)" + plugin + "]}\n",
      R"({"ok":false,"error":"no VST3 audio effect classes found","factoryVendor":null,"classes":[]})",
      R"({"ok":true,"error":"","latencySamples":64,"tailSamples":-1,"processed":false,"outputPeak":0.25,"plugin":)" +
          plugin + "}\n",
      R"({"ok":true,"error":"","plugin":{"classId":"A","name":"n","category":"c","hasEditor":false,)"
      R"("inputChannels":1.5}})",
      R"([true,"",["A","n",null,"c",null,null,null,null,null,false]])",
  };
}
