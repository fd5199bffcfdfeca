// The largest feedback the limits allow (three 4 MiB images, two 8 MiB logs: 28 MiB of
// attachments), sent by the community client as a process of its own, beside `curl`
// posting the same bytes (the post body, then the five upload bodies, prepared beforehand)
// to the same fake account service on loopback TLS in one process with `--next`.
//
// Figures: the client's peak resident memory during the request above its resident size
// before it, as a multiple of the attachments' size (the files, their Base64 inside the
// JSON bodies and libcurl's buffers are all held in memory); and its wall time against
// curl's (ratio), first pass and the median of the warm ones. The client also reads the
// files, checks their content and encodes them; curl only sends ready bodies.
//
// Run: build/bench/forum_feedback_bench [--passes=3] [--busy=4]
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/busy_threads.h"
#include "core/account/auth_commands.h"
#include "core/forum/forum_commands.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_forum_routes.h"
#include "tests/support/test_env.h"

// Runs as a parent that prepares the files, the fake service and the sign-in, and starts this same
// program again as the client in each pass. The client leaves its memory figures in a small text
// file that the parent reads after it exits, while wall time is taken by the parent for client and
// curl alike. Both children receive this environment, so they see the variables as the parent has
// them when they start.
extern char** environ;

namespace {

namespace fc = quillmar::forum_commands;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "Correct-Horse-9";

// The field is given with its colon, and the number is parsed from just after it: "VmRSS:   5120
// kB" gives 5120, since atol skips the blanks and stops at the unit. A field that is not found
// gives 0.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

// Shared by both sides: the client submits this request, and write_inputs takes the title and body
// from it for curl's post, so the two send the same texts.
fc::ForumSubmitRequest largest_request(const std::vector<std::string>& images, const std::vector<std::string>& logs) {
  fc::ForumSubmitRequest request;
  request.title = "最大的反馈";
  request.body = "三张 4 MiB 的截图和两个 8 MiB 的日志";
  for (const auto& path : images) request.images.push_back({path});
  for (const auto& path : logs) request.logs.push_back({path});
  return request;
}

// The client's side: one submission, then its figures into `out`.
int run_child(int argc, char** argv) {
  // Ten arguments are needed: the program, --child, the service address, the CA file, the figures
  // file, three images and two logs.
  if (argc < 10) return 2;
  fc::ForumService service;
  service.server_url = argv[2];
  service.ca_file = argv[3];
  const std::string out = argv[4];
  const auto request = largest_request({argv[5], argv[6], argv[7]}, {argv[8], argv[9]});
  // Read while the request holds only paths, before submit_feedback runs, so memory taken for the
  // files' contents counts as growth.
  const long before_kib = status_kib("VmRSS:");
  const auto start = Clock::now();
  auto result = fc::submit_feedback(service, request);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // VmHWM is the highest resident size the process has reached so far. That is why the client
  // needs a fresh process for each pass: in a long-lived one, an earlier peak would hide this one.
  const long peak_kib = status_kib("VmHWM:");
  // Written before the result is checked, so a failed submission leaves its figures too. The
  // parent reads only the first two numbers.
  std::ofstream(out) << before_kib << ' ' << peak_kib << ' ' << ms << ' ' << (result ? result->uploaded : 0) << '\n';
  if (!result) fmt::print(stderr, "feedback failed: {}\n", result.error());
  return result && result->uploaded == 5 ? 0 : 1;
}

// Text is random lowercase letters with a newline at every 80th position (79, 159 and so on);
// otherwise each byte can take any value. The generator is passed by reference, so successive
// files continue one sequence and differ from each other.
std::string random_bytes(std::size_t size, std::mt19937_64& rng, bool text) {
  std::string out(size, '\0');
  for (auto& c : out) c = text ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng());
  if (text) {
    for (std::size_t i = 79; i < size; i += 80) out[i] = '\n';
  }
  return out;
}

struct Inputs {
  std::vector<std::string> images;
  std::vector<std::string> logs;
  std::vector<std::string> upload_bodies;  // files holding each upload's JSON body
  std::string post_body;
  std::size_t attachment_bytes = 0;
};

