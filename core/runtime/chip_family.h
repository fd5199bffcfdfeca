#pragma once
// The processor family the AI features choose their engines, pack keys and refusals by.
// Built for Linux, the answer is always `Other`; the Linux packs have a platform key of
// their own (model downloads), and the processor the build runs on is named beside it.
#include <cstdint>
#include <string_view>

namespace quillmar::quillmar_core {

enum class MacChipFamily : std::uint8_t { AppleSilicon = 0, Intel = 1, Other = 2 };

// Worked out once per process; every later call reads the stored value.
MacChipFamily mac_chip_family();

// The operating system and processor of this build, as the platform refusals name them.
inline constexpr std::string_view BUILD_OS_NAME = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view BUILD_PROCESSOR_NAME = "x86_64";
inline constexpr bool BUILD_IS_LINUX_X64 = true;
#elif defined(__aarch64__)
inline constexpr std::string_view BUILD_PROCESSOR_NAME = "aarch64";
inline constexpr bool BUILD_IS_LINUX_X64 = false;
#else
inline constexpr std::string_view BUILD_PROCESSOR_NAME = "unknown";
inline constexpr bool BUILD_IS_LINUX_X64 = false;
#endif

}  // namespace quillmar::quillmar_core
