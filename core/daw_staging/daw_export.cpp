#include "core/daw_staging/daw_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/resample.h"
#include "core/audio/riff_pcm.h"
#include "core/audio/transfer_conversion.h"
#include "core/audio/wav_writer.h"
#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/json_kind.h"
#include "core/base/json_records.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::daw_export {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kKeys = {"sampleRate", "bitDepth", "transferPath"};
constexpr std::string_view kUnreadableHeader = "无法读取待导出 WAV 的采样率。";
// Frames per block of the 16- and 32-bit rewrite.
constexpr std::uint64_t kRewriteBlockFrames = 16384;
constexpr std::size_t kWriteBufferBytes = 1 << 20;
constexpr std::size_t kPlainWavHeaderBytes = 44;

std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

template <typename T>
Result<std::optional<T>> optional_unsigned(const json& value, std::string_view expected) {
  if (value.is_null()) return std::optional<T>();
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const std::uint64_t n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) {
      return err(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    }
    return std::optional<T>(static_cast<T>(n));
  }
  if (value.is_number_integer()) {
    return err(fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), expected));
  }
  return err(fmt::format("invalid type: {}, expected {}", text::json_kind(value), expected));
}

Result<std::optional<std::string>> optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(value)));
  return std::optional<std::string>(value.get<std::string>());
}

// Component lists without empty and "." components, so equal paths compare equal however
// their separators were written.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

