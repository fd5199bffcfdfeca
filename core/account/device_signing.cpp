/*
 * Holds the device's P-256 key and signs the account requests that need it. A post with a bearer
 * token to one of the signed paths first makes sure the public key is registered, then fetches a
 * challenge, signs it together with the method, path, body hash and time, and adds the result as
 * headers before sending. The private key lives in one file, sealed with the vault key, and is
 * loaded or created under a lock. Registrations that succeeded are remembered for the run in a set
 * guarded by its own lock.
 */
#include "core/account/device_signing.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "core/account/account_folder.h"
#include "core/account/base64url.h"
#include "core/account/session_vault.h"
#include "core/account/strict_fields.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/hash.h"
#include "core/base/text.h"

namespace quillmar::auth_commands {
namespace fs = std::filesystem;
namespace {

// Covers the look at the file and the creation together. Without it two threads could each find no
// file and make a key, and one would go on with a key the file no longer holds.
std::mutex g_device_key_mutex;
std::mutex g_registered_mutex;
// Digests from device_registration_cache_key, not tokens. The set lives in memory, so a new run
// registers the key again.
std::set<std::string> g_registered_keys;

constexpr std::array<std::string_view, 5> kSignedPaths = {"/api/me", "/api/logout", "/api/token/renew",
                                                          "/api/profile/update", "/api/profile/email-code"};

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// A P-256 key from its PKCS #8 document, or nothing.
Pkey load_p256(const SecretBytes& der) {
  const unsigned char* cursor = der.bytes().data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.bytes().size()));
  if (info == nullptr) return nullptr;
  // d2i moves the cursor past what it parsed, so a cursor short of the end means extra bytes after
  // the document, and the key is refused.
  const bool whole = cursor == der.bytes().data() + der.bytes().size();
  Pkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key || !whole || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {0};
  std::size_t length = 0;
  // prime256v1 is OpenSSL's name for P-256. The type check alone would let other curves through,
  // whose numbers need not fit the 65-byte point and the 64-byte signature used below.
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    return nullptr;
  }
  return key;
}

// The uncompressed point in unpadded URL-safe Base64, or nothing.
std::optional<std::string> public_key_text(EVP_PKEY* key) {
  // The byte 4, then X and Y of 32 bytes each: 1 + 32 + 32 = 65. A compressed point has 33 bytes
  // and starts with 2 or 3, so it is refused.
  std::array<unsigned char, 65> point{};
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length) !=
          1 ||
      length != 65 || point[0] != 4) {
    return std::nullopt;
  }
  return base64url_encode(point);
}

// Hashes the 65 decoded bytes, not their text. The argument must be valid Base64url, which both
// callers ensure by passing the result of public_key_text.
std::string key_id_of(std::string_view public_key) {
  auto point = base64url_decode(public_key);
  const hash::Sha256 digest = hash::sha256(std::span<const unsigned char>(point->data(), point->size()));
  return base64url_encode(digest);
}

std::optional<SecretBytes> generate_pkcs8() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::nullopt;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (info == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  // With a null der, i2d allocates the buffer itself. It holds the private key in clear, so it is
  // wiped as it is freed, once the bytes are in the vector that SecretBytes takes over.
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return std::nullopt;
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return SecretBytes(std::move(bytes));
}

Result<DeviceKeyMaterial> create_device_key(const fs::path& path) {
  auto der = generate_pkcs8();
  if (!der) return err("生成设备密钥失败");
  // The new key is read back from its own DER with the loader used for stored keys, so one that
  // this loader refuses is never written.
  Pkey key = load_p256(*der);
  if (!key) return err("设备密钥初始化失败");
  auto public_key = public_key_text(key.get());
  if (!public_key) return err("设备密钥初始化失败");
  auto vault_key = auth_encryption_key_v2();
  if (!vault_key) return err(vault_key.error());
  auto sealed = seal_auth_vault(*vault_key, der->view());
  OPENSSL_cleanse(vault_key->data(), vault_key->size());
  if (!sealed) return err(sealed.error());
  DeviceKeyFile file{1, std::string(kDeviceKeyAlgorithm), key_id_of(*public_key), *public_key,
                     base64url_encode(sealed->nonce), base64url_encode(sealed->sealed)};
  // The write comes before the return, so a caller gets no key whose file could not be written.
  if (auto written = write_private_file(path, device_key_file_json(file)); !written) return err(written.error());
  return DeviceKeyMaterial{file.key_id, file.public_key, std::move(*der), std::shared_ptr<EVP_PKEY>(std::move(key))};
}

