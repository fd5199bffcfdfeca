#pragma once
// Outside tools (sox, ffmpeg) the writer tests make and check real audio files with.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"

namespace quillmar::testing {

// Runs a tool from PATH with an argument vector; nothing when it cannot run.
std::optional<process_utils::CommandOutput> run_tool(const std::string& program, const std::vector<std::string>& args);

// The MD5 of the decoded audio as ffmpeg reports it ("MD5=..."), or nothing.
std::optional<std::string> decoded_audio_md5(const std::filesystem::path& path);

// Writes a quarter second of a 440 Hz sine, 8 kHz mono 16-bit, with sox in the format
// of the file name's extension; the error, or an empty text.
std::string write_sox_tone(const std::filesystem::path& path);

}  // namespace quillmar::testing
