/*
 * Turns an audio file into the metadata fields an import stores or the detail panel shows. An
 * import asks the metadata reader first; if that leaves out the sample rate or duration, a
 * container probe fills them in, and if it fails, fields are rebuilt from the file name, first
 * bytes, AIFF header, MP4 boxes or FFmpeg. These steps share one field list and upsert their audio
 * values, so a later step replaces an earlier value. Failures travel as values with a cause in
 * their text. The detail panel prefers a matching stored snapshot and otherwise reads the file,
 * without the fallback probes.
 */
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/import/metadata_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "core/base/bytes.h"
#include "core/base/numbers.h"
#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/roots/asset_paths.h"
#include "core/annotations/metadata_snapshots.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/audio/ffmpeg_demuxer.h"
#include "core/import/import_failures.h"
#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/mp4_audio.h"

namespace quillmar::metadata_commands {

namespace {

using db::MetadataField;

// What the header probes report when the file ends before a fixed-size read is filled.
constexpr std::string_view kEndOfFileText = "failed to fill whole buffer";

// The reader's text for a file it does not know, and the container probe's for one
// without audio.
constexpr std::string_view kUnknownFormatReaderError = "Unsupported audio metadata format";
// fallback_failure_cause compares this text for equality, so the probe has to return it bare,
// without the "probe audio format:" opening of its other errors.
constexpr std::string_view kNoAudioTrackProbeError = "no supported audio track";

// The causes a failed file names after its sentence (see import_failure_cause).
constexpr std::string_view kEmptyFile = "empty file";
constexpr std::string_view kNoAudioTrack = "no audio track";
constexpr std::string_view kFormatNotSupported = "format not supported";
constexpr std::string_view kDamagedData = "damaged data";

// The fixed opening is also one of the markers in import_watch_entry.cpp that make a watcher
// failure not worth retrying, so both texts have to change together. The cause "empty file" gives
// "unsupported or unreadable audio file: empty file".
std::string unreadable_audio(std::string_view cause) {
  return fmt::format("unsupported or unreadable audio file: {}", cause);
}

std::string system_error_text(int code) { return system_errors::errno_text(code); }

// The caller owns the descriptor and has to close it; the callers here hand it to a UniqueFd at
// once. O_CLOEXEC keeps it from leaking into programs started through exec.
Result<int> open_read_only(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(system_error_text(errno));
  return fd;
}

// One read call, repeated only when interrupted; the byte count or -1 with errno set.
ssize_t read_once(int fd, void* buffer, std::size_t size) {
  while (true) {
    ssize_t got = ::read(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// The two ways of falling short are kept apart because errno means something only after Failed,
// and because the AIFF chunk walk takes the end of the file as its normal finish.
enum class ReadExact { Full, EndOfFile, Failed };

// Reads exactly `size` bytes; on Failed errno holds the cause.
ReadExact read_exact(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  // A short read is no error, so the loop asks for the rest. A size of zero makes no read at all
  // and answers Full, which an empty COMM chunk relies on.
  while (done < size) {
    ssize_t got = read_once(fd, buffer + done, size - done);
    if (got < 0) return ReadExact::Failed;
    // This is also the answer when part of the buffer was filled: 5 of 8 bytes and then the end
    // gives EndOfFile, and the 5 are not reported.
    if (got == 0) return ReadExact::EndOfFile;
    done += static_cast<std::size_t>(got);
  }
  return ReadExact::Full;
}

// saved_errno counts only for Failed; after EndOfFile errno may still hold the code of some
// unrelated earlier call, so it is ignored.
std::string read_exact_error(ReadExact outcome, int saved_errno) {
  return outcome == ReadExact::EndOfFile ? std::string(kEndOfFileText) : system_error_text(saved_errno);
}

// Makes no length check of its own: the buffer must hold at least text.size() valid bytes, which
// callers ensure through the count they read.
bool starts_with_bytes(const unsigned char* bytes, std::string_view text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// The last component of the path (trailing slashes ignored; none for "." or "..").
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // For "/" the loop above keeps the single slash and the name after it is empty, so the root
  // directory has no last component either.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The text after the last dot of the file name; none for a name without a dot or with
// only a leading one. "name." has an empty extension.
std::optional<std::string> file_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // "a.tar.gz" gives "gz", while ".flac" counts as a hidden file's name and gives none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Changes only a to z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters stay as they are.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The file type from the first bytes; never fails the file. RIFF files are labelled "WAV",
// the label the metadata reader gives them, so the file-type filter finds both alike.
std::optional<std::string> sniff_audio_filetype(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::nullopt;
  UniqueFd file(*fd);
  unsigned char head[12];
  // One read is enough here: a short one is not repeated, and the number of bytes obtained decides
  // which signatures may be compared below.
  ssize_t got = read_once(file.get(), head, sizeof head);
  if (got < 0) return std::nullopt;
  // These signatures have a second half at bytes 8 to 11, so with fewer than 12 bytes the tail of
  // head would be uninitialised.
  if (got == 12) {
    if (starts_with_bytes(head, "FORM") && starts_with_bytes(head + 8, "AIFF")) return "AIFF";
    if (starts_with_bytes(head, "FORM") && starts_with_bytes(head + 8, "AIFC")) return "AIFC";
    if (starts_with_bytes(head, "RF64") && starts_with_bytes(head + 8, "WAVE")) return "RF64";
    if (starts_with_bytes(head, "RIFF") && starts_with_bytes(head + 8, "WAVE")) return "WAV";
  }
  // Needs only four bytes and therefore stands outside the 12-byte branch; a read of 4 to 11 bytes
  // can still be recognised as FLAC.
  if (got >= 4 && starts_with_bytes(head, "fLaC")) return "FLAC";
  return std::nullopt;
}

bool has_field(const std::vector<MetadataField>& fields, std::string_view key) {
  return std::any_of(fields.begin(), fields.end(), [&](const MetadataField& field) { return field.first == key; });
}

// The duration divides by the rate, so the AIFF and FFmpeg routes call this only with a rate above
// zero. A rate of 48000 with 72000 frames writes "48000 Hz", "72000" and "01.500".
void upsert_rate_frames_duration(std::vector<MetadataField>& fields, std::uint64_t rate,
                                 std::optional<std::uint64_t> frames) {
  upsert_fallback_field(fields, "SampleRate", fmt::format("{} Hz", rate));
  // Without a frame count only the rate is written; TotalFrames and Duration from an earlier step
  // stay as they were.
  if (!frames) return;
  upsert_fallback_field(fields, "TotalFrames", fmt::format("{}", *frames));
  upsert_fallback_field(fields, "Duration",
                        format_import_duration(static_cast<double>(*frames) / static_cast<double>(rate)));
}

// What a container probe found of the first audio track.
struct ProbedAudio {
  std::optional<std::uint64_t> sample_rate;
  // Counted in sample frames at sample_rate, so frames divided by rate are seconds. Without a rate
  // the count is not written to the fields.
  std::optional<std::uint64_t> frames;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bit_depth;
  bool lossy = false;
};

void append_probed_audio_fields(const ProbedAudio& probed, std::vector<MetadataField>& fields) {
  if (probed.sample_rate) upsert_rate_frames_duration(fields, *probed.sample_rate, probed.frames);
  if (probed.channels) upsert_fallback_field(fields, "Channels", fmt::format("{}", *probed.channels));
  // A lossy codec's samples have no bit depth: the 16 an MP4 sample description carries
  // for AAC, Opus or AC-3 is a placeholder, not a property of the sound.
  if (probed.lossy) {
    // Removes a BitDepth that an earlier step, such as the metadata reader, already put in the
    // list, and does not merely refrain from adding one.
    std::erase_if(fields, [](const MetadataField& field) { return field.first == "BitDepth"; });
  } else if (probed.bit_depth) {
    upsert_fallback_field(fields, "BitDepth", fmt::format("{} bit", *probed.bit_depth));
  }
}

// ---- FFmpeg container probe ----------------------------------------------------------

std::string av_error_text(int code) { return ffmpeg_demuxer::error_text(code); }

// Read callback for FFmpeg, whose opaque pointer is the address of the descriptor. Errors have to
// come back as negative AVERROR codes.
int probe_read(void* opaque, std::uint8_t* buffer, int size) {
  int fd = *static_cast<int*>(opaque);
  ssize_t got = read_once(fd, buffer, static_cast<std::size_t>(size));
  if (got < 0) return AVERROR(errno);
  // FFmpeg expects AVERROR_EOF at the end of the input; a plain zero is not its end-of-file
  // signal.
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t probe_seek(void* opaque, std::int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // With AVSEEK_SIZE FFmpeg asks for the total size and not for a move, so the answer comes from
  // fstat and the read position stays where it is.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return static_cast<std::int64_t>(info.st_size);
  }
  // AVSEEK_FORCE is an extra FFmpeg bit that lseek does not know; left in, it would make whence
  // invalid.
  off_t moved = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (moved < 0) return AVERROR(errno);
  return static_cast<std::int64_t>(moved);
}

Result<void> probe_with_ffmpeg(int fd, const std::optional<std::string>& extension,
                               std::vector<MetadataField>& fields) {
  std::optional<std::string_view> hint;
  if (extension) hint = *extension;
  // The callbacks get the address of the fd parameter, which outlives the demuxer because that is
  // a local of this function. The descriptor itself remains the caller's to close.
  auto demuxer = ffmpeg_demuxer::open({&fd, probe_read, probe_seek}, hint);
  if (!demuxer) return err(fmt::format("probe audio format: {}", av_error_text(demuxer.error())));
  AVFormatContext* format = demuxer->format();
  // Some containers do not state all stream parameters in their header; this call reads packets
  // ahead to find them, so it has to come before codecpar is examined.
  int found = avformat_find_stream_info(format, nullptr);
  if (found < 0) return err(fmt::format("probe audio format: {}", av_error_text(found)));

  const AVStream* track = nullptr;
  // Takes the first audio stream whose codec FFmpeg can name. Other streams, such as video, are
  // passed over, and later audio tracks are not looked at.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = stream;
      break;
    }
  }
  if (track == nullptr) return err(std::string(kNoAudioTrackProbeError));

  const AVCodecParameters* params = track->codecpar;
  ProbedAudio probed;
  // Frame counts are derived from the rate, so without one neither is set, though channels and bit
  // depth can still be found.
  if (params->sample_rate > 0) {
    probed.sample_rate = static_cast<std::uint64_t>(params->sample_rate);
    const AVRational per_frame{1, params->sample_rate};
    // The track's own duration comes first, since the container's may cover a longer stream. It is
    // in time_base units: 90000 at 1/90000 is one second, or 48000 frames at 48 kHz.
    if (track->duration != AV_NOPTS_VALUE && track->duration >= 0) {
      probed.frames = static_cast<std::uint64_t>(av_rescale_q(track->duration, track->time_base, per_frame));
    } else if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
      // The container's duration is in AV_TIME_BASE units, millionths of a second: 2500000 at
      // 44100 Hz gives 110250 frames.
      probed.frames = static_cast<std::uint64_t>(av_rescale(format->duration, params->sample_rate, AV_TIME_BASE));
    }
  }
  if (params->ch_layout.nb_channels > 0) probed.channels = static_cast<std::uint32_t>(params->ch_layout.nb_channels);
  const AVCodecDescriptor* codec = avcodec_descriptor_get(params->codec_id);
  // A codec flagged both lossy and lossless is not treated as lossy, nor is one without a
  // descriptor, so in those cases a reported bit depth is kept.
  probed.lossy = codec != nullptr && (codec->props & AV_CODEC_PROP_LOSSY) && !(codec->props & AV_CODEC_PROP_LOSSLESS);
  // The raw figure counts the significant bits of a sample and is preferred; the coded one
  // describes the stored form and serves only when the raw one is not set.
  if (params->bits_per_raw_sample > 0) {
    probed.bit_depth = static_cast<std::uint32_t>(params->bits_per_raw_sample);
  } else if (params->bits_per_coded_sample > 0) {
    probed.bit_depth = static_cast<std::uint32_t>(params->bits_per_coded_sample);
  }
  append_probed_audio_fields(probed, fields);
  return ok();
}

// ---- Import reading ------------------------------------------------------------------

db::ParsedAssetOwned parsed_asset(const std::string& path, std::vector<MetadataField> fields,
                                  std::optional<std::int64_t> size, std::optional<std::int64_t> modified) {
  // The artwork length is zero on both import routes, because neither has an artwork size at hand
  // when it gets here. Size and modification time pass through unchanged, absent ones included.
  return db::ParsedAssetOwned{
      .path = path, .fields = std::move(fields), .file_size = size, .file_mtime = modified, .artwork_len = 0};
}

// Damage the reader met shows where the file is broken; the container probe's own words
// only help when the reader did not know the format.
// A file whose first bytes carry the signature of a container we read is damaged when it
// cannot be read, never of an unsupported format.
bool has_known_container_signature(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return false;
  UniqueFd file(*fd);
  unsigned char head[12];
  // Asks for all 12 bytes, so a shorter file has no known signature here even if it starts with
  // "fLaC", which sniff_audio_filetype would still label.
  if (read_once(file.get(), head, sizeof head) != static_cast<ssize_t>(sizeof head)) return false;
  // FORM and RIFF are general wrappers used for other content too, so the type at byte 8 decides
  // and a mismatch answers false at once.
  if (starts_with_bytes(head, "FORM")) return starts_with_bytes(head + 8, "AIFF") || starts_with_bytes(head + 8, "AIFC");
  if (starts_with_bytes(head, "RIFF") || starts_with_bytes(head, "RF64")) return starts_with_bytes(head + 8, "WAVE");
  for (std::string_view magic : {"OggS", "fLaC", "caff", "wvpk", "MAC ", "TTA1"}) {
    if (starts_with_bytes(head, magic)) return true;
  }
  // Files of the MP4 family begin with a box whose first four bytes are its length, so the type is
  // found at byte 4.
  return starts_with_bytes(head + 4, "ftyp");
}

std::string fallback_failure_cause(std::string_view reader_message, std::string_view probe_error,
                                   bool known_container) {
  // Tested first: the probe did open the container and found no audio in it, which says more than
  // whatever the reader complained about.
  if (probe_error == kNoAudioTrackProbeError) return std::string(kNoAudioTrack);
  // "Not a WAV/RIFF file", "Not a FLAC file", ...: the extension promised a format the
  // bytes are not; the probe's words then say what went wrong.
  if (reader_message == kUnknownFormatReaderError || reader_message.starts_with("Not a")) {
    // A "Not a FLAC file" for bytes that start as RIFF/WAVE becomes "damaged data: probe audio
    // format: ..."; without a known signature the same error becomes "format not supported (probe
    // audio format: ...)".
    if (known_container) return fmt::format("{}: {}", kDamagedData, probe_error);
    return fmt::format("{} ({})", kFormatNotSupported, probe_error);
  }
  // The remaining reader messages describe damage met inside a format the reader knew, so they are
  // reported and the probe's words are left out.
  return fmt::format("{}: {}", kDamagedData, reader_message);
}

Result<db::ParsedAssetOwned> read_with_fallback_fields(const std::string& path, const std::string& reader_message,
                                                       std::optional<std::int64_t> size,
                                                       std::optional<std::int64_t> modified) {
  diagnostic_log_commands::write_stderr(
      "[Quillmar][import] metadata read failed; importing with fallback fields path={} error={}", path, reader_message);
  const std::filesystem::path file(path);
  std::vector<MetadataField> fields;
  // Eight is the most this route can add: Filename, AudioFiletype, FileSize, SampleRate,
  // TotalFrames, Duration, Channels and BitDepth.
  fields.reserve(8);
  if (auto name = last_component(path)) fields.emplace_back("Filename", std::move(*name));
  // The bytes win over the name: "song.mp3" starting with "fLaC" is labelled "FLAC". The extension
  // is used only for unrecognised bytes, so "take.ogg" becomes "OGG".
  if (auto sniffed = sniff_audio_filetype(file)) {
    fields.emplace_back("AudioFiletype", std::move(*sniffed));
  } else if (auto extension = file_extension(path)) {
    fields.emplace_back("AudioFiletype", ascii_upper(std::move(*extension)));
  }
  if (size) fields.emplace_back("FileSize", fmt::format("{}", *size));

  // An error here does not fail the file. The header probe writes its fields only after the COMM
  // chunk has passed its checks, so on error the list is unchanged and the container probe still
  // runs.
  auto aiff = append_aiff_header_fields(file, fields);
  bool run_container_probe = true;
  if (!aiff) {
    diagnostic_log_commands::write_stderr("[Quillmar][import] fallback AIFF header probe failed path={} error={}", path,
                                          aiff.error());
  } else if (*aiff == AiffProbeOutcome::Handled && has_field(fields, "SampleRate")) {
    // An AIFF without a usable COMM chunk holds no sound the header can vouch for; the
    // container probe decides.
    run_container_probe = false;
  }
  if (run_container_probe) {
    if (auto probed = append_probe_audio_fields(file, fields); !probed) {
      diagnostic_log_commands::write_stderr("[Quillmar][import] fallback audio probe failed path={} error={}", path,
                                            probed.error());
      // The signature is looked up only now, at the cost of opening the file once more, because it
      // matters just for the wording of the failure.
      return err(unreadable_audio(
          fallback_failure_cause(reader_message, probed.error(), has_known_container_signature(file))));
    }
  }
  return parsed_asset(path, std::move(fields), size, modified);
}

// The metadata reader found the file's tags but not its audio (an MP3 holding only a tag,
// a WAV whose data chunk comes before its format): the container probe fills what it
// can, and a file in which it finds no audio is no sound.
Result<void> fill_missing_technical_fields(const std::string& path, std::vector<MetadataField>& fields) {
  // Only the presence of both keys is tested. If either is missing the probe runs, and what it
  // finds replaces the reader's values under the same keys, not just the absent one.
  if (has_field(fields, "SampleRate") && has_field(fields, "Duration")) return ok();
  if (auto probed = append_probe_audio_fields(std::filesystem::path(path), fields); !probed) {
    diagnostic_log_commands::write_stderr("[Quillmar][import] no audio found path={} error={}", path, probed.error());
    // The user sees the same cause whatever made the probe fail; its own text goes to the log line
    // above.
    return err(unreadable_audio(kNoAudioTrack));
  }
  return ok();
}

// Damage the reader passed over (an oversized chunk, a broken later block) is kept as the
// file's "[...] Warning" field; the log says which file has one.
void log_reader_warnings(const std::string& path, const std::vector<MetadataField>& fields) {
  for (const MetadataField& field : fields) {
    if (field.first.ends_with("] Warning")) {
      diagnostic_log_commands::write_stderr("[Quillmar][import] metadata read warning path={} warning={}", path,
                                            field.second);
    }
  }
}

bool is_empty_file(const std::filesystem::path& path, std::optional<std::int64_t> size) {
  // A size handed in by the caller is used without asking the disk again, so no extra file system
  // call is made for it.
  if (size) return *size == 0;
  std::error_code error;
  const auto measured = std::filesystem::file_size(path, error);
  // A file that cannot be measured does not count as empty, so the reader goes on to meet the real
  // problem and name it.
  return !error && measured == 0;
}

// A file's failure: its path as text (invalid UTF-8 replaced, so the record stays valid
// text) and the user-facing sentence for the raw error.
ImportFailureDto import_failure(const std::filesystem::path& path, std::string_view raw_error) {
  return ImportFailureDto{utf8::to_valid(path.native()), import_commands::user_friendly_import_error(raw_error)};
}

// ---- Detail panel --------------------------------------------------------------------

std::string elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  return std::to_string(clock::elapsed_ms(start));
}

// The fields come as a list of [key, value] pairs and not as an object, which keeps their order
// and lets a key occur more than once.
Result<std::vector<MetadataFieldDto>> fields_from_native_json(std::string_view text) {
  // With exceptions turned off, a syntax error yields a discarded value, which has to be tested
  // before anything else is asked of it.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return err("metadata json parse failed: invalid JSON text");
  if (!parsed.is_object()) return err("metadata json parse failed: expected an object");
  auto member = parsed.find("fields");
  if (member == parsed.end()) return err("metadata json parse failed: missing field `fields`");
  if (!member->is_array()) return err("metadata json parse failed: `fields` is not a list");
  std::vector<MetadataFieldDto> fields;
  fields.reserve(member->size());
  for (const nlohmann::json& pair : *member) {
    // One malformed pair rejects the whole text, so a caller never gets a partial field list.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return err("metadata json parse failed: a field is not a [key, value] pair of texts");
    }
    fields.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return fields;
}

// Where to read a path the catalogue does not hold: through the resolver when there is
// one, else the path itself.
Result<std::filesystem::path> resolve_for_reading(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver* resolver,
                                                  std::string_view path) {
  if (resolver != nullptr) {
    auto resolved = portable_paths::resolve_asset_path_inner(db, *resolver, path, false);
    if (!resolved) return err(resolved.error());
    return std::move(resolved->absolute_path);
  }
  std::string_view trimmed = text::trim_unicode_white_space(path);
  // A blank path is refused here, before an empty path could reach the reader.
  if (trimmed.empty()) return err("素材路径不能为空");
  return std::filesystem::path(std::string(trimmed));
}

Result<AudioMetadataDto> read_file_metadata(const std::filesystem::path& absolute_path) {
  const std::string text = utf8::to_valid(absolute_path.native());
  auto read = metadata_probe::read_metadata(std::filesystem::path(text));
  if (!read) return err(read.error().message());
  auto fields = fields_from_native_json(read->json);
  if (!fields) return err(fields.error());
  // A direct read supplies no artwork hash; only an answer taken from the stored snapshot can
  // carry one.
  return AudioMetadataDto{.fields = std::move(*fields),
                          .artwork_len = read->artwork_size,
                          .artwork_data_url = std::move(read->artwork_data_url),
                          .artwork_hash = std::nullopt};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Import metadata reading

import_commands::ImportReadResult read_audio_metadata_for_import_with_reader(const std::filesystem::path& path,
                                                                              std::optional<std::int64_t> size,
                                                                              std::optional<std::int64_t> modified,
                                                                              const ImportFileReader& reader) {
  // A returned error and a thrown exception both end as a failure record for this one file, so the
  // caller handles a single kind of result.
  try {
    auto read = reader(path, size, modified);
    if (read) return std::move(*read);
    return import_failure(path, read.error());
  } catch (...) {
    // std::current_exception is asked inside the handler, because outside one it would be null and
    // the message lost.
    std::string message = fmt::format("Metadata parser panicked while reading this file: {}",
                                      import_commands::panic_payload_message(std::current_exception()));
    try {
      return import_failure(path, message);
    } catch (...) {
      // Not even the failure record could be built (out of memory): keep the raw text.
      return ImportFailureDto{utf8::to_valid(path.native()), std::move(message)};
    }
  }
}

import_commands::ImportReadResult read_audio_metadata_for_import_safely(const std::filesystem::path& path,
                                                                         std::optional<std::int64_t> size,
                                                                         std::optional<std::int64_t> modified) {
  return read_audio_metadata_for_import_with_reader(path, size, modified, read_audio_metadata_for_import_with_db);
}

Result<db::ParsedAssetOwned> read_audio_metadata_for_import_with_db(const std::filesystem::path& path,
                                                                    std::optional<std::int64_t> size,
                                                                    std::optional<std::int64_t> modified) {
  // The reader takes its path as text, so a path that cannot be converted fails here, before the
  // file is touched.
  auto text = metadata_probe::path_to_string(path);
  if (!text) return err(text.error().message());
  // Checked before the reader runs, so a zero-byte file is reported as "empty file" and not with a
  // parser's complaint about a missing header.
  if (is_empty_file(path, size)) return err(unreadable_audio(kEmptyFile));
  auto read = metadata_probe::read_metadata_fields_fast_inner(*text);
  if (read) {
    std::vector<MetadataField> fields = std::move(*read);
    log_reader_warnings(*text, fields);
    // A file whose tags were read can still fail here: tags alone, without audio the probe can
    // find, do not make an asset.
    if (auto filled = fill_missing_technical_fields(*text, fields); !filled) return err(filled.error());
    return parsed_asset(*text, std::move(fields), size, modified);
  }

  const metadata_probe::MetadataError& error = read.error();
  constexpr std::string_view kCannotOpen = "Cannot open:";
  const bool cannot_open = error.detail().size() >= kCannotOpen.size() && error.detail().starts_with(kCannotOpen);
  // A file that could not be opened, or an error of another kind, says nothing about the audio
  // itself. The message goes back without the "unsupported or unreadable" opening, and no probe is
  // tried.
  if (error.kind() != metadata_probe::MetadataError::Kind::MetadataRead || cannot_open) {
    return err(error.message());
  }
  // A header no decoder can take is damage, not a format a container probe might know.
  if (error.detail().starts_with(metadata_probe::UNDECODABLE_WAV_FORMAT) ||
      error.detail().starts_with(metadata_probe::UNDECODABLE_AIFF_FORMAT) ||
      error.detail().starts_with(metadata_probe::UNDECODABLE_FLAC_FORMAT)) {
    const std::string damage = fmt::format("{}: {}", kDamagedData, error.detail());
    return err(unreadable_audio(damage));
  }
  // Passes the detail and not the full message, since fallback_failure_cause compares it with a
  // fixed text and tests whether it starts with "Not a".
  return read_with_fallback_fields(*text, error.detail(), size, modified);
}

// Undoes the escaping of backslash, newline, carriage return and tab. Nothing is rejected: a
// sequence it does not know is copied as it stands.
std::string compact_unescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Escapes are ASCII and UTF-8 continuation bytes never are, so a byte scan keeps a
  // multi-byte character after a backslash intact.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash in last place has nothing to escape and is kept; this test also keeps text[i +
    // 1] below in range.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char next = text[i + 1];
    switch (next) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      // An unknown escape keeps its backslash, so \q stays \q.
      default:
        out += '\\';
        out += next;
        break;
    }
    // Steps over the second character as well. Otherwise, in two backslashes followed by n, the
    // second backslash would start an escape and yield a newline where a backslash and an n are
    // meant.
    ++i;
  }
  return out;
}

