#pragma once
// The machine's identity towards the account service: the P-256 device key kept sealed in
// `device-key-v1.json`, the device payload that sign-in, registration and renewal carry,
// and the entry of every account request, which on the sensitive paths first registers
// the key (once per bearer token and key in a run), then fetches a one-time challenge and
// signs a seven-line proof of the request.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_transport.h"
#include "core/account/secret_text.h"
#include "core/base/result.h"

struct evp_pkey_st;

namespace quillmar::auth_commands {

inline constexpr std::string_view kDeviceKeyFile = "device-key-v1.json";
inline constexpr std::string_view kDeviceKeyAlgorithm = "p256-sha256-fixed-v1";
// The first line of every device proof; the service expects the same text.
inline constexpr std::string_view kDeviceProofLabel = "quillmar-device-proof-v1";
static_assert(kDeviceProofLabel.size() == 24);

struct DeviceKeyFile {
  std::uint8_t version = 1;
  std::string algorithm;
  std::string key_id;
  std::string public_key;
  std::string nonce;
  std::string ciphertext;
};

// The loaded key, for one operation.
struct DeviceKeyMaterial {
  std::string key_id;
  std::string public_key;
  SecretBytes private_key;  // the PKCS #8 document
  // The document as decoded by the load, so a signature need not decode it again (the
  // decoding costs ten times the signature); empty for material built elsewhere.
  std::shared_ptr<evp_pkey_st> decoded;
};

Result<DeviceKeyFile> parse_device_key_file(std::string_view json);
// Pretty-printed, two spaces, no final line end.
std::string device_key_file_json(const DeviceKeyFile& file);

Result<DeviceKeyMaterial> load_or_create_device_key();
Result<SecretBytes> open_device_key(const DeviceKeyFile& file);
Result<nlohmann::json> device_payload();
// Exactly "/api/me", "/api/logout", "/api/token/renew", "/api/profile/update" and
// "/api/profile/email-code".
bool requires_device_signature(std::string_view path);
Result<void> ensure_device_key_registered(const AccountSettings& settings, std::string_view bearer_token);
Result<void> add_device_signature_headers(const AccountSettings& settings, HeaderSet& headers, std::string_view path,
                                          std::string_view body, std::string_view bearer_token);
// "server_time" when above 0; else "expires_at" minus "expires_in"; else the local clock.
std::string device_signature_timestamp(const nlohmann::json& data);
// The seven lines signed for one request.
std::string device_proof(std::string_view method, std::string_view path, std::string_view body,
                         std::string_view timestamp, std::string_view challenge, std::string_view key_id);
Result<std::string> sign_device_request(const DeviceKeyMaterial& key, std::string_view method, std::string_view path,
                                        std::string_view body, std::string_view timestamp, std::string_view challenge);
std::string device_registration_cache_key(std::string_view bearer_token, std::string_view key_id);
// Instants of RFC 3339 date-times in Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Every account request: the body written compactly, the bearer token and, on the signed
// paths, the device signature when a token is given.
Result<ApiEnvelope> post_json(const AccountSettings& settings, std::string_view path,
                              std::optional<std::string_view> bearer_token, const nlohmann::json& body);
// The same for a body already written (one that carries a password or a code).
Result<ApiEnvelope> post_json_bytes(const AccountSettings& settings, std::string_view path,
                                    std::optional<std::string_view> bearer_token, std::string_view body);

// Forgets which keys were registered in this run (tests start each case afresh).
void forget_device_registrations_for_testing();

}  // namespace quillmar::auth_commands