Result<DeviceKeyMaterial> load_device_key(const fs::path& path) {
  std::string content;
  // A key file of a few hundred bytes; a link or a pipe at its name is not read.
  if (const int error = read_own_file_noted(path.c_str(), 64 * 1024, content); error != 0) {
    return err(fmt::format("读取设备密钥失败：{}", text::errno_text(error)));
  }
  auto file = parse_device_key_file(content);
  if (!file) return err(fmt::format("设备密钥文件已损坏：{}", file.error()));
  if (file->version != 1 || file->algorithm != kDeviceKeyAlgorithm) return err("设备密钥版本不受支持，请更新客户端");
  auto der = open_device_key(*file);
  if (!der) return err(der.error());
  Pkey key = load_p256(*der);
  if (!key) return err("设备私钥格式错误");
  // Both public fields lie unsealed in the file, so they are worked out again from the private key
  // and compared. A mismatch is an error, and the file is left as it is.
  auto public_key = public_key_text(key.get());
  if (!public_key || *public_key != file->public_key) return err("设备密钥公私钥不匹配");
  if (key_id_of(*public_key) != file->key_id) return err("设备密钥标识不匹配");
  return DeviceKeyMaterial{file->key_id, file->public_key, std::move(*der), std::shared_ptr<EVP_PKEY>(std::move(key))};
}

// Each part is followed by a bar and the device ID ends the text: parts a and b with the ID x are
// hashed as "a|b|x". The order of the parts therefore counts.
std::string fingerprint(std::string_view device_id) {
  std::string joined;
  for (const auto& part : stable_device_parts()) {
    joined += part;
    joined += '|';
  }
  joined += device_id;
  return base64url_encode(hash::sha256(joined));
}

bool registered(const std::string& cache_key) {
  std::lock_guard lock(g_registered_mutex);
  return g_registered_keys.contains(cache_key);
}

std::string decimal(std::int64_t value) { return fmt::format("{}", value); }

// Digits of a fixed width at `at`, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 in the Gregorian calendar. The year is taken to begin in March, which puts
// the leap day last, and an era of 400 years has 146097 days. For 1970-01-01: year 1969, era 4,
// year of era 369, day of year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

