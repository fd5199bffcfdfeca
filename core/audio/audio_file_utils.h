#pragma once
// Free names for rendered files in a shared folder. The plain search only looks; the
// publishing step claims the name atomically (a rename that never replaces), so two
// renders that want the same name end with two files and none overwrites the other.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::audio_file_utils {

// The numbers a taken name is retried with: "{stem} 2.{ext}" up to this one.
inline constexpr std::uint64_t kLastDestinationNumber = 999;
// The longest file name assumed when the folder cannot say its own.
inline constexpr std::size_t kDefaultNameMax = 255;

// The folder joined with `file_name` when nothing is there, else the first free
// "{stem} {n}.{ext}" (or "{stem} {n}") for n = 2 to 999. A name longer than the folder's
// file system takes has its stem cut on a character boundary; the number and extension
// stay. A look only: nothing is reserved. "检查文件名失败：{}" when a name cannot be looked
// at (anything but "not there" or "there"), "没有可用的文件名：{}" when all are taken.
Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& folder,
                                                      std::string_view file_name);

// Moves the finished file `finished` to the first free name of that sequence, claiming it
// with a rename that fails on an existing name and trying the next one then. The final
// path, or the search's or the system's text (the finished file is left in place then).
Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name);

// The n-th name of that sequence (the name itself for n = 1) within `name_max` bytes;
// empty when not even one character of the stem fits beside the number and extension.
std::string numbered_file_name(std::string_view file_name, std::uint64_t n, std::size_t name_max);

// The bytes as text when they are valid UTF-8, else none (a file name's bytes, say).
std::optional<std::string> utf8_or_none(std::string_view bytes);

// A file's stem made safe as a file name ("Quillmar Audio" for none, non-UTF-8 or blank).
std::string clean_file_stem(const std::filesystem::path& source);

}  // namespace quillmar::audio_file_utils
