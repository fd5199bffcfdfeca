// Signing in from the real window, timed from outside its process, beside the same request
// made directly by the account client: the real `Quillmar` on an X server of its own, driven
// through XTest by the journey harness (tests/journey/support/journey.h), against the tests'
// fake account service on loopback in this process.
//
// Each run opens the account menu's "Sign In…", types the password (the e-mail is filled in
// from the last sign-in after the first run) and clicks the form's "Sign In" on an idle
// window, the button held as a hand holds it; timed from the button's release (the button
// acts on it) to the swap of the first frame drawn without the form (the frame dump's
// `shown_ns`, CLOCK_MONOTONIC): the frame that takes the sign-in's answer puts the account
// into the session, which the account menu names, and closes the form. The menu is then
// opened to check that it names the account, and "Sign Out" signs out for the next run.
// Beside each run, `auth_commands::auth_login` with the same account and choices, called in
// this process on a home of its own: the client's own time for the same exchange (a new TLS
// connection, as every account request makes). Goal: window − client at most one frame
// interval (16.7 ms). The first run of each is printed apart (the window's first request
// creates its device key); the machine's load at the start and the end.
// Needs the test hooks (-DQUILLMAR_TEST_HOOKS=ON) and the tests (the journey support).
//
//   build-bench/bench/sign_in_window_bench [--runs=40] [--verbose]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "bench/window_bench_support.h"
#include "core/account/auth_session.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/test_env.h"

namespace {

using namespace quillmar;
using namespace std::chrono_literals;
namespace journey = quillmar::testing::journey;
using Clock = std::chrono::steady_clock;
using journey::Journey;
using journey::Target;
using quillmar::testing::DrawnText;
using quillmar::testing::FrameDump;

constexpr std::string_view kProgram = "sign_in_window_bench";
constexpr const char* kEmail = "mo.li@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
constexpr const char* kForm = "account-form-overlay";
const Target kAccountButton = Target::icon("user-circle").in_window("toolbar");

std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool form_open(const FrameDump& f) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with(kForm)) return true;
  }
  return false;
}

// Clicks into the form's field under its label and types.
void fill(Journey& window, std::string_view label, std::string_view text) {
  const FrameDump& f = window.wait_for(Target(std::string(label)).in_window(kForm));
  for (const DrawnText& line : f.texts) {
    if (line.window.starts_with(kForm) && line.text == label) {
      window.click(ImVec2(line.bounds.min.x + 60, line.bounds.max.y + 20));
      window.type(text);
      return;
    }
  }
  bench::fail(kProgram, std::string(label), "no such field in the form");
}

// Signs out from the account menu and waits until the menu says so. The sign-out's answer
// asks for no frame of its own: the menu is opened again until a frame has taken it.
void sign_out(Journey& window, const testing::FakeAccountService& service) {
  const int before = service.count("/api/logout");
  window.click(Target("Sign Out"));
  window.poll_until("the sign-out", [&] { return service.count("/api/logout") > before; });
  for (int attempt = 0; attempt < 20; ++attempt) {
    window.click(kAccountButton);
    const bool out = window.try_wait_until([](const FrameDump& f) { return f.text("Not signed in") != nullptr; }, 1s);
    window.click(kAccountButton);
    if (out) return;
  }
  bench::fail(kProgram, "sign-out", "the menu never said so");
}

