/*
 * Answers a deletion with a constant, reading neither name and touching no storage.
 */
#include "platform/legacy_keychain.h"

namespace quillmar::platform {

int delete_legacy_keychain_item(std::string_view /*service*/, std::string_view /*account*/) {
  return kKeychainItemNotFound;
}

}  // namespace quillmar::platform
