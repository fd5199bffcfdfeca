#pragma once
// The paste shortcut typed the way a user types it, for a paste into another application:
// Control down, V down, V up, Control up, each 40 ms after the one before, through the
// XTEST extension of the X server named by DISPLAY. The keys go to the window that has
// the input focus, so the caller makes sure that is the target first.
#include <chrono>
#include <memory>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::platform {

inline constexpr std::string_view KEYS_NO_DISPLAY = "没有可用的 X11 显示，无法向其他应用发送粘贴快捷键。";
inline constexpr std::string_view KEYS_NO_XTEST = "X 服务器不支持 XTEST 扩展，无法向其他应用发送粘贴快捷键。";
inline constexpr std::string_view KEYS_NOT_CREATED = "无法创建键盘事件（可能缺少辅助功能权限）。";

class SyntheticKeys {
 public:
  virtual ~SyntheticKeys() = default;
  // KEYS_NO_DISPLAY, KEYS_NO_XTEST or KEYS_NOT_CREATED (a key the keyboard map lacks).
  virtual Result<void> post_paste() = 0;
};

std::shared_ptr<SyntheticKeys> xtest_synthetic_keys(std::chrono::milliseconds gap = std::chrono::milliseconds(40));

}  // namespace quillmar::platform
