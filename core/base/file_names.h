#pragma once
// The one rule by which the program shortens the name of a file it writes. A directory
// entry holds at most 255 bytes, so a name that would be longer has its stem cut, never
// inside a character, while what the program put after it to say what the file is (a
// suffix such as "_fx", a number, the extension) stays whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::file_names {

// The longest file name assumed where a file system does not say its own.
inline constexpr std::size_t kNameMaxBytes = 255;

// `stem` followed by `kept` within `max_bytes`: the stem cut to its longest prefix that
// splits no character and leaves room for all of `kept`. Empty when not one character of
// the stem fits beside `kept` (or the stem is empty).
std::string fitted(std::string_view stem, std::string_view kept, std::size_t max_bytes = kNameMaxBytes);

}  // namespace quillmar::file_names