bool starts_with_components(const fs::path& path, const fs::path& base) {
  const auto p = components(path);
  const auto b = components(base);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A plain PCM WAV with 16- or 32-bit integer samples, written through a buffer into a file
// it created exclusively; the sizes are written into the header when it is finished.
class IntegerWavWriter {
 public:
  static Result<IntegerWavWriter> create(const fs::path& path, std::uint32_t rate, std::uint16_t channels,
                                         std::uint16_t bits, std::uint64_t expected_samples) {
    const std::uint64_t bytes_per_sample = bits / 8;
    if (channels == 0 || rate == 0) return err("创建 WAV 失败：音频格式无效");
    if (expected_samples > (0xFFFFFFFFull - 36) / bytes_per_sample) {
      return err("创建 WAV 失败：采样数据超过 WAV 文件 4 GiB 的上限");
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return err(fmt::format("创建 WAV 失败：{}", system_errors::errno_text(errno)));
    IntegerWavWriter writer;
    writer.path_ = path;
    writer.file_ = UniqueFd(fd);
    writer.rate_ = rate;
    writer.channels_ = channels;
    writer.bits_ = bits;
    writer.buffer_.resize(kWriteBufferBytes);
    writer.used_ = kPlainWavHeaderBytes;  // the header, written with its sizes at the end
    std::fill_n(writer.buffer_.begin(), kPlainWavHeaderBytes, 0);
    return writer;
  }

  Result<void> write(std::span<const float> samples) {
    const std::size_t width = bits_ / 8;
    for (float sample : samples) {
      if (used_ + width > buffer_.size()) {
        if (auto flushed = flush(); !flushed) return err(fmt::format("写入采样失败：{}", flushed.error()));
      }
      unsigned char* out = buffer_.data() + used_;
      if (bits_ == 16) {
        const auto v = static_cast<std::uint16_t>(pcm16_value(sample));
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
      } else {
        const auto v = static_cast<std::uint32_t>(pcm32_value(sample));
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v >> 16);
        out[3] = static_cast<unsigned char>(v >> 24);
      }
      used_ += width;
      data_bytes_ += width;
    }
    return ok();
  }

  Result<void> finish() {
    if (auto flushed = flush(); !flushed) return err(fmt::format("完成 WAV 失败：{}", flushed.error()));
    const std::uint16_t block = static_cast<std::uint16_t>(channels_ * (bits_ / 8));
    std::string header = "RIFF";
    bytes::append_le(header, 36 + data_bytes_, 4);
    header += "WAVEfmt ";
    bytes::append_le(header, 16, 4);
    bytes::append_le(header, 1, 2);  // integer PCM
    bytes::append_le(header, channels_, 2);
    bytes::append_le(header, rate_, 4);
    bytes::append_le(header, static_cast<std::uint64_t>(rate_) * block, 4);
    bytes::append_le(header, block, 2);
    bytes::append_le(header, bits_, 2);
    header += "data";
    bytes::append_le(header, data_bytes_, 4);
    if (::pwrite(file_.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      return err(fmt::format("完成 WAV 失败：{}", system_errors::errno_text(errno)));
    }
    // On disk before it takes a name another program may read.
    if (::fsync(file_.get()) != 0) return err(fmt::format("完成 WAV 失败：{}", system_errors::errno_text(errno)));
    if (const int closed = file_.close(); closed != 0) {
      return err(fmt::format("完成 WAV 失败：{}", system_errors::errno_text(closed)));
    }
    return ok();
  }

 private:
  Result<void> flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(file_.get(), buffer_.data() + done, used_ - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(system_errors::errno_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return ok();
  }

  fs::path path_;
  UniqueFd file_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint16_t bits_ = 0;
};

// `input` with integer samples of `bits` into the new file `output`: block by block from a
// natively readable WAV, from a whole decode otherwise (the same samples either way).
Result<void> rewrite_sample_format(const fs::path& input, const fs::path& output, std::uint16_t bits) {
  auto native = audio_convert::try_parse_supported_riff_pcm(input);
  if (native && *native) {
    const audio_convert::RiffPcmInfo& info = **native;
    auto reader = audio_convert::open_riff_pcm_data_reader(input, info.data_offset);
    if (!reader) return err(reader.error());
    auto writer = IntegerWavWriter::create(output, info.sample_rate, info.channels, bits,
                                           info.frame_count * info.channels);
    if (!writer) return err(writer.error());
    auto copied = audio_convert::for_each_native_block(
        *reader, info, info.frame_count,
        [&](std::span<const float> samples, std::uint64_t) { return writer->write(samples); }, kRewriteBlockFrames);
    if (!copied) return copied;
    return writer->finish();
  }
  auto decoded = audio_convert::decode_to_f32_interleaved(input);
  if (!decoded) return err(decoded.error());
  auto writer = IntegerWavWriter::create(output, decoded->sample_rate, decoded->channels, bits,
                                         decoded->samples.size());
  if (!writer) return err(writer.error());
  if (auto written = writer->write(std::span<const float>(decoded->samples.data(), decoded->samples.size()));
      !written) {
    return written;
  }
  return writer->finish();
}

}  // namespace

bool DawExportSettingsDto::needs_audio_rewrite() const {
  return (sample_rate && *sample_rate != 0) || bit_depth.has_value();
}

bool DawExportSettingsDto::is_noop() const {
  return (!sample_rate || *sample_rate == 0) && !bit_depth && !resolved_transfer_path();
}

std::optional<std::string> DawExportSettingsDto::resolved_transfer_path() const {
  return daw_export::resolved_transfer_path(transfer_path ? std::optional<std::string_view>(*transfer_path)
                                                          : std::nullopt);
}

nlohmann::ordered_json to_json_value(const DawExportSettingsDto& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sampleRate"] = settings.sample_rate ? nlohmann::ordered_json(*settings.sample_rate) : nullptr;
  out["bitDepth"] = settings.bit_depth ? nlohmann::ordered_json(*settings.bit_depth) : nullptr;
  out["transferPath"] = settings.transfer_path ? nlohmann::ordered_json(*settings.transfer_path) : nullptr;
  return out;
}

Result<DawExportSettingsDto> daw_export_settings_from_value(const json& value) {
  auto record = text::record_fields(value, kKeys, "DawExportSettingsDto");
  if (!record) return err(record.error());
  const auto& fields = *record;
  auto rate = optional_unsigned<std::uint32_t>(*fields[0], "u32");
  if (!rate) return err(rate.error());
  auto depth = optional_unsigned<std::uint16_t>(*fields[1], "u16");
  if (!depth) return err(depth.error());
  auto path = optional_text(*fields[2]);
  if (!path) return err(path.error());
  return DawExportSettingsDto{*rate, *depth, std::move(*path)};
}

Result<DawExportSettingsDto> daw_export_settings_from_json(std::string_view json_text) {
  auto value = text::parse_json_record(json_text);
  if (!value) return err(value.error());
  return daw_export_settings_from_value(*value);
}

std::optional<std::string> resolved_transfer_path(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

fs::path quillmar_temp_root() { return path_utils::default_quillmar_documents_root() / "Temp"; }

bool is_quillmar_temp_path(const fs::path& path) { return starts_with_components(path, quillmar_temp_root()); }

bool same_path_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::int16_t pcm16_value(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::round(scaled), -32768.0f, 32767.0f));
}

std::int32_t pcm32_value(float sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = static_cast<double>(std::clamp(sample, -1.0f, 1.0f)) * 2147483647.0;
  return static_cast<std::int32_t>(std::clamp(std::round(scaled), -2147483648.0, 2147483647.0));
}

Result<std::optional<fs::path>> apply_daw_export_settings(const fs::path& source,
                                                          const DawExportSettingsDto& settings) {
  const bool rate_set = settings.sample_rate && *settings.sample_rate != 0;
  if (!rate_set && !settings.bit_depth) return std::optional<fs::path>();
  const auto info = audio_file_utils::audio_frame_info(source);
  if (!info) return err(std::string(kUnreadableHeader));
  const std::uint16_t bits =
      settings.bit_depth && (*settings.bit_depth == 16 || *settings.bit_depth == 32) ? *settings.bit_depth : 24;
  const bool rewrite_format = bits != 24;
  const bool resample = rate_set && *settings.sample_rate != info->sample_rate;
  if (!rewrite_format && !resample) return std::optional<fs::path>();

  const fs::path folder = path_utils::quillmar_temp_subdir(audio_file_utils::kDawImportTempFolder);
  std::error_code ignored;
  fs::create_directories(folder, ignored);  // a failure shows in the write below
  std::string stem = source.stem().native();
  if (stem.empty() || !utf8::is_valid(stem)) stem = "daw_export";
  const std::uint32_t rate = rate_set ? *settings.sample_rate : info->sample_rate;
  const audio_file_utils::OutputFileName output{stem, fmt::format("_{}Hz_{}bit", rate, bits), ".wav"};
  const std::string name = output.whole();

  // Both steps write hidden files of their own; the result takes its visible name last.
  audio_file_utils::remove_output_temporaries_of_ended_writers(folder);
  const auto hidden = [&] {
    return folder / leftover_files::private_file_name(name, audio_file_utils::kExportRewriteLabel);
  };
  fs::path current = source;
  fs::path resampled;
  if (resample) {
    resampled = hidden();
    if (auto made = audio_convert::create_resampled_wav(source, resampled, rate); !made) {
      remove_quietly(resampled);
      return err(made.error());
    }
    current = resampled;
  }
  fs::path finished = resampled;
  if (rewrite_format) {
    finished = hidden();
    auto rewritten = rewrite_sample_format(current, finished, bits);
    if (!resampled.empty()) remove_quietly(resampled);
    if (!rewritten) {
      remove_quietly(finished);
      return err(rewritten.error());
    }
  }
  auto published = audio_file_utils::publish_to_unique_destination(finished, folder, output);
  if (!published) {
    remove_quietly(finished);
    return err(fmt::format("完成 WAV 失败：{}", published.error()));
  }
  return std::optional<fs::path>(*published);
}

fs::path daw_import_staging_directory(std::optional<std::string_view> transfer_path,
                                      std::optional<std::string_view> fallback_folder) {
  for (const auto& candidate : {transfer_path, fallback_folder}) {
    auto resolved = resolved_transfer_path(candidate);
    if (!resolved) continue;
    fs::path folder(*resolved);
    if (is_quillmar_temp_path(folder)) continue;
    return folder;
  }
  return path_utils::default_daw_drag_directory();
}

Result<fs::path> stage_daw_import_file(const fs::path& file, const std::optional<fs::path>& staging_folder) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return err(fmt::format("待导入文件不存在：{}", path_text(file)));
  if (!is_quillmar_temp_path(file)) return file;
  fs::path folder = path_utils::default_daw_drag_directory();
  if (staging_folder && !staging_folder->empty() && !is_quillmar_temp_path(*staging_folder)) folder = *staging_folder;
  if (same_path_components(file.parent_path(), folder)) return file;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建传输路径失败：{}", system_errors::error_text(ec)));
  std::string name = file.filename().native();
  if (name.empty() || !utf8::is_valid(name)) name = "Quillmar Audio.wav";

  // Copied whole under a hidden name first: a killed copy never leaves a cut file under a
  // name the target takes, and the free name is claimed by a rename that never replaces
  // (a name taken meanwhile by another transfer, a drag or the user passes to the next).
  auto staged = audio_file_utils::copy_to_unique_destination(file, folder, audio_file_utils::OutputFileName::of(name),
                                                             audio_file_utils::kTransferCopyLabel);
  if (!staged) return err(fmt::format("复制到传输路径失败：{}", staged.error()));
  return *staged;
}

std::size_t remove_output_leftovers(std::span<const fs::path> folders) {
  std::size_t removed = 0;
  for (const fs::path& folder : folders) removed += audio_file_utils::remove_output_temporaries_of_ended_writers(folder);
  return removed;
}

}  // namespace quillmar::daw_export
