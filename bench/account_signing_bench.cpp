// The account client's own work for one signed request beside the exchange it guards:
//
// 1. Client work: the device key loaded and unsealed twice (registration check and
//    signature), the request body written as JSON, the seven-line proof signed, the
//    registration key hashed. All local, in a scoped home.
// 2. One TLS handshake and exchange with the tests' fake account service on loopback (a new
//    libcurl handle per exchange, as every account request makes).
//
// The ratio says how small the crypto is beside the network: a signed request pays (1)
// once and (2) two or three times.
//
// Run: build/bench/account_signing_bench [--rounds=300]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/account/auth_commands.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/test_env.h"

namespace {

namespace ac = quillmar::auth_commands;
using Clock = std::chrono::steady_clock;

struct Timing {
  double p50_us = 0;
  double p95_us = 0;
  double mean_us = 0;
};

Timing time_rounds(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  return {samples[samples.size() / 2], samples[samples.size() * 95 / 100], sum / static_cast<double>(samples.size())};
}

void client_work() {
  auto check = ac::load_or_create_device_key();
  auto key = ac::load_or_create_device_key();
  if (!check || !key) std::abort();
  const nlohmann::json body = {{"device_id", "quillmar-bench"}, {"device_key_id", key->key_id},
                               {"device_public_key", key->public_key}, {"app_version", "6.1.9"}};
  auto bytes = ac::json_body_bytes(body);
  (void)ac::device_registration_cache_key("at-bench-token", check->key_id);
  auto signature = ac::sign_device_request(*key, "POST", "/api/me", *bytes, "1700000000", "ch-bench");
  if (!signature) std::abort();
}

void print(const char* what, const Timing& t) {
  fmt::print("{:<44} p50 {:>9.1f} us   p95 {:>9.1f} us   mean {:>9.1f} us\n", what, t.p50_us, t.p95_us, t.mean_us);
}

int rounds_from(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--rounds=")) return std::max(10, std::atoi(arg.c_str() + 9));
  }
  return 300;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = rounds_from(argc, argv);
  quillmar::testing::ScopedHome home;
  quillmar::testing::FakeAccountService fake;
  fake.malform("/api/probe", 200, R"({"success":true,"data":{}})");
  ac::AccountSettings settings;
  settings.server_url = fake.base_url();
  settings.ca_file = fake.ca_file();
  client_work();  // makes the key, as a first request would
  const Timing local = time_rounds(rounds, client_work);
  const Timing one_load = time_rounds(rounds, [] {
    if (!ac::load_or_create_device_key()) std::abort();
  });
  auto key = ac::load_or_create_device_key();
  const Timing signing = time_rounds(rounds, [&] {
    if (!ac::sign_device_request(*key, "POST", "/api/me", "{}", "1700000000", "ch-bench")) std::abort();
  });
  const Timing exchange = time_rounds(rounds, [&] {
    if (!ac::send_json(settings, "/api/probe", ac::base_headers(), "{}")) std::abort();
  });
  fmt::print("account signing, {} rounds each\n", rounds);
  print("client work (2 key loads, JSON, signature)", local);
  print("  of which one key load and unseal", one_load);
  print("  of which the signature", signing);
  print("one TLS handshake + exchange (loopback)", exchange);
  fmt::print("ratio client work / exchange (p50): {:.3f}\n", local.p50_us / exchange.p50_us);
  return 0;
}