std::optional<std::int64_t> utc_offset(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  // The size must be exactly six, so text after the offset is refused too. "+08:00" gives 28800
  // and "-05:30" gives -19800.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto hours = digits(zone, 1, 2);
  auto minutes = digits(zone, 4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  const std::int64_t seconds = *hours * 3600 + *minutes * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

}  // namespace

Result<DeviceKeyFile> parse_device_key_file(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return err(root.error());
  // Read by index: version is 0, and texts[i - 1] below takes key i, so the two lists must keep
  // the same order.
  static constexpr std::string_view kKeys[] = {"version", "algorithm", "keyId", "publicKey", "nonce", "ciphertext"};
  auto fields = strict_json::record_fields(*root, kKeys, "DeviceKeyFile");
  if (!fields) return err(fields.error());
  std::string errors[6];
  DeviceKeyFile file;
  auto version = required_u8(*fields, 0, "version");
  if (version) file.version = *version; else errors[0] = version.error();
  std::string* texts[] = {&file.algorithm, &file.key_id, &file.public_key, &file.nonce, &file.ciphertext};
  for (std::size_t i = 1; i < 6; ++i) {
    auto value = strict_json::required_string(*fields, i, kKeys[i]);
    if (value) *texts[i - 1] = *value; else errors[i] = value.error();
  }
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return file;
}

std::string device_key_file_json(const DeviceKeyFile& file) {
  nlohmann::ordered_json object;
  object["version"] = file.version;
  object["algorithm"] = file.algorithm;
  object["keyId"] = file.key_id;
  object["publicKey"] = file.public_key;
  object["nonce"] = file.nonce;
  object["ciphertext"] = file.ciphertext;
  return object.dump(2);
}

Result<SecretBytes> open_device_key(const DeviceKeyFile& file) {
  auto sealed = base64url_decode(file.ciphertext);
  if (!sealed) return err("设备密钥密文格式错误");
  auto nonce = base64url_decode(file.nonce);
  if (!nonce) return err("设备密钥随机数格式错误");
  if (nonce->size() != 12) return err("设备密钥随机数长度错误");
  auto key = auth_encryption_key_v2();
  if (!key) return err(key.error());
  auto plain = open_auth_vault(*key, *nonce, *sealed);
  // Wiped whether or not the vault opened, before the result is returned.
  OPENSSL_cleanse(key->data(), key->size());
  return plain;
}

Result<DeviceKeyMaterial> load_or_create_device_key() {
  std::lock_guard lock(g_device_key_mutex);
  auto folder = auth_dir();
  if (!folder) return err(folder.error());
  const fs::path path = *folder / kDeviceKeyFile;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return create_device_key(path);
  // A link or a pipe at the key's name is not the program's key: a new one is made there.
  if (const OwnFileKind kind = own_file_kind(path.c_str()); kind == OwnFileKind::link || kind == OwnFileKind::not_regular) {
    log::write_stderr(std::string("[Quillmar][account] device key replaced: ") + own_file_kind_text(kind));
    return create_device_key(path);
  }
  return load_device_key(path);
}

Result<nlohmann::json> device_payload() {
  auto id = load_or_create_device_id();
  if (!id) return err(id.error());
  auto key = load_or_create_device_key();
  if (!key) return err(key.error());
  return nlohmann::json{{"device_id", *id},
                        {"device_name", device_name()},
                        {"device_fingerprint", fingerprint(*id)},
                        {"device_key_id", key->key_id},
                        {"device_public_key", key->public_key},
                        {"device_key_algorithm", kDeviceKeyAlgorithm},
                        {"app_version", app_version()}};
}

bool requires_device_signature(std::string_view path) {
  return std::find(kSignedPaths.begin(), kSignedPaths.end(), path) != kSignedPaths.end();
}

// The token itself stays out of the set, which holds a digest of it with the key ID. Another token
// gives another digest, so the key is registered again once a renewal has changed the token.
std::string device_registration_cache_key(std::string_view bearer_token, std::string_view key_id) {
  std::string input;
  // Reserving the full length keeps the appends from reallocating, which would leave a copy of the
  // token in freed memory that the wipe below does not reach.
  input.reserve(bearer_token.size() + key_id.size() + 1);
  input.append(bearer_token).push_back('|');
  input.append(key_id);
  std::string digest = hash::sha256_hex(input);
  OPENSSL_cleanse(input.data(), input.size());
  return digest;
}

Result<void> ensure_device_key_registered(const AccountSettings& settings, std::string_view bearer_token) {
  auto key = load_or_create_device_key();
  if (!key) return err(key.error());
  const std::string cache_key = device_registration_cache_key(bearer_token, key->key_id);
  if (registered(cache_key)) return ok();
  auto payload = device_payload();
  if (!payload) return err(payload.error());
  // No lock is held during the request, so two threads may both register; the set then keeps one
  // entry. The entry is added after success, so a failed registration is tried again at the next
  // signed request.
  auto reply = post_control_json(settings, "/api/device/register", *payload, bearer_token);
  if (!reply) return err(reply.error());
  std::lock_guard lock(g_registered_mutex);
  g_registered_keys.insert(cache_key);
  return ok();
}

Result<void> add_device_signature_headers(const AccountSettings& settings, HeaderSet& headers, std::string_view path,
                                          std::string_view body, std::string_view bearer_token) {
  auto key = load_or_create_device_key();
  if (!key) return err(key.error());
  auto reply = post_control_json(settings, "/api/device/challenge", nlohmann::json{{"device_key_id", key->key_id}},
                                 bearer_token);
  if (!reply) return err(reply.error());
  const nlohmann::json data = reply->data.value_or(nlohmann::json::object());
  const auto challenge = data.is_object() ? data.find("challenge") : data.end();
  if (!data.is_object() || challenge == data.end() || !challenge->is_string()) return err("授权服务器未返回设备挑战");
  const std::string challenge_text = challenge->get<std::string>();
  const std::string timestamp = device_signature_timestamp(data);
  auto signature = sign_device_request(*key, "POST", path, body, timestamp, challenge_text);
  if (!signature) return err(signature.error());
  const std::pair<const char*, const std::string*> added[] = {{"X-Device-Key-Id", &key->key_id},
                                                              {"X-Device-Challenge", &challenge_text},
                                                              {"X-Device-Timestamp", &timestamp},
                                                              {"X-Device-Signature", &*signature}};
  // All four values are checked before the first is added, so an error leaves the caller's headers
  // unchanged.
  for (const auto& [name, value] : added) {
    if (auto invalid = invalid_header_value(*value)) return err(*invalid);
  }
  for (const auto& [name, value] : added) headers.emplace_back(name, *value);
  return ok();
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // The month is tested before it is used as an index. The table gives February 29 days, so the
  // leap test handles common years. Second 60 is allowed for leap seconds and counts as the first
  // second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] || (*month == 2 && *day == 29 && !leap) ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  auto offset = utc_offset(text.substr(at));
  if (!offset) return std::nullopt;
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Local time minus its offset is UTC: 1970-01-01T08:00:00+08:00 gives 28800 - 28800 = 0.
  return seconds - *offset;
}

// The server's clock comes first, so that a wrong local clock stays out of the signature:
// server_time if it is above zero, else expires_at minus expires_in, else the local time. An
// expires_at of 1970-01-01T00:10:00Z with an expires_in of 300 gives 600 - 300, so "300".
std::string device_signature_timestamp(const nlohmann::json& data) {
  const auto member = [&](const char* name) -> const nlohmann::json* {
    if (!data.is_object()) return nullptr;
    auto found = data.find(name);
    return found == data.end() ? nullptr : &*found;
  };
  if (const auto* server_time = member("server_time")) {
    if (auto value = json_i64(*server_time); value && *value > 0) return decimal(*value);
  }
  const auto* expires_in = member("expires_in");
  const auto* expires_at = member("expires_at");
  if (expires_in != nullptr && expires_at != nullptr && expires_at->is_string()) {
    auto interval = json_i64(*expires_in);
    auto instant = parse_rfc3339(text::trim_unicode_white_space(expires_at->get_ref<const std::string&>()));
    if (interval && instant) {
      // With back at least zero, the subtraction can overflow in one direction alone, below the
      // minimum, and the result is then held at that minimum.
      const std::int64_t back = std::max<std::int64_t>(*interval, 0);
      std::int64_t issued = 0;
      if (__builtin_sub_overflow(*instant, back, &issued)) issued = std::numeric_limits<std::int64_t>::min();
      return decimal(issued);
    }
  }
  return decimal(now_unix());
}

// Seven lines joined by line feeds, with none at the end. The body enters as its hex SHA-256, so
// the text stays short for a large body. The order and the upper-case method are part of what is
// signed; changing either changes the signature's input.
std::string device_proof(std::string_view method, std::string_view path, std::string_view body,
                         std::string_view timestamp, std::string_view challenge, std::string_view key_id) {
  std::string upper(method);
  for (char& c : upper) c = text::ascii_upper(c);
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", kDeviceProofLabel, upper, path, hash::sha256_hex(body), timestamp,
                     challenge, key_id);
}

