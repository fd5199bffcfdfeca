#pragma once
// Hands a web or mail link, or a file or folder that exists, to the desktop's opener
// (xdg-open on Linux). Only those are handed on: a text from a library or a pack could
// otherwise make the opener run a program (a file:// link to an executable, a script
// link) or read an option ("-…"). The target is one element of the argument vector,
// started without a shell by the caller's launcher (platform/reveal.h).
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "platform/reveal.h"

namespace quillmar::platform {

// The refusals, each a sentence the window shows as it is.
inline constexpr std::string_view OPEN_REFUSED_OPTION = "无法打开：链接或路径不能以“-”开头。";
inline constexpr std::string_view OPEN_REFUSED_CONTROL = "无法打开：链接或路径含有控制字符。";
inline constexpr std::string_view OPEN_REFUSED_SCHEME = "无法打开：只能打开 http、https、mailto 链接或已存在的文件和文件夹。";
inline constexpr std::string_view OPEN_REFUSED_INCOMPLETE = "无法打开：链接不完整。";
inline constexpr std::string_view OPEN_REFUSED_MISSING = "无法打开：文件或文件夹不存在。";

// The argument vector (program first) that opens `target`, or the refusal. A path is
// passed absolute, so a name such as "a:b" is never read as a link.
Result<std::vector<std::string>> opener_command(std::string_view target);

// Starts the opener for `target` without waiting for it; the refusal or the launcher's
// error.
Result<void> open_external(std::string_view target, const Launcher& launch);

}  // namespace quillmar::platform
