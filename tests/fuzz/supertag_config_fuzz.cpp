// The super-tag configuration reader: whatever the text, the configuration it yields (a
// damaged palette repaired, older colours brought up to date) is written and read back
// unchanged, without repairing anything the second time.
#include "gui/models/supertag_config.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
namespace st = quillmar::supertag_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = st::SuperTagConfig::from_json_migrating(quillmar::fuzz::text_of(data, size));
  for (const auto& colour : read.config.color_palette) {
    check(st::normalize_hex(colour).has_value(), "palette colours are colours");
  }
  const std::string written = read.config.to_json();
  check(!written.empty(), "the configuration is written");
  const auto again = st::SuperTagConfig::from_json_migrating(written);
  check(!again.unreadable_stored.has_value(), "the written configuration reads whole");
  check(again.config == read.config, "the written configuration reads back the same");
  check(!again.migrated, "nothing is repaired the second time");
  return 0;
}

std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      R"({"categories":[{"name":"Weather","tags":[{"name":"Rain","color":"#00a497"},{"name":"Rain","color":"bad"}]},)"
      R"({"name":"","tags":[]}],"color_palette":["#FF7E79","#00D2A9","#D6A800","#7A81FF","#CE5242","#00A779"]})",
      R"({"categories":[],"color_palette":[]})",
      R"({"categories":[{"name":"A","tags":[{"name":"t","color":"#5A79BA"}]}],"color_palette":["#abc","nope"]})",
      "not json",
  };
}
