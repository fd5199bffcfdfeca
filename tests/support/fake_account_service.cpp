/*
 * Runs an in-process HTTPS account service on a loopback port, so a client can be tested against
 * real sockets, tokens and device signatures. Every GET and POST goes through route(), which logs
 * the request, applies the path's knobs, then tries a handler added by the test, and last the
 * built-in account or session routes. Server threads and the test share one State under its mutex,
 * which is released while a request is held, delayed or in a test's handler. A client logs in,
 * registers its device key under the token, fetches a challenge and signs it before a signed path
 * answers.
 */
#include "tests/support/fake_account_service.h"

#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/https_loopback.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// What the service expects on the first line of every device proof.
constexpr const char* kProofLabel = "quillmar-device-proof-v1";
// Used twice: route() sends these paths to session_routes, which checks the device signature
// before answering. The two profile paths have no built-in answer, so a correctly signed request
// still ends in 404 unless a test adds a handler; such a handler runs before the signature check
// and replaces it.
const std::set<std::string> kSignedPaths = {"/api/me", "/api/logout", "/api/token/renew", "/api/profile/update",
                                            "/api/profile/email-code"};

struct Account {
  std::string password;
  json user;
};

// Entries are flagged and not erased, so a pointer into the token map stays valid for the whole
// request, even when a renewal adds new tokens.
struct Token {
  std::string email;
  bool refresh = false;
  bool expired = false;
  bool revoked = false;
};

// A challenge is bound to the bearer and the key it was issued for, and is good for one signed
// request.
struct Challenge {
  std::string bearer;
  std::string key_id;
  bool used = false;
};

// What a test has arranged for one path. Several settings can be active together: hold comes
// first, then the delay, then the rejection, then the raw body. `waiting` is not a setting but the
// number of requests held at the moment.
struct Knob {
  std::chrono::milliseconds delay{0};
  std::optional<json> rejection;
  int rejection_status = 0;
  std::optional<std::string> raw_body;
  int raw_status = 0;
  bool hold = false;
  int waiting = 0;
};

