// The waveform marker reader: every marker it keeps has an id and a finite position that
// is not negative, under a file name that is not blank, and the document written from
// them reads back to the same markers.
#include <cmath>

#include "core/base/text.h"
#include "gui/models/marker_document.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = quillmar::app::read_waveform_markers(quillmar::fuzz::text_of(data, size));
  for (const auto& [path, markers] : read.markers) {
    check(!quillmar::text::trim_unicode_white_space(path).empty(), "a file name that is not blank");
    check(!markers.empty(), "a file entry keeps a marker");
    for (const auto& marker : markers) {
      check(marker.id != 0, "a marker id");
      check(std::isfinite(marker.position) && marker.position >= 0.0, "a finite position, not negative");
    }
  }
  const std::string written = quillmar::app::waveform_markers_to_json(read.markers);
  const auto again = quillmar::app::read_waveform_markers(written);
  check(again.problems.empty(), "the written document reads whole");
  check(again.markers == read.markers, "the written document reads back to the same markers");
  return 0;
}

std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      R"({"/a.wav":[{"id":1,"position":0.5,"label":"hit"},{"id":2,"position":1e-300,"label":"\u0000"}],)"
      R"("/b \"q\".wav":[{"id":18446744073709551615,"position":2,"label":""},{"id":0,"position":1,"label":"x"}],)"
      R"(" ":[{"id":3,"position":1,"label":"blank file"}],"/c.wav":[{"id":4,"position":null,"label":"nan"}]})",
      R"({"/d.wav":[[5,1.5,"positional"]],"/e.wav":"not a list"})",
      "[]",
  };
}
