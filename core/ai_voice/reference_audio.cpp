/*
 * Brings a chosen recording into a folder as a WAV and lists audio folders. A preparation resolves
 * both paths, picks a target, fills it by copy or conversion and then measures the result. The
 * target remembers whether this call created it, and that flag alone decides whether a failure
 * deletes the file. Free names are claimed on the disk itself, so no lock or other shared state is
 * kept here.
 */
#include "core/ai_voice/reference_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

constexpr std::array<std::string_view, 7> AUDIO_EXTENSIONS = {"wav", "aif", "aiff", "mp3", "m4a", "ogg", "flac"};
constexpr std::array<std::string_view, 2> WAV_EXTENSIONS = {"wav", "wave"};

// The extension is compared without its dot and in lower case, so "Voice.WAV" matches "wav"; list
// entries must be lower case.
template <std::size_t N>
bool has_extension_in(const fs::path& path, const std::array<std::string_view, N>& list) {
  const std::string extension = path.extension().string();
  // No extension and a lone dot are both turned away here. This also keeps substr(1) from throwing
  // on an empty string.
  if (extension.size() < 2) return false;
  const std::string lower = text::ascii_lowercase(std::string_view(extension).substr(1));
  return std::find(list.begin(), list.end(), lower) != list.end();
}

std::string reference_stem(const fs::path& source) {
  // A name of which sanitising leaves nothing would otherwise become just ".wav".
  std::string stem = path_utils::sanitize_file_stem(display_path(source.stem()));
  return stem.empty() ? std::string("reference_audio") : stem;
}

fs::path numbered_candidate(const fs::path& folder, const std::string& stem, int counter) {
  // Counter 1 gives "voice.wav" and 2 gives "voice_2.wav"; there is no "voice_1.wav".
  if (counter < 2) return folder / (stem + ".wav");
  return folder / (stem + "_" + std::to_string(counter) + ".wav");
}

// The first free name, claimed by creating it empty with O_EXCL: a preparation running at
// the same moment for the same stem gets the next counter instead of the same file.
Result<fs::path> claim_new_reference_path(const fs::path& source, const fs::path& folder) {
  const std::string stem = reference_stem(source);
  for (int counter = 1;; ++counter) {
    const fs::path candidate = numbered_candidate(folder, stem, counter);
    std::error_code ec;
    // This only skips names known to be taken. The exclusive open below makes the decision, as
    // another process may create the file in between.
    if (fs::exists(candidate, ec)) continue;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // EEXIST means the race was lost and the next counter is tried. Any other error, such as a
    // folder without write permission, would repeat for every name and keep the loop going
    // forever.
    if (errno != EEXIST) return err(system_errors::errno_text(errno));
  }
}

// Whole path elements are compared, so "/a/ref2/x.wav" does not count as inside "/a/ref" as it
// would with a text prefix. Links and ".." are not resolved here; both paths must come in
// canonical.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing empty element of "dir/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

struct Target {
  fs::path path;
  bool created = false;  // made by this call, so deleted again on a failure
};

// A file that existed before the call stays, and an error while removing is ignored so that the
// first failure is the one reported.
void discard(const Target& target) {
  if (!target.created) return;
  std::error_code ec;
  fs::remove(target.path, ec);
}

// A recording that lies inside and is not a WAV takes the WAV of the same name beside it as its
// target if there is one: for "voice.mp3" that is "voice.wav", marked as not created and converted
// into again. Otherwise a new name is claimed in the folder.
Result<Target> choose_target(const fs::path& source, const fs::path& folder, bool wav, bool inside) {
  if (inside) {
    fs::path beside = source;
    beside.replace_extension("wav");
    if (path_is_file(beside)) return Target{beside, false};
  }
  auto claimed = claim_new_reference_path(source, folder);
  if (!claimed) {
    // Claiming failed, so this name serves the error text alone.
    const fs::path would_be = unique_reference_audio_path(source, folder);
    if (wav) {
      return err(fill(messages::COPY_FAILED, {display_path(source), display_path(would_be), claimed.error()}));
    }
    return err(fill(messages::REFERENCE_NOT_CONVERTIBLE, {claimed.error()}));
  }
  return Target{*claimed, true};
}

Result<void> fill_target(const fs::path& source, const Target& target, bool wav) {
  if (!wav) {
    auto converted = audio_convert::convert_to_wav(source, target.path);
    if (!converted) return err(fill(messages::REFERENCE_NOT_CONVERTIBLE, {converted.error()}));
    return ok();
  }
  std::error_code ec;
  const fs::path parent = target.path.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return err(fill(messages::FOLDER_CREATE_FAILED, {display_path(parent), system_errors::error_text(ec)}));
  // Overwriting is required: the claim has already left an empty file at the target, and a plain
  // copy would fail on it.
  fs::copy_file(source, target.path, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return err(fill(messages::COPY_FAILED, {display_path(source), display_path(target.path), system_errors::error_text(ec)}));
  }
  return ok();
}