// Lines and keys are split on the real newline and tab characters first and unescaped afterwards,
// so an escaped tab or newline inside a value cannot break the line apart.
std::vector<db::MetadataField> parse_compact_metadata(std::string_view text) {
  std::vector<MetadataField> fields;
  auto take_line = [&](std::string_view line) {
    // Only the first tab separates; later ones belong to the value. A line without a tab, a blank
    // one included, is skipped.
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    fields.emplace_back(compact_unescape(line.substr(0, tab)), compact_unescape(line.substr(tab + 1)));
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      // A carriage return is dropped only as part of a line ending, so an unterminated last line
      // keeps one at its end.
      take_line(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    start = lf + 1;
  }
  return fields;
}

Result<AiffProbeOutcome> append_aiff_header_fields(const std::filesystem::path& path,
                                                   std::vector<db::MetadataField>& fields) {
  auto fd = open_read_only(path);
  if (!fd) return err(fmt::format("open AIFF file: {}", fd.error()));
  UniqueFd file(*fd);

  unsigned char header[12];
  // A file shorter than 12 bytes is an error here and not NotAiff, because its type cannot be
  // told.
  if (auto got = read_exact(file.get(), header, sizeof header); got != ReadExact::Full) {
    return err(fmt::format("read AIFF header: {}", read_exact_error(got, errno)));
  }
  if (!starts_with_bytes(header, "FORM") ||
      !(starts_with_bytes(header + 8, "AIFF") || starts_with_bytes(header + 8, "AIFC"))) {
    return AiffProbeOutcome::NotAiff;
  }

  // Walks the chunks, each a four-byte id and a big-endian 32-bit size followed by its data, until
  // COMM or the end of the file.
  while (true) {
    unsigned char chunk_header[8];
    auto got = read_exact(file.get(), chunk_header, sizeof chunk_header);
    // lseek can move beyond the end without an error, so a chunk that claims more than the file
    // holds also ends here. Handled then comes without any fields, which the caller notices by the
    // missing SampleRate.
    if (got == ReadExact::EndOfFile) return AiffProbeOutcome::Handled;
    if (got == ReadExact::Failed) return err(fmt::format("read AIFF chunk header: {}", system_error_text(errno)));
    const std::uint32_t size = bytes::read_be32(chunk_header + 4);

    if (starts_with_bytes(chunk_header, "COMM")) {
      // Only the first 18 bytes are parsed; the rest is checked to exist rather than
      // read, so a chunk that claims gigabytes costs nothing.
      unsigned char comm[18];
      const std::size_t wanted = std::min<std::size_t>(size, sizeof comm);
      if (auto read = read_exact(file.get(), comm, wanted); read != ReadExact::Full) {
        return err(fmt::format("read AIFF COMM chunk: {}", read_exact_error(read, errno)));
      }
      if (size > wanted) {
        struct stat info {};
        off_t position = ::lseek(file.get(), 0, SEEK_CUR);
        if (::fstat(file.get(), &info) != 0 || position < 0) {
          return err(fmt::format("read AIFF COMM chunk: {}", system_error_text(errno)));
        }
        // With COMM as the first chunk and a size of 24, 18 bytes are read up to position 38 and
        // the other 6 must exist, so the file needs at least 44 bytes.
        if (static_cast<std::uint64_t>(info.st_size) < static_cast<std::uint64_t>(position) + (size - wanted)) {
          return err(fmt::format("read AIFF COMM chunk: {}", kEndOfFileText));
        }
      }
      // A chunk that is complete but shorter than 18 bytes cannot hold the sample rate, so nothing
      // is taken from it.
      if (wanted < sizeof comm) return AiffProbeOutcome::Handled;
      // The 18 bytes are big-endian: two for channels, four for frames, two for the sample size
      // and ten for the rate as an 80-bit extended float.
      const std::uint16_t channels = bytes::read_be16(comm);
      const std::uint32_t frames = bytes::read_be32(comm + 2);
      const std::uint16_t sample_size = bytes::read_be16(comm + 6);
      std::array<unsigned char, 10> extended{};
      std::memcpy(extended.data(), comm + 8, extended.size());
      const std::uint32_t rate = numbers::aiff_extended_sample_rate_to_u32(extended);
      // Without a usable rate, frames and duration are left out too, while channels and bit depth
      // are still written. The missing SampleRate then makes the caller run the container probe.
      if (rate != 0) upsert_rate_frames_duration(fields, rate, frames);
      if (channels != 0) upsert_fallback_field(fields, "Channels", fmt::format("{}", channels));
      if (sample_size != 0) upsert_fallback_field(fields, "BitDepth", fmt::format("{} bit", sample_size));
      return AiffProbeOutcome::Handled;
    }

    // Chunk data is padded to an even length: a size of 5 skips 6 bytes, a size of 6 skips 6. The
    // sum is made in off_t so that the pad byte is not added in 32 bits.
    const off_t skip = static_cast<off_t>(size) + static_cast<off_t>(size & 1u);
    if (::lseek(file.get(), skip, SEEK_CUR) < 0) {
      return err(fmt::format("seek AIFF chunk: {}", system_error_text(errno)));
    }
  }
}

Result<void> append_ffmpeg_probe_audio_fields(const std::filesystem::path& path,
                                              std::vector<db::MetadataField>& fields) {
  auto fd = open_read_only(path);
  if (!fd) return err(fmt::format("open audio file: {}", fd.error()));
  UniqueFd file(*fd);
  std::optional<std::string> extension;
  // The extension is only a hint for the demuxer, so a path that cannot be turned into text is
  // probed without one and not refused.
  if (auto text = metadata_probe::path_to_string(path)) extension = file_extension(*text);
  return probe_with_ffmpeg(file.get(), extension, fields);
}

Result<void> append_probe_audio_fields(const std::filesystem::path& path, std::vector<db::MetadataField>& fields) {
  // An M4A's headers usually say all the probe would, without FFmpeg being loaded.
  if (append_mp4_box_audio_fields(path, fields)) return ok();
  return append_ffmpeg_probe_audio_fields(path, fields);
}

// False means only that the boxes gave no answer, whether through the path, the format or damage;
// the reason is dropped because the caller has another probe to try.
bool append_mp4_box_audio_fields(const std::filesystem::path& path, std::vector<db::MetadataField>& fields) {
  auto text = metadata_probe::path_to_string(path);
  if (!text) return false;
  auto read = mp4_audio::read_mp4_audio_fields(*text);
  if (!read) return false;
  // A missing bit depth is taken as the mark of a lossy codec, so a BitDepth already in the list
  // is removed as well.
  ProbedAudio probed{.sample_rate = read->sample_rate,
                     .frames = read->total_frames,
                     .channels = read->channels,
                     .bit_depth = read->bit_depth,
                     .lossy = !read->bit_depth.has_value()};
  append_probed_audio_fields(probed, fields);
  return true;
}

// Despite the name, a value already present is overwritten. It keeps its place in the list, and
// only the first entry with the key is changed.
void upsert_fallback_field(std::vector<db::MetadataField>& fields, std::string_view key, std::string value) {
  // A blank value is ignored, so it neither adds an empty field nor wipes an earlier value.
  if (text::trim_unicode_white_space(value).empty()) return;
  for (MetadataField& field : fields) {
    if (field.first == key) {
      field.second = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(key), std::move(value));
}

// Hours and minutes appear only when needed: 1.5 gives "01.500", 83.25 gives "01:23.250" and 3600
// gives "01:00:00.000". NaN, zero and negative input give "00.000".
std::string format_import_duration(double seconds) {
  std::uint64_t ms = 0;
  if (!std::isnan(seconds) && seconds > 0) {
    // Rounds down, so 59.9999 seconds shows as "59.999" and never as a full minute not yet
    // reached.
    const double scaled = std::floor(seconds * 1000.0);
    // 2^64 as a double: anything at or above it saturates.
    constexpr double kLimit = 18446744073709551616.0;
    // Converting a double outside the integer's range is undefined behaviour, so the limit is
    // tested before the cast.
    ms = scaled >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(scaled);
  }
  // Hours are not wrapped, and the width of two is only a minimum: 100 hours print as
  // "100:00:00.000".
  const std::uint64_t hours = ms / 3'600'000;
  const std::uint64_t minutes = (ms / 60'000) % 60;
  const std::uint64_t secs = (ms / 1000) % 60;
  const std::uint64_t millis = ms % 1000;
  if (ms > 3'599'999) return fmt::format("{:02}:{:02}:{:02}.{:03}", hours, minutes, secs, millis);
  if (minutes != 0) return fmt::format("{:02}:{:02}.{:03}", minutes, secs, millis);
  return fmt::format("{:02}.{:03}", secs, millis);
}

// ---------------------------------------------------------------------------------------
// Detail-panel metadata

void to_json(nlohmann::ordered_json& out, const MetadataFieldDto& field) {
  out = nlohmann::ordered_json::object();
  out["key"] = field.key;
  out["value"] = field.value;
}

void to_json(nlohmann::ordered_json& out, const AudioMetadataDto& dto) {
  out = nlohmann::ordered_json::object();
  // This reference may be used only until the next key is added: ordered_json keeps its members in
  // a vector, which can move them when it grows.
  auto& fields = out["fields"] = nlohmann::ordered_json::array();
  for (const MetadataFieldDto& field : dto.fields) fields.push_back(field);
  out["artwork_len"] = dto.artwork_len;
  // An absent value is written as null and the key is kept, so the object has the same four keys
  // in each answer.
  out["artwork_data_url"] = dto.artwork_data_url ? nlohmann::ordered_json(*dto.artwork_data_url) : nullptr;
  out["artwork_hash"] = dto.artwork_hash ? nlohmann::ordered_json(*dto.artwork_hash) : nullptr;
}

nlohmann::ordered_json AudioMetadataDto::serialize() const {
  nlohmann::ordered_json out;
  to_json(out, *this);
  return out;
}

Result<AudioMetadataDto> read_audio_metadata(const db::AppDb& db,
                                             const portable_paths::PortablePathResolver* resolver,
                                             std::string_view path) {
  using diagnostic_log_commands::record_app_event;
  // Started before the snapshot lookup, so the elapsed time of a file read includes the lookup
  // that found nothing.
  const auto start = std::chrono::steady_clock::now();
  // The events carry this hash in place of the path itself.
  const std::string path_hash = diagnostic_log_commands::hash_sensitive_value(path);

  auto snapshot = db::asset_metadata_snapshot_matching_file(db, path, std::nullopt);
  // A database error ends the call; the file is read only when the lookup worked and found no
  // match.
  if (!snapshot) return err(snapshot.error());
  // Two layers are opened here: the Result was checked above, and the optional inside it is empty
  // when no stored snapshot matches the file.
  if (*snapshot) {
    db::AssetMetadataSnapshotDto& stored = **snapshot;
    AudioMetadataDto answer;
    answer.fields.reserve(stored.fields.size());
    for (auto& field : stored.fields) answer.fields.push_back({std::move(field.key), std::move(field.value)});
    // The stored length is signed. Without the clamp, -1 would turn into 18446744073709551615 in
    // the unsigned answer.
    answer.artwork_len = static_cast<std::uint64_t>(std::max<std::int64_t>(stored.artwork_len, 0));
    answer.artwork_data_url = std::move(stored.artwork_data_url);
    answer.artwork_hash = std::move(stored.artwork_hash);
    record_app_event("metadata.read", {{"path_hash", path_hash},
                                       {"source", "db_snapshot"},
                                       {"status", "success"},
                                       {"field_count", std::to_string(answer.fields.size())},
                                       {"artwork_len", std::to_string(answer.artwork_len)},
                                       {"elapsed_ms", elapsed_ms_since(start)}});
    return answer;
  }

  auto absolute = resolve_for_reading(db, resolver, path);
  if (!absolute) {
    record_app_event("metadata.read", {{"path_hash", path_hash},
                                       {"source", "filesystem"},
                                       {"status", "error"},
                                       {"error_kind", "path_resolve"},
                                       {"elapsed_ms", elapsed_ms_since(start)}});
    return err(absolute.error());
  }

  // Success and failure share one event, so the result is held back until the event is recorded
  // and is then returned either way.
  auto answer = read_file_metadata(*absolute);
  diagnostic_log_commands::Fields event{{"path_hash", path_hash},
                                        {"source", "filesystem"},
                                        {"status", answer ? "success" : "error"},
                                        {"elapsed_ms", elapsed_ms_since(start)}};
  if (answer) {
    event.emplace_back("field_count", std::to_string(answer->fields.size()));
    event.emplace_back("artwork_len", std::to_string(answer->artwork_len));
  } else {
    // Covers a failed read as well as reader output of the wrong JSON shape; an unresolved path
    // was already reported above as "path_resolve".
    event.emplace_back("error_kind", "parser");
  }
  record_app_event("metadata.read", event);
  return answer;
}

}  // namespace quillmar::metadata_commands
