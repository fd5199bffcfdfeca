#pragma once
// The files the program hands to other programs (transfers, drag renders, pre-renders,
// render outputs) appear only whole, under free names in a shared folder. Each is written
// under a private hidden name in its folder (leftover_files::private_file_name), synced,
// and only then given its visible name by a rename that never replaces, so a killed write
// never leaves a cut file where an editor takes it, and two writes that want one name end
// as two files. The plain free-name search only looks; what a killed writer left hidden is
// found by its name and removed once its writer no longer runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/file_names.h"
#include "core/base/file_handle.h"
#include "core/base/result.h"

namespace quillmar::audio_file_utils {

// The numbers a taken name is retried with: "{stem} 2.{ext}" up to this one.
inline constexpr std::uint64_t kLastDestinationNumber = 999;
// The longest file name assumed when the folder cannot say its own.
inline constexpr std::size_t kDefaultNameMax = file_names::kNameMaxBytes;

// A name the program gives an output, in its parts: the stem (from the source; the part
// that is cut when the whole is too long), the suffix the program adds to say what the
// file is ("_fx", "_ch1_rev"; kept whole) and the extension with its dot (kept whole). The
// n-th name of its sequence is "{stem}{suffix} {n}{extension}".
struct OutputFileName {
  std::string stem;
  std::string suffix;
  std::string extension;
  // Split as std::filesystem splits a file name into stem and extension; no suffix.
  static OutputFileName of(std::string_view file_name);
  std::string whole() const { return stem + suffix + extension; }
  bool operator==(const OutputFileName&) const = default;
};

// The folder joined with the name when nothing is there, else the first free
// "{stem}{suffix} {n}{ext}" for n = 2 to 999. A name longer than the folder's file system
// takes has its stem cut on a character boundary (file_names::fitted); the suffix, the
// number and the extension stay. A look only: nothing is reserved. "检查文件名失败：{}" when
// a name cannot be looked at (anything but "not there" or "there"), "没有可用的文件名：{}"
// when all are taken.
Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& folder,
                                                      const OutputFileName& name);
Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& folder,
                                                      std::string_view file_name);

// Moves the finished file `finished` to the first free name of that sequence, claiming it
// with a rename that fails on an existing name and trying the next one then, and syncs the
// folder. The final path, or the search's or the system's text (the finished file is left
// in place then).
Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            const OutputFileName& name);
Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name);

// The n-th name of that sequence (the name itself for n = 1) within `name_max` bytes;
// empty when not even one character of the stem fits beside the suffix, number and
// extension.
std::string numbered_file_name(const OutputFileName& name, std::uint64_t n, std::size_t name_max);
std::string numbered_file_name(std::string_view file_name, std::uint64_t n, std::size_t name_max);

// The labels of the private names the program's outputs are written under before they
// take their visible names (lower-case letters, as private_file_name wants them).
inline constexpr std::string_view kTransferCopyLabel = "transfer";  // staged and session copies
inline constexpr std::string_view kDragRenderLabel = "drag";        // drag and transfer renders
inline constexpr std::string_view kExportRewriteLabel = "export";   // rate and depth rewrites
inline constexpr std::string_view kFxRenderLabel = "fx";            // the built-in rack's pre-renders
inline constexpr std::string_view kRenderOutputLabel = "render";    // the player's renders

// A file being written under a private hidden name in the folder of its output. It takes
// a visible name only once complete and synced; whatever has not taken one is removed
// when the object goes. The process id in its name lets a later sweep remove what a
// killed writer left.
class HiddenOutput {
 public:
  // Creates the empty hidden file for the visible name `visible_name` in `folder`
  // (created with its parents). The system's text on failure.
  static Result<HiddenOutput> create(const std::filesystem::path& folder, std::string_view visible_name,
                                     std::string_view label);
  HiddenOutput(HiddenOutput&& other) noexcept;
  HiddenOutput& operator=(HiddenOutput&&) = delete;
  ~HiddenOutput();

  const std::filesystem::path& path() const { return path_; }
  // The open file, for writing; valid until finish().
  int fd() const { return file_.get(); }
  // Syncs and closes the file: its bytes are on disk before any name shows them.
  Result<void> finish();
  // Moves the finished file to the first free name of `name` in its folder (as
  // publish_to_unique_destination); the final path, or the search's or the system's text.
  Result<std::filesystem::path> publish(const OutputFileName& name);
  // Moves the finished file to exactly `target` (in its folder) unless that is taken:
  // false then, and the file stays hidden.
  Result<bool> publish_as(const std::filesystem::path& target);

 private:
  HiddenOutput(std::filesystem::path path, UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}
  std::filesystem::path path_;  // empty once published
  UniqueFd file_;
};

// Copies the bytes of an open file into another from where each stands: 0, or the errno
// of the failure.
int copy_file_contents(int from, int to);

// `source` copied whole to the first free name of `name` in `folder`: through a hidden
// output labelled `label`, synced before it shows. The final path, or the system's text
// (nothing visible is left then).
Result<std::filesystem::path> copy_to_unique_destination(const std::filesystem::path& source,
                                                         const std::filesystem::path& folder,
                                                         const OutputFileName& name, std::string_view label);

// The writer's process id of one of the program's hidden output files: a private name with
// one of the labels above, the WAV writer's staging name (".{name}.quillmar-tmp-{pid}-{ns}.wav",
// and its ".rf64" sibling), or a hidden render name of older builds
// (".quillmar-daw-drag-{pid}-…", ".quillmar-daw-export-{pid}-…", ".quillmar-built-in-fx-{pid}-…");
// nothing for any other name.
std::optional<std::int64_t> output_temporary_writer_pid(std::string_view name);

// Removes from `folder` the hidden output files whose writer no longer runs (regular files
// only; errors skipped). Returns how many went. Every writer sweeps the folder it writes
// into, and a start sweeps the folders the program writes into.
std::size_t remove_output_temporaries_of_ended_writers(const std::filesystem::path& folder);

// The bytes as text when they are valid UTF-8, else none (a file name's bytes, say).
std::optional<std::string> utf8_or_none(std::string_view bytes);

// A file's stem made safe as a file name ("Quillmar Audio" for none, non-UTF-8 or blank).
std::string clean_file_stem(const std::filesystem::path& source);

}  // namespace quillmar::audio_file_utils
