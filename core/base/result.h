#pragma once
// Fallible operations return their value or the error message text.
#include <expected>
#include <string>
#include <utility>

namespace quillmar {

template <typename T>
using Result = std::expected<T, std::string>;

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

// An error result carrying `message`, usable for any Result<T>.
inline std::unexpected<std::string> err(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace quillmar
