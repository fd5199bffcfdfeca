#pragma once
// Request bodies that carry a password or an e-mail code, written straight into one wiped
// buffer: the plain members of an object and the secret ones merged in byte order of their
// names, compact, as the JSON writer would put them. No intermediate JSON value ever holds
// the secret.
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account/secret_text.h"
#include "core/base/result.h"

namespace quillmar::auth_commands {

struct SecretMember {
  std::string_view key;
  std::string_view value;
};

// A secret member replaces a plain one of the same name. The error is the writer's
// description (a text that is not UTF-8).
Result<SecretText> body_with_secrets(const nlohmann::json& plain, const std::vector<SecretMember>& secrets);

}  // namespace quillmar::auth_commands