// Gives two hex digits per byte, so 16 bytes make a 32-character token and 3 bytes a six-character
// email code.
std::string random_text(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Accepts unpadded base64url by mapping it to the standard alphabet and padding to a multiple of
// four; nothing is returned when OpenSSL rejects the text.
std::optional<std::vector<unsigned char>> decode_base64url(const std::string& text) {
  std::string standard = text;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4 != 0) standard += '=';
  std::vector<unsigned char> out(standard.size());
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                     static_cast<int>(standard.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are cut off here. A 65-byte
  // key arrives as 87 characters, is padded to 88, decodes to 66 bytes and loses one; a 64-byte
  // signature has 86 characters and loses two.
  std::size_t pad = 0;
  for (auto it = standard.rbegin(); it != standard.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(length) - pad);
  return out;
}

// The digits are lower case. The client has to hash the body into the same form, because this text
// goes into the signed proof.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// ECDSA P-256 over SHA-256 of the proof, the signature as r then s.
bool verify_signature(const std::string& public_key, const std::string& proof, const std::string& signature) {
  auto point = decode_base64url(public_key);
  auto fixed = decode_base64url(signature);
  // An uncompressed P-256 point is one prefix byte and two 32-byte coordinates, 65 in all; the
  // signature is two 32-byte numbers. Checking the sizes first keeps the fixed offsets below
  // within the buffers.
  if (!point || point->size() != 65 || !fixed || fixed->size() != 64) return false;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  // The key stays null when OpenSSL cannot build it from the bytes, for example when the point is
  // not on the curve; that counts as an invalid signature.
  if (key == nullptr) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to sig, so ECDSA_SIG_free releases them too and they must not be
  // freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(fixed->data(), 32, nullptr), BN_bin2bn(fixed->data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP_DigestVerify expects an ECDSA signature in DER form, so the raw r and s are re-encoded
  // first.
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool valid = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                     EVP_DigestVerify(context, der, static_cast<std::size_t>(der_length),
                                      reinterpret_cast<const unsigned char*>(proof.data()), proof.size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return valid;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Success wraps the payload in "data", while refuse() puts a code and a message beside "success".
void succeed(httplib::Response& res, const json& data) { answer(res, 200, {{"success", true}, {"data", data}}); }

void refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  answer(res, status, {{"success", false}, {"code", code}, {"message", message}});
}

// Gives an empty text when the header is missing or has another scheme. Issued tokens start with
// "at-" or "rt-", so known() then finds nothing and the request is refused as INVALID_TOKEN.
std::string bearer_of(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  return header.starts_with("Bearer ") ? header.substr(7) : std::string();
}

}  // namespace

// Shared by the server's threads and the test's thread. The directory, server, thread and port are
// set up by the constructor; the mutex guards the rest. `changed` serves both directions: it tells
// a test that a request is being held, and a held request that it may go on.
struct FakeAccountService::State {
  TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Account> accounts;
  std::map<std::string, Token> tokens;
  std::vector<std::string> token_order;
  std::map<std::pair<std::string, std::string>, std::string> codes;
  std::map<std::string, std::set<std::string>> registered;  // bearer -> key ids
  std::map<std::string, std::string> public_keys;           // key id -> public key
  std::map<std::string, Challenge> challenges;
  std::vector<std::string> registration_log;
  int challenge_count = 0;
  std::optional<std::int64_t> access_life = 3600;
  std::optional<std::int64_t> refresh_life = 30 * 86400;
  bool login_without_token = false;
  std::map<std::string, Knob> knobs;
  std::map<std::string, Handler> extra_post;
  std::map<std::string, Handler> extra_get;
  std::vector<FakeAccountRequest> log;

  // Called with the mutex held.
  std::string issue(const std::string& email, bool refresh) {
    std::string token = (refresh ? "rt-" : "at-") + random_text(16);
    // A new token starts neither expired nor revoked, and has no device key registered under it
    // yet.
    tokens[token] = Token{email, refresh};
    token_order.push_back(token);
    return token;
  }

  json token_pair(const std::string& email) {
    // A braced list is evaluated left to right, so each login or renewal adds the access token to
    // token_order first and the refresh token second.
    json data = {{"token", issue(email, false)}, {"refresh_token", issue(email, true)}};
    // Only the reply loses the token; it was issued all the same and still shows up in
    // issued_tokens().
    if (login_without_token) data.erase("token");
    // The lifetimes are only reported to the client. Nothing here expires a token by the clock;
    // expire_access_tokens() does that on demand. An unset lifetime leaves its field out of the
    // reply.
    if (access_life) data["token_expires_in"] = *access_life;
    if (refresh_life) data["refresh_token_expires_in"] = *refresh_life;
    data["user"] = accounts[email].user;
    data["session"] = {{"id", "session-" + random_text(4)}};
    return data;
  }

  // The account a bearer token belongs to, or the refusal text.
  const Token* known(const std::string& bearer) const {
    auto found = tokens.find(bearer);
    // Unknown and revoked tokens both give null, so the caller refuses them alike. An expired
    // token is still returned, as only /api/me looks at that flag.
    if (found == tokens.end() || found->second.revoked) return nullptr;
    return &found->second;
  }

  bool check_signature(const httplib::Request& req, httplib::Response& res, const std::string& bearer);
  void route(const httplib::Request& req, httplib::Response& res);
  void account_routes(const std::string& path, const json& body, const httplib::Request& req, httplib::Response& res);
  void session_routes(const std::string& path, const json& body, const httplib::Request& req, httplib::Response& res);
  bool apply_knobs(const std::string& path, httplib::Response& res, std::unique_lock<std::mutex>& lock);
};

// Answers the request itself when it returns false, so the caller must then leave the response
// alone. The checks run in a fixed order, which decides the code a client sees: missing headers,
// then an unregistered key, then a bad challenge, then a bad signature.
bool FakeAccountService::State::check_signature(const httplib::Request& req, httplib::Response& res,
                                                 const std::string& bearer) {
  const std::string key_id = req.get_header_value("X-Device-Key-Id");
  const std::string challenge = req.get_header_value("X-Device-Challenge");
  const std::string timestamp = req.get_header_value("X-Device-Timestamp");
  const std::string signature = req.get_header_value("X-Device-Signature");
  if (key_id.empty() || signature.empty() || timestamp.empty()) {
    refuse(res, 401, "DEVICE_SIGNATURE_REQUIRED", "需要设备签名");
    return false;
  }
  // Keys are registered per bearer token, not per account. After a renewal the client holds a new
  // token and has to register its key again before a signed request passes.
  if (!registered[bearer].contains(key_id)) {
    refuse(res, 401, "DEVICE_KEY_NOT_REGISTERED", "设备未注册");
    return false;
  }
  auto issued = challenges.find(challenge);
  if (issued == challenges.end() || issued->second.used || issued->second.key_id != key_id ||
      issued->second.bearer != bearer) {
    refuse(res, 401, "DEVICE_SIGNATURE_INVALID", "设备挑战无效");
    return false;
  }
  // The challenge is spent before the signature is verified, so a failed attempt uses it up as
  // well and the client needs a fresh one to retry.
  issued->second.used = true;
  // Seven fields joined by line feeds, with none after the last: label, method, path, body hash,
  // timestamp, challenge, key id. The client must sign exactly these bytes. The method is fixed
  // because signed paths are called with POST.
  const std::string proof = std::string(kProofLabel) + "\nPOST\n" + req.path + "\n" + sha256_hex(req.body) + "\n" +
                            timestamp + "\n" + challenge + "\n" + key_id;
  if (!verify_signature(public_keys[key_id], proof, signature)) {
    refuse(res, 401, "DEVICE_SIGNATURE_INVALID", "设备签名无效");
    return false;
  }
  return true;
}

void FakeAccountService::State::account_routes(const std::string& path, const json& body, const httplib::Request&,
                                               httplib::Response& res) {
  const std::string email = body.value("email", "");
  if (path == "/api/login") {
    auto account = accounts.find(email);
    // The device key is asked for before the password is checked, so a login without one gets
    // DEVICE_KEY_REQUIRED even when the credentials are wrong.
    if (!body.contains("device_key_id")) return refuse(res, 400, "DEVICE_KEY_REQUIRED", "缺少设备密钥");
    if (account == accounts.end() || account->second.password != body.value("password", "")) {
      return refuse(res, 401, "INVALID_CREDENTIALS", "邮箱或密码错误");
    }
    return succeed(res, token_pair(email));
  }
  if (path == "/api/email/send-code") {
    // A newer code replaces the older one for the same email and purpose. No mail is sent; a test
    // reads the code through code_for().
    codes[{email, body.value("purpose", "")}] = random_text(3);
    return succeed(res, json::object());
  }
  if (path == "/api/register") {
    auto code = codes.find({email, "register"});
    // The code is checked before the email, so EMAIL_TAKEN is seen only by a caller who sent the
    // right code.
    if (code == codes.end() || code->second != body.value("email_code", "")) {
      return refuse(res, 400, "INVALID_CODE", "验证码错误");
    }
    if (accounts.contains(email)) return refuse(res, 409, "EMAIL_TAKEN", "邮箱已注册");
    accounts[email] = Account{body.value("password", ""), {{"email", email}, {"nickname", body.value("nickname", "")}}};
    return succeed(res, {{"user", accounts[email].user}});
  }
  if (path == "/api/password/recover/request") {
    // The reply is the same whether or not the account exists; for an unknown email the reset step
    // below fails with INVALID_CODE.
    codes[{email, "recover"}] = random_text(3);
    return succeed(res, json::object());
  }
  if (path == "/api/password/recover/reset") {
    auto code = codes.find({email, "recover"});
    if (code == codes.end() || code->second != body.value("email_code", "") || !accounts.contains(email)) {
      return refuse(res, 400, "INVALID_CODE", "验证码错误");
    }
    accounts[email].password = body.value("password", "");
    return succeed(res, json::object());
  }
  answer(res, 404, {{"success", false}});
}

void FakeAccountService::State::session_routes(const std::string& path, const json& body, const httplib::Request& req,
                                               httplib::Response& res) {
  const std::string bearer = bearer_of(req);
  const Token* token = known(bearer);
  if (token == nullptr) return refuse(res, 401, "INVALID_TOKEN", "invalid");
  const std::string email = token->email;
  if (path == "/api/device/register") {
    const std::string key_id = body.value("device_key_id", "");
    // Registering a key again changes nothing in the set, but registration_log gains an entry each
    // time, so tests can count repeats. The public key is stored by key id alone, so the latest
    // one applies under every bearer.
    registered[bearer].insert(key_id);
    public_keys[key_id] = body.value("device_public_key", "");
    registration_log.push_back(key_id);
    return succeed(res, json::object());
  }
  if (path == "/api/device/challenge") {
    const std::string key_id = body.value("device_key_id", "");
    if (!registered[bearer].contains(key_id)) return refuse(res, 401, "DEVICE_KEY_NOT_REGISTERED", "设备未注册");
    const std::string challenge = "ch-" + random_text(12);
    challenges[challenge] = Challenge{bearer, key_id};
    ++challenge_count;
    return succeed(res, {{"challenge", challenge}, {"server_time", static_cast<std::int64_t>(std::time(nullptr))}});
  }
  // check_signature has already written the refusal when it fails. Registering a key and fetching
  // a challenge are handled above this line because a client must do both before it can sign
  // anything.
  if (kSignedPaths.contains(path) && !check_signature(req, res, bearer)) return;
  if (path == "/api/me") {
    if (token->refresh) return refuse(res, 401, "INVALID_TOKEN", "wrong token kind");
    if (token->expired) return refuse(res, 401, "INVALID_TOKEN", "expired");
    return succeed(res, {{"user", accounts[email].user}, {"session", {{"id", "session-checked"}}}});
  }
  if (path == "/api/token/renew") {
    // Revokes all tokens of the account, including the one that made this request. This has to
    // come before token_pair(), or the new pair would be revoked with the old.
    for (auto& [text, info] : tokens) {
      if (info.email == email) info.revoked = true;
    }
    return succeed(res, token_pair(email));
  }
  if (path == "/api/logout") {
    for (auto& [text, info] : tokens) {
      if (info.email == email) info.revoked = true;
    }
    return succeed(res, json::object());
  }
  answer(res, 404, {{"success", false}});
}

// Returns true when the response is already filled in and route() must stop. The lock is held on
// entry and on return, but is let go during a hold or a delay so that other requests and the
// test's own calls can proceed.
bool FakeAccountService::State::apply_knobs(const std::string& path, httplib::Response& res,
                                            std::unique_lock<std::mutex>& lock) {
  auto found = knobs.find(path);
  if (found == knobs.end()) return false;
  Knob& knob = found->second;
  if (knob.hold) {
    ++knob.waiting;
    // Wakes wait_until_held(), which watches the waiting count.
    changed.notify_all();
    changed.wait(lock, [&] { return !knobs[path].hold; });
    --knobs[path].waiting;
  }
  // The knob is read again after each wait because the test may have changed it meanwhile. A
  // request held first and given a rejection before release() is therefore rejected.
  const auto wait = knobs[path].delay;
  if (wait.count() > 0) {
    lock.unlock();
    std::this_thread::sleep_for(wait);
    lock.lock();
  }
  const Knob& now = knobs[path];
  if (now.rejection) {
    answer(res, now.rejection_status, *now.rejection);
    return true;
  }
  if (now.raw_body) {
    res.status = now.raw_status;
    res.set_content(*now.raw_body, "application/json");
    return true;
  }
  return false;
}

// Runs on the server's threads. The request is logged before anything else, so held, delayed and
// rejected ones are already visible to requests() and count().
void FakeAccountService::State::route(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex);
  FakeAccountRequest seen{req.method, req.path, {}, req.body};
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Header names are stored in lower case for simple lookup; when a header is repeated, the last
    // one read is kept.
    seen.headers[lower] = value;
  }
  log.push_back(std::move(seen));
  if (apply_knobs(req.path, res, lock)) return;
  auto& extra = req.method == "GET" ? extra_get : extra_post;
  if (auto handler = extra.find(req.path); handler != extra.end()) {
    // The handler is copied and run without the lock, so it may call this service's own methods,
    // which take the same non-recursive mutex, and a test may replace it meanwhile.
    Handler copy = handler->second;
    lock.unlock();
    copy(req, res);
    return;
  }
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an object. An
  // empty body, an array or a plain number gets the same 400, and the routes below can rely on
  // having an object to read.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return answer(res, 400, {{"success", false}, {"message", "bad body"}});
  if (req.path.starts_with("/api/device/") || kSignedPaths.contains(req.path)) {
    return session_routes(req.path, body, req, res);
  }
  account_routes(req.path, body, req, res);
}

