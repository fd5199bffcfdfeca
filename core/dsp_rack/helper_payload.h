#pragma once
// A plug-in state or edit text handed to the helper on its command line: the text itself
// while it is short, else "@" and the path of a private file holding it (Linux limits one
// argument to 128 KiB, and saved states run larger). The helper reads such a file only
// when it is this user's and closed to everyone else.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace quillmar::dsp_rack_commands {

// Texts longer than this travel in a file.
inline constexpr std::size_t HELPER_PAYLOAD_ARGUMENT_LIMIT = 64 * 1024;

class HelperPayloadArgument {
 public:
  // `text` as the argument, or written to `file` (created new, mode 0600) and "@<file>".
  // The file is removed when the argument goes away.
  static Result<HelperPayloadArgument> make(std::string text, const std::filesystem::path& file);

  HelperPayloadArgument(HelperPayloadArgument&& other) noexcept;
  HelperPayloadArgument& operator=(HelperPayloadArgument&& other) noexcept;
  HelperPayloadArgument(const HelperPayloadArgument&) = delete;
  HelperPayloadArgument& operator=(const HelperPayloadArgument&) = delete;
  ~HelperPayloadArgument();

  const std::string& argument() const { return argument_; }

 private:
  HelperPayloadArgument(std::string argument, std::optional<std::filesystem::path> file)
      : argument_(std::move(argument)), file_(std::move(file)) {}
  void remove_file() noexcept;

  std::string argument_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace quillmar::dsp_rack_commands
