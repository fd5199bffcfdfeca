#include "core/account/secret_body.h"

#include <algorithm>
#include <map>

#include "core/base/utf8.h"

namespace quillmar::auth_commands {
namespace {

// The escapes of the JSON writer: the named ones, \u00xx for other control characters.
std::size_t escaped_size(std::string_view text) {
  std::size_t size = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else if (c < 0x20) {
      size += 6;
    } else {
      size += 1;
    }
  }
  return size;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

Result<SecretText> body_with_secrets(const nlohmann::json& plain, const std::vector<SecretMember>& secrets) {
  // Each member's key and whether its value is a secret (index) or plain text already written.
  struct Entry {
    std::string written_plain;
    const SecretMember* secret = nullptr;
  };
  std::map<std::string, Entry> members;
  try {
    for (const auto& [key, value] : plain.items()) members[key].written_plain = value.dump();
  } catch (const std::exception& error) {
    return err(error.what());
  }
  for (const auto& secret : secrets) {
    if (!utf8::is_valid(secret.value) || !utf8::is_valid(secret.key)) {
      return err("[json.exception.type_error.316] invalid UTF-8 byte");
    }
    members[std::string(secret.key)] = Entry{{}, &secret};
  }
  std::size_t size = 2;
  for (const auto& [key, entry] : members) {
    size += escaped_size(key) + 1 + (entry.secret ? escaped_size(entry.secret->value) : entry.written_plain.size());
  }
  size += members.empty() ? 0 : members.size() - 1;
  SecretText body;
  body.buffer().reserve(size);
  std::string& out = body.buffer();
  out += '{';
  bool first = true;
  for (const auto& [key, entry] : members) {
    if (!first) out += ',';
    first = false;
    append_escaped(out, key);
    out += ':';
    if (entry.secret) append_escaped(out, entry.secret->value); else out += entry.written_plain;
  }
  out += '}';
  return body;
}

}  // namespace quillmar::auth_commands