FakeAccountService::FakeAccountService() : state_(std::make_unique<State>()) {
  State& s = *state_;
  write_loopback_certificate(s.dir.path() / "cert.pem", s.dir.path() / "key.pem");
  s.server = std::make_unique<httplib::SSLServer>((s.dir.path() / "cert.pem").c_str(),
                                                  (s.dir.path() / "key.pem").c_str());
  // This throw and the one after binding come before the thread starts, so a failed constructor
  // does not destroy a running std::thread.
  if (!s.server->is_valid()) throw std::runtime_error("SSL server setup");
  // Replies go out at once rather than after the client's delayed acknowledgement.
  s.server->set_tcp_nodelay(true);
  // The pattern matches every path, leaving all routing to route(). The captured reference stays
  // good because State lives on the heap at a fixed address.
  s.server->Post(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) { s.route(req, res); });
  s.server->Get(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) { s.route(req, res); });
  // Binding before the thread starts makes the port known here; the loop at the end then waits
  // until the server is running, so a test can connect as soon as the constructor returns.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("bind 127.0.0.1");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::yield();
}

FakeAccountService::~FakeAccountService() {
  {
    std::lock_guard lock(state_->mutex);
    // Held requests must be let go first, as the server's thread cannot finish while a handler is
    // still waiting. The lock ends with this block because the woken handlers need it to go on.
    for (auto& [path, knob] : state_->knobs) knob.hold = false;
    state_->changed.notify_all();
  }
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeAccountService::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
// The server's own certificate doubles as the CA file that a client is told to trust.
std::string FakeAccountService::ca_file() const { return (state_->dir.path() / "cert.pem").string(); }
int FakeAccountService::port() const { return state_->port; }

void FakeAccountService::add_account(const std::string& email, const std::string& password) {
  std::lock_guard lock(state_->mutex);
  // Adding an email again replaces its password and profile, while tokens already issued stay as
  // they are.
  state_->accounts[email] = Account{password, {{"email", email}, {"nickname", "tester"}}};
}

bool FakeAccountService::has_account(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts.contains(email);
}

std::optional<std::string> FakeAccountService::password_of(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->accounts.find(email);
  if (found == state_->accounts.end()) return std::nullopt;
  return found->second.password;
}

std::optional<std::string> FakeAccountService::code_for(const std::string& email, const std::string& purpose) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->codes.find({email, purpose});
  if (found == state_->codes.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FakeAccountService::issued_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->token_order;
}

void FakeAccountService::set_token_lifetimes(std::optional<std::int64_t> access_seconds,
                                             std::optional<std::int64_t> refresh_seconds) {
  std::lock_guard lock(state_->mutex);
  state_->access_life = access_seconds;
  state_->refresh_life = refresh_seconds;
}

void FakeAccountService::set_login_without_token(bool without) {
  std::lock_guard lock(state_->mutex);
  state_->login_without_token = without;
}

void FakeAccountService::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  for (auto& [text, token] : state_->tokens) {
    // Only access tokens issued so far are marked; refresh tokens are untouched and later logins
    // or renewals give fresh ones.
    if (!token.refresh) token.expired = true;
  }
}

