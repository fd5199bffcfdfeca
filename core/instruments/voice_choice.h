#pragma once
// Which voice a new note takes, shared by the synthesizer and the sampler.

namespace quillmar::instruments {

// The first free voice, else the one started longest ago (`started` gives a voice's start
// order: smaller is earlier), so the newest notes always sound.
template <class Voices, class Started>
auto& voice_for_new_note(Voices& voices, Started started) {
  for (auto& v : voices) {
    if (!v.active) return v;
  }
  auto* oldest = &voices[0];
  for (auto& v : voices) {
    if (started(v) < started(*oldest)) oldest = &v;
  }
  return *oldest;
}

}  // namespace quillmar::instruments