// The account client's own sign-in, timed: the same exchange the window's backend makes.
double client_sign_in_ms(const testing::FakeAccountService& service) {
  auth_commands::AccountSettings settings;
  settings.server_url = service.base_url();
  settings.ca_file = service.ca_file();
  auth_commands::LoginRequest request;
  request.email = kEmail;
  request.password = auth_commands::SecretText(kPassword);
  request.remember_me = true;
  request.auto_login = true;
  const auto start = Clock::now();
  auto signed_in = auth_commands::auth_login(settings, std::move(request));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!signed_in) bench::fail(kProgram, "the client's sign-in", signed_in.error());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::has_test_hooks(kProgram)) return 2;
  const std::size_t runs = bench::numeric_option(argc, argv, "--runs", 40);
  bool verbose = false;
  for (int i = 1; i < argc; ++i) verbose = verbose || std::string_view(argv[i]) == "--verbose";

  // The client's calls keep their session and device key in a home of their own.
  testing::ScopedHome client_home;
  testing::FakeAccountService service;
  service.add_account(kEmail, kPassword);
  const std::string load_before = bench::machine_load();
  const bench::MemoryFolder dumps;
  // Every frame read, as it was shown: the first after the release is the frame that takes
  // the click and starts the request.
  auto shown = std::make_shared<std::vector<std::int64_t>>();
  Journey window({.name = "sign-in-bench",
                  .library_assets = 20,
                  .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                          {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}},
                  .lifetime = 1h,
                  .poll = 250us,
                  .on_frame = [shown](const FrameDump& f) { shown->push_back(f.shown_ns); },
                  .frame_dump_file = dumps.file("frame.json")});
  window.start();

  std::vector<double> window_ms, client_ms, added_ms, to_busy_ms, click_frame_ms, after_click_ms;
  std::size_t busy_starts = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    window.wait_for(kAccountButton);
    window.click(kAccountButton);
    window.wait_for(Target("Sign In…"));
    window.click(Target("Sign In…"));
    const FrameDump& form = window.wait_for_text("Remember me");
    if (form.text(kEmail) == nullptr) fill(window, "E-mail", kEmail);
    fill(window, "Password", kPassword);
    const auto* submit = Target("Sign In").in_window(kForm).item_on(window.wait_for(Target("Sign In").in_window(kForm)));
    if (submit == nullptr) bench::fail(kProgram, "Sign In", "no button in the form");
    const ImVec2 at = submit->rect.centre();
    window.move(at);
    busy_starts += bench::wait_until_idle(window) ? 0 : 1;
    window.press(at);
    busy_starts += bench::wait_until_idle(window) ? 0 : 1;
    shown->clear();
    window.release(at);
    const std::int64_t released = ns_of(window.release_sent_at());
    std::optional<std::int64_t> busy_shown;
    const FrameDump& done = window.wait_until("the form closed by the sign-in", [&](const FrameDump& f) {
      if (f.shown_ns <= released) return false;
      if (!busy_shown && f.text_containing("Contacting the account service") != nullptr) busy_shown = f.shown_ns;
      return !form_open(f);
    });
    const double took = static_cast<double>(done.shown_ns - released) / 1e6;
    const double client = client_sign_in_ms(service);
    window_ms.push_back(took);
    client_ms.push_back(client);
    added_ms.push_back(took - client);
    if (busy_shown) to_busy_ms.push_back(static_cast<double>(*busy_shown - released) / 1e6);
    const auto first = std::find_if(shown->begin(), shown->end(), [&](std::int64_t ns) { return ns > released; });
    if (first != shown->end()) {
      const double click_frame = static_cast<double>(*first - released) / 1e6;
      click_frame_ms.push_back(click_frame);
      after_click_ms.push_back(took - click_frame - client);
    }
    if (verbose) std::printf("  run %zu: window %.1f ms, client %.1f ms\n", run + 1, took, client);

    window.click(kAccountButton);
    window.wait_for_text(kEmail);  // the menu names the account
    sign_out(window, service);
  }
  const journey::Exit exit = window.quit();

  const auto warm = [](const std::vector<double>& all) { return std::vector<double>(all.begin() + 1, all.end()); };
  std::printf("%s: %zu sign-ins; %zu presses or releases met a window that never went idle; window exit %d; machine "
              "load %s at the start, %s at the end\n",
              kProgram.data(), runs, busy_starts, exit.exit_code, load_before.c_str(), bench::machine_load().c_str());
  std::printf("ms, the first run, then the others p50 / p95 (min\u2013max):\n");
  std::printf("  release of \"Sign In\" to the first frame without the form, window: first %.1f   %s\n",
              window_ms.front(), bench::figures_text(warm(window_ms)).c_str());
  std::printf("  auth_login by the client in this process:                          first %.1f   %s\n",
              client_ms.front(), bench::figures_text(warm(client_ms)).c_str());
  const auto added = warm(added_ms);
  const bench::Figures added_figures = added.empty() ? bench::Figures{} : bench::percentiles(added);
  std::printf("  window - client, each run:                                         first %.1f   %s; at most %.1f: "
              "p50 %s, p95 %s\n",
              added_ms.front(), bench::figures_text(added).c_str(), bench::kFrameIntervalMs,
              added_figures.p50 <= bench::kFrameIntervalMs ? "met" : "not met",
              added_figures.p95 <= bench::kFrameIntervalMs ? "met" : "not met");
  std::printf("where the time went, every run:\n");
  std::printf("  release to the first frame shown after it (the frame that takes the click and starts the request): "
              "%s\n",
              bench::figures_text(click_frame_ms).c_str());
  std::printf("  the rest, less the client's time (the answer's way to the window and the frame that draws it): %s\n",
              bench::figures_text(after_click_ms).c_str());
  std::printf("  release to a frame that says it is contacting the service (%zu runs had one read): %s\n",
              to_busy_ms.size(), bench::figures_text(to_busy_ms).c_str());
  return exit.exit_code == 0 ? 0 : 1;
}
