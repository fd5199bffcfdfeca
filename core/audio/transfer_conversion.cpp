/*
 * Brings a sound into a form a session can take in up to two steps: a source without a WAV-family
 * extension becomes a WAV, and a WAV whose header gives another rate than the session's is
 * resampled. Each step names its result after the path, size and modification time of its own
 * input, looks for that name in the cache folder, and renders when nothing there is reusable. The
 * second step works on whatever the first one left, so the two caches are keyed separately. The
 * WAV header reader serves both to accept a cached file and to decide whether the rate differs.
 */
#include "core/audio/transfer_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <fstream>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/resample.h"
#include "core/audio/wav_writer.h"
#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_file_utils {

namespace {

// Stands in for the contents: a source whose size or time changes gets a new cache name, without
// its samples being read.
struct SourceIdentity {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

// None when the file cannot be examined or its time lies before 1970; callers then render under a
// free name instead of a cache name. The time is joined into one number: 5 s and 20 ns give
// 5000000020.
std::optional<SourceIdentity> source_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return SourceIdentity{static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The extension comes with its dot, so "take.WAV" yields ".WAV" and "WAV" is compared. Fewer than
// two bytes means no extension or a bare dot, and an extension that is not valid UTF-8 matches
// nothing.
bool has_extension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions) {
  const std::string ext = path.extension().native();
  if (ext.size() < 2) return false;
  const auto text = utf8_or_none(std::string_view(ext).substr(1));
  if (!text) return false;
  for (std::string_view candidate : extensions) {
    if (text::eq_ignore_ascii_case(*text, candidate)) return true;
  }
  return false;
}

const SessionConversionTexts kDawConversionTexts{kDawImportTempFolder, "创建 DAW 转换缓存失败：{}",
                                                 "转换为 DAW 兼容 WAV 失败：{}", "转换为 DAW Session 采样率失败：{}"};

// Called before each step that may write; a folder that already exists is no error for
// `create_directories`.
Result<std::filesystem::path> cache_folder(const SessionConversionTexts& texts) {
  const std::filesystem::path folder = path_utils::quillmar_temp_subdir(texts.folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(fmt::format(fmt::runtime(texts.cache_failed), system_errors::error_text(ec)));
  return folder;
}

// A name being present is not enough: the file must have a WAV header that reads and, when `rate`
// is given, that rate. Anything else is rendered again over the same name.
bool reusable(const std::filesystem::path& target, std::optional<std::uint32_t> rate) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(target, ec)) return false;
  const auto info = audio_frame_info(target);
  return info && (!rate || info->sample_rate == *rate);
}

using Render = std::function<Result<void>(const std::filesystem::path& output)>;

// A cache name is rendered over in place (the renders replace by rename, so readers see
// the old or the new file). A free name is claimed only by the finished file, so two
// renders that want the same name never share one.
Result<std::filesystem::path> render_named(const std::filesystem::path& folder, const OutputFileName& name, bool cached,
                                           const Render& render) {
  if (cached) {
    // Has to build the same path as the lookup in `convert_for_session_if_needed`, or a finished
    // render would not be found the next time.
    const std::filesystem::path target = folder / file_names::fitted(name.stem, name.suffix + name.extension);
    if (auto done = render(target); !done) return err(done.error());
    return target;
  }
  remove_output_temporaries_of_ended_writers(folder);
  // Staged in the destination folder itself, under a hidden name that differs from the final one,
  // so an unfinished render does not occupy the wanted name.
  const std::filesystem::path staged = audio_convert::temporary_output_path(folder / name.whole());
  std::error_code ec;
  auto done = render(staged);
  if (done) {
    auto published = publish_to_unique_destination(staged, folder, name);
    if (published) return *published;
    done = err(published.error());
  }
  // Reached after a failed render and after a failed publish alike. The removal's own error stays
  // in `ec`, so the caller gets the cause that mattered.
  std::filesystem::remove(staged, ec);
  return err(done.error());
}

}  // namespace

// Hashes the path as it is spelled, so a relative and an absolute path to one file give different
// values. The bytes are taken as unsigned so that those above 0x7F are not sign-extended, and the
// product wraps modulo 2^64 by design of the hash.
std::string stable_path_hash16(const std::filesystem::path& path) {
  const std::string text = utf8::to_valid(path.native());
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string frame_info_error_text(const std::error_code& error) { return system_errors::error_text(error); }

namespace {

// Exactly `size` bytes, going on after short reads: a file that ends first is an error.
Result<void> read_exactly(int fd, unsigned char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, into + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err(frame_info_error_text(std::error_code(errno, std::generic_category())));
    // Zero bytes is the end of the file; without this test a truncated file would loop forever.
    if (got == 0) return err(std::string("unexpected end of file"));
    done += static_cast<std::size_t>(got);
  }
  return ok();
}

// Seeking past the end succeeds, so a chunk that claims more bytes than the file has is noticed by
// the next `read_exactly`, not here.
Result<void> skip_bytes(int fd, std::uint64_t size) {
  if (size == 0) return ok();
  if (::lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0) {
    return err(frame_info_error_text(std::error_code(errno, std::generic_category())));
  }
  return ok();
}

}  // namespace

