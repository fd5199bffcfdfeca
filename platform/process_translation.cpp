/*
 * Gives a fixed answer, which the environment can override in test-hook builds.
 */
#include "platform/process_translation.h"

#include <cstdlib>
#include <string_view>

namespace quillmar::platform {

bool process_is_rosetta_translated() {
#ifdef QUILLMAR_TEST_HOOKS
  const char* fake = std::getenv(PROCESS_TRANSLATED_FAKE_ENV);
  // Null is tested first: string_view cannot be built from it.
  if (fake != nullptr && std::string_view(fake) == "1") return true;
#endif
  return false;
}

}  // namespace quillmar::platform
