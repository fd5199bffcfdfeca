#pragma once
// Surround recordings delivered as mono stems named with a channel suffix after the last
// dot (Rain.L.wav, Rain.R.wav, Rain.LFE.wav …): recognising a set, putting it in channel
// order, and combining it into one interleaved WAV in the temporary folder
// "quillmar_multichannel" for the player.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::multichannel_commands {

inline constexpr std::string_view kMultichannelTempFolder = "quillmar_multichannel";

// The channel suffixes; a stem's channel index is its suffix's position here.
inline constexpr std::array<std::string_view, 36> kChannelCodes = {
    "l",   "r",   "c",   "lfe", "ls",  "rs",  "lb",  "rb",  "lc",  "rc",  "lw",  "rw",
    "lh",  "rh",  "lss", "rss", "lrs", "rrs", "tfl", "tfr", "tfc", "tbl", "tbr", "tbc",
    "tf",  "tb",  "lt",  "rt",  "ltf", "rtf", "ltt", "rtt", "ltr", "rtr", "lfe1", "lfe2"};

struct Stem {
  std::string base;
  std::size_t channel = 0;
  bool operator==(const Stem&) const = default;
};

// The base name and channel of "{base}.{code}.{ext}" (code in any ASCII case); none for
// any other name.
std::optional<Stem> parse_stem_path(const std::filesystem::path& path);

// Two or more stems of one base (exact), each channel once, in channel order.
std::optional<std::vector<std::string>> ordered_multichannel_paths(const std::vector<std::string>& paths);

// The set the selected stem belongs to among the candidates of its own folder.
std::optional<std::vector<std::string>> ordered_multichannel_paths_for_target(const std::string& selected,
                                                                              const std::vector<std::string>& candidates);

// The mono files interleaved in the given order (cut to the shortest) into a new
// "{stem} Multichannel.wav" (numbered when taken); its path.
Result<std::string> create_multichannel_temp(std::vector<std::string> paths);

}  // namespace quillmar::multichannel_commands