std::vector<std::string> FakeAccountService::registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->registration_log;
}

int FakeAccountService::challenges_issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->challenge_count;
}

void FakeAccountService::delay(const std::string& path, std::chrono::milliseconds wait) {
  std::lock_guard lock(state_->mutex);
  state_->knobs[path].delay = wait;
}

void FakeAccountService::reject(const std::string& path, int status, std::optional<std::string> code,
                                std::optional<std::string> message) {
  json body = {{"success", false}};
  if (code) body["code"] = *code;
  if (message) body["message"] = *message;
  std::lock_guard lock(state_->mutex);
  // The rejection stays until clear() and wins over a raw body set by malform(). Code and message
  // are left out of the reply when not given.
  state_->knobs[path].rejection = body;
  state_->knobs[path].rejection_status = status;
}

void FakeAccountService::malform(const std::string& path, int status, std::string raw_body) {
  std::lock_guard lock(state_->mutex);
  // The text is sent as it is but still labelled as JSON, so the client's parser has to deal with
  // it.
  state_->knobs[path].raw_body = std::move(raw_body);
  state_->knobs[path].raw_status = status;
}

void FakeAccountService::hold(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  // Applies to requests that arrive from now on; each waits in apply_knobs until release(),
  // clear() or the destructor lets it go.
  state_->knobs[path].hold = true;
}

