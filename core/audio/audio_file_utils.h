#pragma once
// Free names for rendered files in a shared folder. The plain search only looks; the
// publishing step claims the name atomically (a rename that never replaces), so two
// renders that want the same name end with two files and none overwrites the other.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::audio_file_utils {

// The folder joined with `file_name` when nothing is there, else the first free
// "{stem} {n}.{ext}" (or "{stem} {n}") from n = 2 on. A look only: nothing is reserved.
std::filesystem::path unique_destination_path(const std::filesystem::path& folder, std::string_view file_name);

// Moves the finished file `finished` to the first free name of that sequence, claiming it
// with a rename that fails on an existing name and trying the next one then. The final
// path, or the system's text (the finished file is left in place then).
Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name);

// A file's stem made safe as a file name ("Quillmar Audio" for none, non-UTF-8 or blank).
std::string clean_file_stem(const std::filesystem::path& source);

}  // namespace quillmar::audio_file_utils
