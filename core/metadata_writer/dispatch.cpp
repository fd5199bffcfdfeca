/*
 * Routes a metadata write to the writer of one audio container and reports what happened.
 * Detection looks at the leading bytes first and falls back on the file name. The dispatch then
 * runs in a fixed order: early exit for an empty request, size, detection, an optional check
 * whether a FLAC needs a write, backup snapshot, writer, size again. The steps arrive as callables
 * in a WriterSteps, so the order stays the same whether the real writers or substitutes are
 * plugged in. The first failing step ends the run, and its error replaces the report.
 */
#include "core/metadata_writer/dispatch.h"

#include "core/base/file_handle.h"
#include "core/base/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/metadata_writer/aiff.h"
#include "core/metadata_writer/flac.h"
#include "core/metadata_writer/mp3.h"
#include "core/metadata_writer/wav.h"

namespace quillmar::metadata_writer {

namespace {

using text::errno_text;

bool has_mp3_extension(const std::filesystem::path& path) {
  return text::eq_ignore_ascii_case(path.extension().string(), ".mp3");
}

// Uses the overload that reports through an error code instead of throwing. The sizes only feed
// the report, so a failed lookup becomes 0 and never stops a write.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

Result<MetadataFormat> detect_format(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("failed to open file: " + errno_text(errno));
  const UniqueFd closer(fd);

  char header[12];
  ssize_t n;
  do {
    // A signal may interrupt the read before it delivers anything, hence the retry on EINTR. A
    // file shorter than 12 bytes gives a smaller n and an empty one gives 0; neither is an error
    // here.
    n = ::read(fd, header, sizeof header);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return err("failed to read file header: " + errno_text(errno));

  // The view covers just the n bytes that were read, since the rest of the array is uninitialised.
  // Each test below therefore checks the length before it looks at a signature.
  const std::string_view bytes(header, static_cast<std::size_t>(n));
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "fLaC") return MetadataFormat::Flac;
  bool other_form = false;
  if (bytes.size() >= 12) {
    const std::string_view magic = bytes.substr(0, 4);
    const std::string_view form = bytes.substr(8, 4);
    // Bytes 4 to 7 between the two tags hold the chunk size, which differs from file to file, so
    // only bytes 0 to 3 and 8 to 11 are compared.
    if (magic == "RIFF" && form == "WAVE") return MetadataFormat::Wav;
    if (magic == "RF64" && form == "WAVE") return MetadataFormat::Rf64;
    if (magic == "FORM") {
      if (form == "AIFC") return MetadataFormat::Aifc;
      if (form == "AIFF") return MetadataFormat::Aiff;
      other_form = true;
    }
  }
  if (!other_form && bytes.size() >= 3 && bytes.substr(0, 3) == "ID3") return MetadataFormat::Mp3;
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return MetadataFormat::Mp4;
  // Content outranks the name: "song.mp3" starting with "fLaC" has already been returned as Flac.
  // Only bytes that matched nothing get here, and an empty "song.MP3" still counts as Mp3.
  if (has_mp3_extension(path)) return MetadataFormat::Mp3;
  return err("unsupported format for metadata write: " + path.string());
}

namespace mp4 {
Result<void> write(const std::filesystem::path&, const FieldMap&) {
  return err(
      "M4A/MP4 metadata write is not supported in this version. Convert to WAV or AIFF to persist metadata.");
}
}  // namespace mp4

WriterSteps default_writer_steps(SnapshotStep snapshot) {
  WriterSteps steps;
  steps.snapshot = std::move(snapshot);
  // Two containers share each of the WAV and AIFF writers, so these lambdas pass the detected
  // format along; the FLAC and MP3 ones have a single container and leave it out.
  steps.wav = [](const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                 const Artwork& artwork) { return wav::write_with_artwork(path, fields, format, artwork); };
  steps.aiff = [](const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                  const Artwork& artwork) { return aiff::write_with_artwork(path, fields, format, artwork); };
  steps.flac = [](const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork) {
    return flac::write_with_artwork(path, fields, artwork);
  };
  steps.flac_holds = [](const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork) {
    return flac::holds_already(path, fields, artwork);
  };
  steps.mp3 = [](const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork) {
    return mp3::write_with_artwork(path, fields, artwork);
  };
  steps.mp4 = [](const std::filesystem::path& path, const FieldMap& fields) { return mp4::write(path, fields); };
  return steps;
}

Result<WriteReport> write_all_metadata_with_artwork(const std::filesystem::path& path, std::string_view stored_path,
                                                    const FieldMap& fields, const Artwork& artwork,
                                                    SnapshotStep snapshot) {
  return write_all_metadata_with_steps(path, stored_path, fields, artwork, default_writer_steps(std::move(snapshot)));
}

Result<WriteReport> write_all_metadata_with_steps(const std::filesystem::path& path, std::string_view stored_path,
                                                  const FieldMap& fields, const Artwork& artwork,
                                                  const WriterSteps& steps) {
  // Only a map without entries counts as empty here; one holding a key with an empty value goes on
  // to detection. The early report keeps its defaults: both sizes 0 and format Unknown.
  if (!artwork && fields.empty()) {
    WriteReport untouched;
    untouched.nothing_to_write = true;
    return untouched;
  }

  WriteReport report;
  report.bytes_before = size_or_zero(path);
  auto format = detect_format(path);
  if (!format) return std::unexpected(format.error());
  report.format = *format;
  // An unset std::function tests false, which skips the check; calling it unset would throw. The
  // snapshot and the step of the detected format have no such guard, so both must be set.
  if (*format == MetadataFormat::Flac && steps.flac_holds) {
    auto holds = steps.flac_holds(path, fields, artwork);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) {
      report.nothing_to_write = true;
      report.bytes_after = report.bytes_before;
      return report;
    }
  }

  // The snapshot has to come before the writer, because afterwards the old chunks may be gone. If
  // it fails, the function returns and no writer runs.
  auto backed_up = steps.snapshot(path, stored_path, *format);
  if (!backed_up) return std::unexpected(backed_up.error());
  report.backed_up = std::move(*backed_up);

  Result<void> written;
  switch (*format) {
    case MetadataFormat::Wav:
    case MetadataFormat::Rf64: written = steps.wav(path, fields, *format, artwork); break;
    case MetadataFormat::Aiff:
    case MetadataFormat::Aifc: written = steps.aiff(path, fields, *format, artwork); break;
    case MetadataFormat::Flac: written = steps.flac(path, fields, artwork); break;
    case MetadataFormat::Mp3: written = steps.mp3(path, fields, artwork); break;
    case MetadataFormat::Mp4: written = steps.mp4(path, fields); break;
    case MetadataFormat::Unknown:
      // Detection never answers Unknown; refuse rather than guess a writer.
      written = err("unsupported format for metadata write: " + path.string());
      break;
  }
  if (!written) return std::unexpected(written.error());

  report.bytes_after = size_or_zero(path);
  return report;
}

}  // namespace quillmar::metadata_writer