Result<void> check_length(const fs::path& file) {
  auto header = audio_convert::probe_audio_header(file);
  if (!header) return err(fill(messages::REFERENCE_LENGTH_UNREADABLE, {header.error()}));
  if (header->frames == 0) return err(std::string(messages::REFERENCE_LENGTH_UNKNOWN));
  // Multiplying instead of dividing keeps fractions of a second: at 44100 Hz the limit is 1323000
  // frames, so exactly 30 seconds pass and one frame more is refused. The 64-bit operand keeps the
  // product from overflowing.
  if (header->frames > REFERENCE_SECONDS_LIMIT * std::uint64_t{header->sample_rate}) {
    return err(fill(messages::REFERENCE_TOO_LONG, {std::to_string(REFERENCE_SECONDS_LIMIT)}));
  }
  return ok();
}

// Unreadable files and times before 1970 give 0, which sorts them last and avoids a huge value
// from the unsigned cast. For example, 12 s and 345678901 ns give 12345.
std::uint64_t modified_millis(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

bool is_supported_audio_file(const fs::path& path) { return has_extension_in(path, AUDIO_EXTENSIONS); }
bool is_reference_wav_file(const fs::path& path) { return has_extension_in(path, WAV_EXTENSIONS); }

fs::path unique_reference_audio_path(const fs::path& source, const fs::path& folder) {
  const std::string stem = reference_stem(source);
  fs::path candidate = numbered_candidate(folder, stem, 1);
  std::error_code ec;
  // Nothing is reserved here, so the name may be taken before it is used. A failing exists call
  // returns false and ends the loop.
  for (int counter = 2; fs::exists(candidate, ec); ++counter) candidate = numbered_candidate(folder, stem, counter);
  return candidate;
}

Result<fs::path> prepare_reference_audio_file(const fs::path& source, const fs::path& folder) {
  std::error_code ec;
  // Resolving links first means that a link in the folder to a recording elsewhere counts as
  // outside and is copied in. The type is then judged by the real file's extension, not the
  // link's.
  const fs::path canonical_source = fs::canonical(source, ec);
  if (ec) return err(fill(messages::REFERENCE_UNREADABLE, {system_errors::error_text(ec)}));
  const bool wav = is_reference_wav_file(canonical_source);
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return err(fill(messages::REFERENCE_FOLDER_UNREADABLE, {system_errors::error_text(ec)}));
  const bool inside = is_inside(canonical_source, canonical_folder);
  // A WAV already inside is used as it is, with created false, so a failed length check cannot
  // delete the user's own recording.
  Target target{canonical_source, false};
  if (!(wav && inside)) {
    auto chosen = choose_target(canonical_source, canonical_folder, wav, inside);
    if (!chosen) return err(chosen.error());
    target = *chosen;
    if (auto filled = fill_target(canonical_source, target, wav); !filled) {
      discard(target);
      return err(filled.error());
    }
  }
  // The length is measured on the finished WAV, which covers files used in place as well as copied
  // and converted ones.
  if (auto length = check_length(target.path); !length) {
    discard(target);
    return err(length.error());
  }
  return target.path;
}

Result<fs::path> normalize_reference_audio_for_use(const fs::path& source) {
  auto folder = path_utils::quillmar_documents_subdir("AI REF");
  if (!folder) return err(folder.error());
  return prepare_reference_audio_file(source, *folder);
}

void to_json(nlohmann::json& out, const AiVoiceAudioFileDto& file) {
  out = nlohmann::json{{"path", file.path}, {"name", file.name}, {"size", file.size}, {"modifiedMs", file.modified_ms}};
}

std::optional<AiVoiceAudioFileDto> audio_file_dto(const fs::path& path) {
  struct stat info{};
  // The name test turns away paths ending in a slash, which would give a record with an empty
  // name.
  if (::stat(path.c_str(), &info) != 0 || !path.has_filename()) return std::nullopt;
  return AiVoiceAudioFileDto{display_path(path), display_path(path.filename()),
                             static_cast<std::uint64_t>(info.st_size), modified_millis(path)};
}

std::vector<AiVoiceAudioFileDto> list_audio_files(const fs::path& folder) {
  std::vector<AiVoiceAudioFileDto> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Stepping with an error code keeps the iterator from throwing; an error midway ends the listing
  // with the files gathered so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!path_is_file(entry) || !is_supported_audio_file(entry)) continue;
    if (auto dto = audio_file_dto(entry)) files.push_back(std::move(*dto));
  }
  std::stable_sort(files.begin(), files.end(), [](const AiVoiceAudioFileDto& a, const AiVoiceAudioFileDto& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.name < b.name;
  });
  return files;
}

}  // namespace quillmar::ai_voice_commands
