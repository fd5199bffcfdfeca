#include "gui/backend/backend.h"

namespace quillmar::backend {

Result<std::size_t> Backend::dsp_rack_add_slot(const std::string& plugin_id) {
  auto state = preview_.dsp_rack_add_slot(plugin_id);
  if (!state) return err(state.error());
  if (state->slots.empty()) return err(std::string("DSP Rack slot was not added"));
  return state->slots.size() - 1;
}

}  // namespace quillmar::backend
