#include "core/runtime/chip_family.h"

namespace quillmar::quillmar_core {
namespace {

// Only macOS can tell an Apple Silicon machine from an Intel one; every other system is
// the third family.
MacChipFamily detect_chip_family() { return MacChipFamily::Other; }

}  // namespace

MacChipFamily mac_chip_family() {
  static const MacChipFamily family = detect_chip_family();
  return family;
}

}  // namespace quillmar::quillmar_core