Result<FrameInfo> wav_frame_info(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(frame_info_error_text(std::error_code(errno, std::generic_category())));
  std::array<unsigned char, 12> head{};
  if (auto read = read_exactly(fd.get(), head.data(), head.size()); !read) return err(std::move(read.error()));
  // An RF64 file starts with another tag and is therefore refused here.
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    return err(std::string("not a RIFF/WAVE file"));
  }
  // Zero until a "fmt " chunk is read, so a "data" chunk that comes first ends in the error below
  // instead of a division by zero.
  std::uint32_t channels = 0, rate = 0, bits = 0;
  while (true) {
    std::array<unsigned char, 8> chunk{};
    // The end before "data" is an error like any other short read: no samples.
    if (auto read = read_exactly(fd.get(), chunk.data(), chunk.size()); !read) return err(std::move(read.error()));
    const std::uint64_t size = bytes::read_le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      // Bits are rounded up to whole bytes: 20 bits take (20 + 7) / 8 = 3, so stereo has a block
      // of 6, and 576000 data bytes make 96000 frames.
      const std::uint64_t block = static_cast<std::uint64_t>((bits + 7) / 8) * channels;
      if (block == 0 || size == 0 || rate == 0) return err(std::string("invalid WAV frame size"));
      return FrameInfo{size / block, rate, static_cast<std::uint16_t>(channels)};
    }
    // Chunks are padded to an even length: a size of 5 skips 6 bytes. The sum is 64-bit, so the
    // largest 32-bit size does not wrap.
    std::uint64_t skip = size + (size & 1);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      if (size < 16) return err(std::string("WAV fmt chunk too short"));
      std::array<unsigned char, 16> format{};
      if (auto read = read_exactly(fd.get(), format.data(), format.size()); !read) return err(std::move(read.error()));
      channels = bytes::read_le16(format.data() + 2);
      rate = bytes::read_le32(format.data() + 4);
      bits = bytes::read_le16(format.data() + 14);
      // The 16 bytes just read are already behind the file position: a 40-byte "fmt " leaves 24 to
      // skip. The length test above keeps this from going below zero.
      skip -= 16;
    }
    if (auto skipped = skip_bytes(fd.get(), skip); !skipped) return err(std::move(skipped.error()));
  }
}

std::optional<FrameInfo> audio_frame_info(const std::filesystem::path& path) {
  if (!has_extension(path, {"wav", "wave", "bwf"})) return std::nullopt;
  auto info = wav_frame_info(path);
  if (!info) return std::nullopt;
  return *info;
}

Result<std::optional<std::filesystem::path>> convert_for_daw_if_needed(const std::filesystem::path& source) {
  return convert_for_session_if_needed(source, std::nullopt, kDawConversionTexts);
}

Result<std::optional<std::filesystem::path>> convert_for_daw_session_if_needed(const std::filesystem::path& source,
                                                                               std::optional<std::uint32_t> session_rate) {
  return convert_for_session_if_needed(source, session_rate, kDawConversionTexts);
}

Result<std::optional<std::filesystem::path>> convert_for_session_if_needed(const std::filesystem::path& source,
                                                                           std::optional<std::uint32_t> session_rate,
                                                                           const SessionConversionTexts& texts) {
  std::filesystem::path current = source;
  // "rf64" counts as WAV here although `audio_frame_info` does not know it, so such a file passes
  // both steps unchanged.
  if (!has_extension(source, {"wav", "bwf", "wave", "rf64"})) {
    auto folder = cache_folder(texts);
    if (!folder) return err(folder.error());
    const std::string stem = clean_file_stem(source);
    const auto identity = source_identity(source);
    // The cache key, the rate and the extension stay whole in a long name.
    const OutputFileName name{
        stem,
        identity ? fmt::format("_{}_{}_{}", stable_path_hash16(source), identity->size, identity->modified_ns) : "",
        ".wav"};
    const std::filesystem::path cached = *folder / file_names::fitted(name.stem, name.suffix + name.extension);
    // No rate is asked for, as this step keeps the source's own; the rate is dealt with below.
    // Without an identity the name has no key, so a file found there could belong to another
    // source.
    if (identity && reusable(cached, std::nullopt)) {
      current = cached;
    } else {
      auto converted = render_named(*folder, name, identity.has_value(), [&](const std::filesystem::path& output) {
        return audio_convert::convert_to_wav(source, output);
      });
      if (!converted) return err(fmt::format(fmt::runtime(texts.wav_failed), converted.error()));
      current = *converted;
    }
  }
  // A session rate of 0 is treated like none given.
  if (session_rate && *session_rate != 0) {
    // Read from the result of the first step, so a source that was just converted is judged by its
    // WAV copy.
    const auto info = audio_frame_info(current);
    if (info && info->sample_rate != *session_rate) {
      auto folder = cache_folder(texts);
      if (!folder) return err(folder.error());
      const std::string stem = clean_file_stem(source);
      // The identity is that of the resampler's input, while the stem stays the source's: a stem
      // taken from `current` would carry the first copy's key into this name.
      const auto identity = source_identity(current);
      const OutputFileName name{stem,
                                identity ? fmt::format("_{}_{}_{}_{}Hz", stable_path_hash16(current), identity->size,
                                                       identity->modified_ns, *session_rate)
                                         : fmt::format("_{}Hz", *session_rate),
                                ".wav"};
      const std::filesystem::path cached = *folder / file_names::fitted(name.stem, name.suffix + name.extension);
      // A 44100 Hz source for a 48000 Hz session looks for a name ending in "_48000Hz.wav" and
      // checks the header's rate as well.
      if (identity && reusable(cached, *session_rate)) {
        current = cached;
      } else {
        const std::filesystem::path examined = current;
        auto resampled = render_named(*folder, name, identity.has_value(), [&](const std::filesystem::path& output) {
          return audio_convert::create_resampled_wav(examined, output, *session_rate);
        });
        if (!resampled) return err(fmt::format(fmt::runtime(texts.rate_failed), resampled.error()));
        current = *resampled;
      }
    }
  }
  // An unchanged path means that neither step made or found a copy.
  if (current == source) return std::optional<std::filesystem::path>();
  return std::optional(current);
}

}  // namespace quillmar::audio_file_utils