Result<std::string> sign_device_request(const DeviceKeyMaterial& key, std::string_view method, std::string_view path,
                                        std::string_view body, std::string_view timestamp, std::string_view challenge) {
  const std::string proof = device_proof(method, path, body, timestamp, challenge, key.key_id);
  std::shared_ptr<EVP_PKEY> pkey = key.decoded;
  if (!pkey) pkey = load_p256(key.private_key);
  if (!pkey) return err("设备私钥加载失败");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A P-256 signature takes at most 72 bytes in DER. der_length goes in as the room available and
  // comes back as the length used.
  std::array<unsigned char, 80> der{};
  std::size_t der_length = der.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), der.data(), &der_length, reinterpret_cast<const unsigned char*>(proof.data()),
                     proof.size()) != 1) {
    return err("设备请求签名失败");
  }
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)), ECDSA_SIG_free);
  if (!signature) return err("设备请求签名失败");
  std::array<unsigned char, 64> fixed{};
  // DER drops leading zeros, so r or s may be shorter than 32 bytes. BN_bn2binpad pads on the
  // left, which keeps s at offset 32; the 64 bytes then become 86 characters.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), fixed.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), fixed.data() + 32, 32) != 32) {
    return err("设备请求签名失败");
  }
  return base64url_encode(fixed);
}

Result<ApiEnvelope> post_json(const AccountSettings& settings, std::string_view path,
                              std::optional<std::string_view> bearer_token, const nlohmann::json& body) {
  // Serialized once, because the signature covers a hash of the body: the same bytes must be
  // signed and sent.
  auto bytes = json_body_bytes(body);
  if (!bytes) return err(fmt::format("授权请求序列化失败：{}", bytes.error()));
  return post_json_bytes(settings, path, bearer_token, *bytes);
}

Result<ApiEnvelope> post_json_bytes(const AccountSettings& settings, std::string_view path,
                                    std::optional<std::string_view> bearer_token, std::string_view body) {
  HeaderSet headers = base_headers();
  // Without a token the request goes out unsigned, even to a signed path.
  if (bearer_token) {
    const std::string authorization = fmt::format("Bearer {}", *bearer_token);
    if (auto invalid = invalid_header_value(authorization)) return err(fmt::format("授权头无效：{}", *invalid));
    headers.emplace_back("Authorization", authorization);
    if (requires_device_signature(path)) {
      // Registration goes first: it sends the public key, while the challenge request names the
      // key by its ID alone.
      if (auto registered_now = ensure_device_key_registered(settings, *bearer_token); !registered_now) {
        return err(registered_now.error());
      }
      if (auto signed_now = add_device_signature_headers(settings, headers, path, body, *bearer_token); !signed_now) {
        return err(signed_now.error());
      }
    }
  }
  return send_json(settings, path, headers, body);
}

void forget_device_registrations_for_testing() {
  std::lock_guard lock(g_registered_mutex);
  g_registered_keys.clear();
}

}  // namespace quillmar::auth_commands
