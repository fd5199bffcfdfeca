#pragma once
// A stand-in for the account service on loopback HTTPS (cpp-httplib's SSLServer on
// 127.0.0.1, a free port, a self-signed certificate made for the test). It keeps accounts,
// access and refresh tokens, e-mail codes and registered device keys; checks the device
// signature of every signed request over the seven-line proof; and can delay, hold,
// reject or answer nonsense on any path. More routes can be added by later suites
// (community, updates) with on_post / on_get.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quillmar::testing {

struct FakeAccountRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeAccountService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeAccountService();
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // "https://127.0.0.1:{port}", and the certificate a client must trust for it.
  std::string base_url() const;
  std::string ca_file() const;
  int port() const;

  // Accounts: an address (as the service stores it) with its password and user record.
  void add_account(const std::string& email, const std::string& password);
  bool has_account(const std::string& email) const;
  std::optional<std::string> password_of(const std::string& email) const;
  // The code last mailed for (address, purpose); recovery codes have the purpose "recover".
  std::optional<std::string> code_for(const std::string& email, const std::string& purpose) const;
  // Every token the service issued, access and refresh.
  std::vector<std::string> issued_tokens() const;

  // Sign-in and renewal replies: the intervals given (absent with std::nullopt), and
  // whether the sign-in reply carries a token at all.
  void set_token_lifetimes(std::optional<std::int64_t> access_seconds, std::optional<std::int64_t> refresh_seconds);
  void set_login_without_token(bool without);
  // Every access token issued so far now answers "INVALID_TOKEN: expired".
  void expire_access_tokens();

  // Device keys: each successful registration (key identifier) in order, and the number of
  // challenges handed out.
  std::vector<std::string> registrations() const;
  int challenges_issued() const;

  // Knobs on one path (exact): wait before answering; answer with a rejection envelope;
  // answer a raw body; hold every request until released. `clear` removes all of them.
  void delay(const std::string& path, std::chrono::milliseconds wait);
  void reject(const std::string& path, int status, std::optional<std::string> code,
              std::optional<std::string> message);
  void malform(const std::string& path, int status, std::string raw_body);
  void hold(const std::string& path);
  // Blocks until a request to the held path is waiting (false after `limit`).
  bool wait_until_held(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void release(const std::string& path);
  void clear(const std::string& path);

  // Routes added later; they run before the built-in ones of the same path.
  void on_post(const std::string& path, Handler handler);
  void on_get(const std::string& path, Handler handler);

  // Every request received, in order, and the paths alone.
  std::vector<FakeAccountRequest> requests() const;
  std::vector<std::string> paths() const;
  int count(const std::string& path) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::testing
