#pragma once
// The generic-password items earlier versions of the program left in the user's keychain,
// which the account store deletes once per installation. Linux keeps no such items, so
// every deletion answers "item not found".
#include <string_view>

namespace quillmar::platform {

// The keychain's status for an item that is not there.
inline constexpr int kKeychainItemNotFound = -25300;

// 0 when deleted, kKeychainItemNotFound when there was none, another status on failure.
int delete_legacy_keychain_item(std::string_view service, std::string_view account);

}  // namespace quillmar::platform