Inputs write_inputs(const fs::path& dir) {
  Inputs in;
  // The fixed seed gives the same file contents on each run, which keeps runs comparable.
  std::mt19937_64 rng(110);
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 3; ++i) {
    in.images.push_back((dir / fmt::format("shot{}.png", i)).string());
    // The 8 signature bytes are counted in the size: 4,194,296 random bytes follow them, which
    // makes the file exactly 4 MiB.
    quillmar::testing::write_file(in.images.back(), png + random_bytes(4 * kMiB - png.size(), rng, false));
  }
  for (int i = 0; i < 2; ++i) {
    in.logs.push_back((dir / fmt::format("app{}.log", i)).string());
    quillmar::testing::write_file(in.logs.back(), random_bytes(8 * kMiB, rng, true));
  }
  const auto request = largest_request(in.images, in.logs);
  in.post_body = (dir / "post.json").string();
  quillmar::testing::write_file(in.post_body, nlohmann::json{{"body", fc::compose_body(request.body)},
                                                             {"category", "bug"},
                                                             {"title", request.title}}
                                                  .dump());
  // Images come first and then logs, the same order in which the client gets them on its command
  // line.
  std::vector<std::pair<std::string, fc::AttachmentKind>> files;
  for (const auto& p : in.images) files.emplace_back(p, fc::AttachmentKind::image);
  for (const auto& p : in.logs) files.emplace_back(p, fc::AttachmentKind::log);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto prepared = fc::read_attachment_file(files[i].first, files[i].second);
    if (!prepared) std::abort();
    in.attachment_bytes += prepared->content.size();
    in.upload_bodies.push_back((dir / fmt::format("upload{}.json", i)).string());
    quillmar::testing::write_file(in.upload_bodies.back(), fc::upload_body(*prepared));
  }
  return in;
}

// Starts `argv` and waits; its wall time in milliseconds, or a negative value on failure.
double run_process(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in `argv`, which outlive the call. The cast is there because
  // posix_spawnp takes non-const pointers, and the null entry marks the end of the list.
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; error messages from the client or curl still reach the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  // A name without a slash, such as curl, is looked up on PATH, while /proc/self/exe is used as a
  // path and leads back to this program.
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A child ended by a signal counts as failed, just like one with a non-zero exit code. The time
  // covers process start and exit as well as the requests.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::vector<std::string> curl_command(const quillmar::testing::FakeAccountService& fake, const Inputs& in,
                                      const std::string& token, std::int64_t post_id) {
  std::vector<std::string> argv{"curl"};
  // Adds one transfer. curl's options apply only up to the next --next, so the whole set is
  // repeated for each of the six transfers. The empty Expect header stops curl from asking for a
  // go-ahead before it sends a large body, and --data-binary sends the file unchanged, newlines
  // included.
  const auto one = [&](const std::string& path, const std::string& body) {
    if (argv.size() > 1) argv.push_back("--next");
    for (const std::string& arg : {std::string("-sS"), std::string("-o"), std::string("/dev/null"),
                                   std::string("--fail"), std::string("--cacert"), fake.ca_file(), std::string("-H"),
                                   "Authorization: Bearer " + token, std::string("-H"),
                                   std::string("Content-Type: application/json"), std::string("-H"),
                                   std::string("User-Agent: Quillmar/0.1"), std::string("-H"), std::string("Expect:"),
                                   std::string("--data-binary"), "@" + body, fake.base_url() + path}) {
      argv.push_back(arg);
    }
  };
  one(fc::kPostsPath.data(), in.post_body);
  // The upload paths are fixed before curl starts, so the service must already have been told to
  // give the new post this id.
  for (const auto& body : in.upload_bodies) one(quillmar::testing::FakeForumRoutes::attachments_path(post_id), body);
  return argv;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values: 1, 2, 3, 4
// gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A negative time means that process failed; one_pass ends the program in that case, so report
// gets only successful passes.
struct Pass {
  double ours_ms = 0;
  double curl_ms = 0;
  double peak_extra_mib = 0;
};

// Client and curl run one after the other, never together, each with a post id of its own. The
// counter moves on by two per pass: 100 and 101, then 102 and 103.
Pass one_pass(quillmar::testing::FakeAccountService& fake, quillmar::testing::FakeForumRoutes& forum,
              const Inputs& in, const std::string& token, const fs::path& dir, std::int64_t& next_id) {
  Pass pass;
  const std::string figures = (dir / "child.txt").string();
  forum.set_next_post_id(next_id++);
  std::vector<std::string> child{"/proc/self/exe", "--child", fake.base_url(), fake.ca_file(), figures};
  for (const auto& p : in.images) child.push_back(p);
  for (const auto& p : in.logs) child.push_back(p);
  pass.ours_ms = run_process(child);
  long before = 0, peak = 0;
  std::ifstream(figures) >> before >> peak;
  // The figures are in KiB: 20,480 before and 81,920 at the peak gives 60 MiB.
  pass.peak_extra_mib = static_cast<double>(peak - before) / 1024.0;
  const std::int64_t curl_id = next_id++;
  forum.set_next_post_id(curl_id);
  pass.curl_ms = run_process(curl_command(fake, in, token, curl_id));
  const auto posts = forum.posts();
  // The last two posts are the client's and curl's from this pass. Both must hold all five
  // attachments, otherwise the times would compare unequal work.
  if (pass.ours_ms < 0 || pass.curl_ms < 0 || posts.size() < 2 || posts.back().attachments.size() != 5 ||
      posts[posts.size() - 2].attachments.size() != 5) {
    fmt::print(stderr, "a pass failed (ours {:.0f} ms, curl {:.0f} ms)\n", pass.ours_ms, pass.curl_ms);
    std::exit(1);
  }
  return pass;
}

// The name includes its equals sign, so the number starts right after it: --passes=5 gives 5. The
// first match wins, and text that is not a number gives 0, which the callers then clamp.
int option(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with(name)) return std::atoi(argv[i] + name.size());
  }
  return fallback;
}

