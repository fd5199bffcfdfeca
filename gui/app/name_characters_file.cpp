#include "gui/app/name_characters_file.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/utf8.h"
#include "core/runtime/local_ipc.h"
#include "platform/folders.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// The first line names the format; a file without it (another program's, or an older
// layout) is not read.
constexpr std::string_view kHeader = "quillmar name characters 1\n";
// Four bytes a character at most, with the header and the line's end.
constexpr std::uintmax_t kMaxFileBytes = kHeader.size() + 4 * kMaxRememberedNameCharacters + 1;

std::string file_text(const std::vector<char32_t>& characters) {
  std::string text(kHeader);
  for (std::size_t i = 0; i < characters.size() && i < kMaxRememberedNameCharacters; ++i) {
    utf8::append(text, characters[i]);
  }
  text += '\n';
  return text;
}

std::string write_error(const fs::path& file, std::string_view cause) {
  return "the library's name characters were not kept in " + file.string() + ": " + std::string(cause);
}

}  // namespace

std::optional<fs::path> name_characters_file() {
  const auto cache = platform::user_cache_dir();
  if (!cache || cache->empty()) return std::nullopt;
  return *cache / "quillmar" / "library-name-characters";
}

std::vector<char32_t> read_name_characters(const fs::path& file) {
  std::string bytes;
  // The program's own cache: a link, a pipe or a file above what the writer writes is not read.
  if (read_own_file(file.c_str(), kMaxFileBytes, bytes) != 0) return {};
  std::string_view text(bytes);
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return {};
  text = text.substr(kHeader.size(), text.size() - kHeader.size() - 1);
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    // Only what the writer writes: characters outside ASCII, ascending, each once.
    if (!d.valid || d.code_point < 0x80 || (!out.empty() && d.code_point <= out.back()) ||
        out.size() == kMaxRememberedNameCharacters) {
      return {};
    }
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

Result<void> write_name_characters(const fs::path& file, const std::vector<char32_t>& characters) {
  const std::string text = file_text(characters);
  {
    std::string held;
    if (read_file_to_string(file.c_str(), held) == 0 && held == text) return ok();
  }
  if (auto written = local_ipc::write_private_atomic(file, text); !written) {
    return err(write_error(file, written.error()));
  }
  return ok();
}

}  // namespace quillmar::app
