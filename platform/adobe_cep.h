#pragma once
// The debug-mode preference of Adobe's extension host (CSXS), which lets it load panels
// that carry no Adobe signature. There is no such host on this desktop: the call does
// nothing and says so.
namespace quillmar::platform {

// Sets PlayerDebugMode for the CSXS major version; false when nothing was written.
bool set_cep_player_debug_mode(int csxs_major);

}  // namespace quillmar::platform