bool FakeAccountService::wait_until_held(const std::string& path, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // False means the limit passed with no request held on the path. The wait gives up the mutex,
  // which route() needs to take a request in.
  return state_->changed.wait_for(lock, limit, [&] { return state_->knobs[path].waiting > 0; });
}

void FakeAccountService::release(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->knobs[path].hold = false;
  state_->changed.notify_all();
}

void FakeAccountService::clear(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  Knob& knob = state_->knobs[path];
  const int waiting = knob.waiting;
  knob = Knob{};
  // Held requests still lower the count when they wake. With one waiting, a reset to 0 would end
  // at -1, and wait_until_held() would miss the next held request.
  knob.waiting = waiting;
  state_->changed.notify_all();
}

void FakeAccountService::on_post(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->extra_post[path] = std::move(handler);
}

void FakeAccountService::on_get(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->extra_get[path] = std::move(handler);
}

std::vector<FakeAccountRequest> FakeAccountService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<std::string> FakeAccountService::paths() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& request : state_->log) out.push_back(request.path);
  return out;
}

int FakeAccountService::count(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  // Compares the whole path and counts GET and POST alike, whatever answer the request got.
  for (const auto& request : state_->log) n += request.path == path ? 1 : 0;
  return n;
}

}  // namespace quillmar::testing