// Needs at least one pass. The first is reported by itself and left out of the medians, while the
// memory peak is the highest over all passes, the first included. The warm ratio divides the two
// medians; it is not a median of per-pass ratios.
void report(const std::vector<Pass>& passes, std::size_t attachment_bytes, std::size_t busy) {
  const double attachments_mib = static_cast<double>(attachment_bytes) / kMiB;
  std::vector<double> ours, curl, peaks;
  for (std::size_t i = 1; i < passes.size(); ++i) {
    ours.push_back(passes[i].ours_ms);
    curl.push_back(passes[i].curl_ms);
  }
  for (const auto& p : passes) peaks.push_back(p.peak_extra_mib);
  const double peak = *std::max_element(peaks.begin(), peaks.end());
  fmt::print("largest feedback: {:.0f} MiB of attachments, {} busy threads beside\n", attachments_mib, busy);
  // For example, a peak of 84 MiB with 28 MiB of attachments prints 3.00.
  fmt::print("  peak resident above the start: {:.1f} MiB = {:.2f} x the attachments\n", peak, peak / attachments_mib);
  fmt::print("  time first pass: ours {:.0f} ms, curl {:.0f} ms, ratio {:.2f}\n", passes[0].ours_ms, passes[0].curl_ms,
             passes[0].ours_ms / passes[0].curl_ms);
  if (!ours.empty()) {
    fmt::print("  time warm median ({} passes): ours {:.0f} ms, curl {:.0f} ms, ratio {:.2f}\n", ours.size(), median(ours),
               median(curl), median(ours) / median(curl));
  }
}

int run_parent(int argc, char** argv) {
  const int passes = std::max(1, option(argc, argv, "--passes=", 3));
  const auto busy = static_cast<std::size_t>(std::max(0, option(argc, argv, "--busy=", 0)));
  // Set up before the sign-in and kept until the end, so the sign-in and every child process run
  // while it is in place.
  quillmar::testing::ScopedHome home;
  quillmar::testing::TempDir dir;
  quillmar::testing::FakeAccountService fake;
  quillmar::testing::FakeForumRoutes forum(fake);
  fake.add_account(kEmail, kPassword);
  quillmar::auth_commands::AccountSettings settings;
  settings.server_url = fake.base_url();
  settings.ca_file = fake.ca_file();
  quillmar::auth_commands::LoginRequest login{kEmail, quillmar::auth_commands::SecretText(kPassword), true, false};
  if (auto signed_in = quillmar::auth_commands::auth_login(settings, login); !signed_in) {
    fmt::print(stderr, "sign-in failed: {}\n", signed_in.error());
    return 1;
  }
  const std::string token = quillmar::auth_commands::current_software_access_token().value_or("");
  // Files and upload bodies are finished before the busy threads start and before any timing, so
  // preparing them costs neither side.
  const Inputs in = write_inputs(dir.path());
  quillmar::bench::BusyThreads load(busy);
  std::vector<Pass> results;
  std::int64_t next_id = 100;
  // One pass more than asked for, because the first is reported separately: --passes=3 runs four
  // and takes the median of three.
  for (int i = 0; i < passes + 1; ++i) results.push_back(one_pass(fake, forum, in, token, dir.path(), next_id));
  report(results, in.attachment_bytes, busy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any other option, since the client's arguments go by position and it must not
  // set up a service of its own.
  if (argc > 1 && std::string_view(argv[1]) == "--child") return run_child(argc, argv);
  return run_parent(argc, argv);
}
