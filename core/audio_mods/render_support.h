#pragma once
// The small pieces the offline plug-in renders share: the streamed cache-key hashing
// (length-prefixed bytes, a JSON value walked with type tags), short hex identifiers, the
// tail of silence, moving a finished file into place, the guard that removes a temporary
// file, the optional-text rule for states and edits, and the names of scratch files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/sample_vector.h"
#include "core/base/hash.h"
#include "core/base/result.h"

namespace quillmar::audio_mod_commands {

inline constexpr double MAX_TAIL_SECONDS = 30.0;
inline constexpr std::string_view FALLBACK_STEM = "Quillmar Audio";

// The byte count as an unsigned 64-bit little-endian integer, then the bytes.
void hash_bytes(hash::Sha256Stream& sha, std::string_view bytes);
void hash_u64(hash::Sha256Stream& sha, std::uint64_t value);
void hash_f64(hash::Sha256Stream& sha, double value);
void hash_u8(hash::Sha256Stream& sha, std::uint8_t value);
// A type tag ("n", "t", "f", "d", "s", "a", "o") and the content: a number as its JSON
// text, a string and every object key through hash_bytes, arrays and objects behind
// their element count, object members in ascending byte order of their keys.
void hash_json_value(hash::Sha256Stream& sha, const nlohmann::json& value);

// The digest in lower-case hex, cut to `length` characters.
std::string short_hex(const hash::Sha256& digest, std::size_t length);
// short_hex of the plain SHA-256 of the bytes, 16 characters.
std::string short_sha256_hex(std::string_view bytes);

// The seconds held to 0…30 (NaN as 0).
double clamped_tail_seconds(double seconds);
// Appends round(clamped seconds × rate) frames of silence; "invalid DSP Rack render sample
// rate or channel count", "DSP Rack tail render is too large", "无法分配效果机架尾部渲染缓冲区".
Result<void> append_tail_silence(audio_convert::SampleVector& samples, std::uint32_t sample_rate,
                                 std::uint16_t channels, double seconds);

// Renames `from` onto `to`, replacing it: "failed to replace existing file: {}" when the
// target exists, else "failed to move file: {}". The source stays on failure.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes its file when it goes away while armed (errors ignored).
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  const std::filesystem::path& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// None when absent, blank, or "-" once trimmed; otherwise the trimmed text.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& text);

// "<prefix><this process id>-<random uuid><suffix>".
std::string process_unique_name(std::string_view prefix, std::string_view suffix);
// ".<name><marker><this process id>-<random uuid><suffix>", the name cut (never inside a
// character) so the whole fits a directory entry: the scratch file written beside `name`.
std::string scratch_name_beside(std::string_view name, std::string_view marker, std::string_view suffix);

// The name of a render in the Mods folder: the stem, then `tail` (what says which render
// it is and the extension) kept whole, the stem cut by the one rule of output names
// (file_names::fitted) when the whole would not fit a directory entry. A tail too long
// to leave one character of the stem is cut itself, keeping its end.
std::string mod_file_name(std::string_view stem, std::string_view tail);

// The process id in the name of a render's scratch file in the Mods folder (exchange and
// payload files, dry render, region source, output staging), or nothing for other names.
std::optional<std::int64_t> scratch_file_writer_pid(std::string_view name);
// Removes the scratch files whose render's process no longer runs (one killed mid-render),
// which nothing else would ever remove. Errors are skipped. Returns how many went.
std::size_t remove_scratch_of_ended_renders(const std::filesystem::path& mods);
// The same for the Mods folder of the documents root, after a start: a killed render's
// scratch can be hundreds of megabytes and must not wait for the next render. A missing
// folder is left missing.
std::size_t remove_scratch_of_ended_renders_in_mods();

// The file stem when it is UTF-8 and not only white space, else "Quillmar Audio"; then
// through path_utils::sanitize_file_stem.
std::string output_stem(const std::filesystem::path& source);

// Text of a path for records and helper arguments (invalid UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The float as JSON writes it: its shortest decimal form as a 32-bit float.
nlohmann::ordered_json float_json(float value);

}  // namespace quillmar::audio_mod_commands
