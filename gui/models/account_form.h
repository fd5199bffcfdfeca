#pragma once
// The account forms opened from the account menu (sign-in, registration, the recovery code
// and the password reset) as the record the application state holds, and the answers their
// view gives back. The view draws from the record and pushes answers; the shell alone
// changes the record and starts the account requests.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar::account_form {

enum class Page { SignIn, Register, Recover, Reset };
enum class Field { Email, Password, Nickname, EmailCode, NewPassword };

struct FormState {
  Page page = Page::SignIn;
  std::string email{};
  std::string password{};
  std::string nickname{};
  std::string email_code{};
  std::string new_password{};
  bool remember_me = false;
  bool auto_login = false;
  // A request of the form is on its way: the buttons that start one wait for its answer.
  bool busy = false;
  // The last outcome as the account code gave it (the view translates it), and whether it
  // is a refusal.
  std::optional<std::string> message{};
  bool message_is_error = false;
};

// The window's own sentence (its source text, translated where it is drawn) for a refusal
// that starts with a service code the window knows, or null. The service's own text is
// shown after it as it came: its message is often in one language only.
inline const char* known_refusal(std::string_view message) {
  struct Known {
    std::string_view code;
    const char* sentence;
  };
  static constexpr Known kKnown[] = {
      {"INVALID_CREDENTIALS", "邮箱或密码不正确"},
      {"INVALID_TOKEN", "登录已失效，请重新登录"},
      {"TOKEN_REPLACED", "账户已在别处登录，请重新登录"},
      {"DEVICE_SIGNATURE_INVALID", "账户服务未接受本设备的签名"},
      {"DEVICE_SIGNATURE_REQUIRED", "账户服务要求本设备的签名"},
      {"DEVICE_CHALLENGE_RATE_LIMITED", "设备验证过于频繁，请稍后再试"},
      {"DEVICE_KEY_NOT_REGISTERED", "账户服务不认识本设备的密钥"},
      {"DEVICE_KEY_REQUIRED", "账户服务要求本设备的密钥"},
  };
  const std::size_t colon = message.find(':');
  if (colon == std::string_view::npos) return nullptr;
  for (const Known& known : kKnown) {
    if (message.substr(0, colon) == known.code) return known.sentence;
  }
  return nullptr;
}

namespace answer {
struct Edit {
  Field field = Field::Email;
  std::string text{};
  bool operator==(const Edit&) const = default;
};
struct SetRememberMe {
  bool on = false;
  bool operator==(const SetRememberMe&) const = default;
};
struct SetAutoLogin {
  bool on = false;
  bool operator==(const SetAutoLogin&) const = default;
};
// The page's main button: sign in, register, send the recovery code, reset.
struct Submit {
  bool operator==(const Submit&) const = default;
};
// The registration page's "send the e-mail code".
struct SendCode {
  bool operator==(const SendCode&) const = default;
};
struct ShowPage {
  Page page = Page::SignIn;
  bool operator==(const ShowPage&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
}  // namespace answer

using Answer = std::variant<answer::Edit, answer::SetRememberMe, answer::SetAutoLogin, answer::Submit, answer::SendCode,
                            answer::ShowPage, answer::Close>;

class Answers {
 public:
  template <typename T>
  void push(T&& a) {
    answers_.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(a));
  }
  std::vector<Answer> take_all() { return std::exchange(answers_, {}); }
  const std::vector<Answer>& all() const { return answers_; }
  template <typename T>
  bool has() const {
    for (const auto& a : answers_) {
      if (std::holds_alternative<T>(a)) return true;
    }
    return false;
  }

 private:
  std::vector<Answer> answers_{};
};

}  // namespace quillmar::account_form
