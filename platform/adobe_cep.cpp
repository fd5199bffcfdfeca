#include "platform/adobe_cep.h"

namespace quillmar::platform {

bool set_cep_player_debug_mode(int /*csxs_major*/) { return false; }

}  // namespace quillmar::platform
