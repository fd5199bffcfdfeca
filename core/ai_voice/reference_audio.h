#pragma once
// The reference recordings of the voice-cloning engines, kept as WAV files in "AI REF": a
// chosen file is used where it lies, copied in or converted, new files get a free name
// claimed by exclusive creation (two preparations of one stem never share a file), and
// recordings over 30 seconds are refused. Also the extension tests and the listing of an
// audio folder for the window. Blocking file work on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

inline constexpr std::uint64_t REFERENCE_SECONDS_LIMIT = 30;

// wav, aif, aiff, mp3, m4a, ogg, flac in any ASCII case; reads nothing from the disk.
bool is_supported_audio_file(const std::filesystem::path& path);
// wav and wave: what may be used as a reference without conversion.
bool is_reference_wav_file(const std::filesystem::path& path);

// A WAV inside `folder` to use as the reference, or the message. A file this call made is
// deleted again when it fails a check; nothing else is ever deleted.
Result<std::filesystem::path> prepare_reference_audio_file(const std::filesystem::path& source,
                                                           const std::filesystem::path& folder);
// The same against "AI REF" of the documents root.
Result<std::filesystem::path> normalize_reference_audio_for_use(const std::filesystem::path& source);

// "{stem}.wav", else "{stem}_{n}.wav" from 2 up: the first name with nothing at it.
std::filesystem::path unique_reference_audio_path(const std::filesystem::path& source,
                                                  const std::filesystem::path& folder);

struct AiVoiceAudioFileDto {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // "modifiedMs"
  bool operator==(const AiVoiceAudioFileDto&) const = default;
};
void to_json(nlohmann::json& out, const AiVoiceAudioFileDto& file);

// The file's record (links followed), or none when it cannot be read.
std::optional<AiVoiceAudioFileDto> audio_file_dto(const std::filesystem::path& path);
// The folder's audio files (regular files, links followed), newest first, equal times by
// name; nothing for a folder that cannot be opened.
std::vector<AiVoiceAudioFileDto> list_audio_files(const std::filesystem::path& folder);

}  // namespace quillmar::ai_voice_commands
