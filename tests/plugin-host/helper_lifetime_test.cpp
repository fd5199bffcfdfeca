// What a stream helper may keep of the program that started it: nothing of its open files
// (a plug-in that writes to every descriptor it was handed reaches none of them; the
// helper's own list of descriptors holds 0, 1, 2 and its pipes), and not its life (the
// helper of a hung plug-in ends when its parent returns from main, and when its parent is
// killed).
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/runtime/process_utils.h"
#include "tests/plugin-host/realtime_support.h"
#include "tests/support/test_env.h"

namespace quillmar::realtime_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Whether the process (not ours: the helper of another) ends within the patience.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // gone already
  pollfd entry{fd, POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(testing::kPatience);
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(patience.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

// The helper of a plug-in hung in its first block, held by the stand-in parent at the
// moment the parent returns from main or is killed.
TEST(HelperLifetimeTest, AHungPlugInsHelperEndsWithItsParent) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the parent killed" : "the parent returning from main");
    testing::TempDir dir;
    const fs::path log = dir.path() / "plugin.log";
    process_utils::Command command{fs::path(QUILLMAR_HELPER_PARENT)};
    command.arg(QUILLMAR_PLUGIN_HOST).arg(plugin_host_test::bundle("qm_hang")).env("QM_TEST_PLUGIN_LOG", log.string());
    auto parent = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe);
    ASSERT_TRUE(parent) << parent.error();
    std::string line;
    char c = 0;
    while (::read(parent->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "the parent named no helper";
    const pid_t helper = static_cast<pid_t>(std::stol(line));
    // The plug-in is inside its first block for good before the parent goes.
    ASSERT_TRUE(testing::wait_until([&] { return read_all(log).find("hang") != std::string::npos; }));
    if (killed) {
      ASSERT_TRUE(parent->kill());
    } else {
      ASSERT_EQ(::write(parent->stdin_fd(), "\n", 1), 1);
    }
    auto status = parent->wait_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signaled, killed);
    const bool helper_ended = ends(helper);
    EXPECT_TRUE(helper_ended) << "the helper " << helper << " outlived its parent";
    if (!helper_ended) ::kill(helper, SIGKILL);
  }
}

// This program holds a file open the way a library does that knows nothing of
// close-on-exec (SDL's disk output, say); a plug-in that writes its text to every
// descriptor from 3 up must not reach it.
TEST(HelperDescriptorsTest, APlugInThatWritesToEveryDescriptorReachesNoFileOfItsParent) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  const fs::path held = dir.path() / "held open.raw";
  const int held_fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(held_fd, 0);
  const fs::path log = dir.path() / "plugin.log";
  testing::ScopedEnv env;
  env.set("QM_TEST_PLUGIN_LOG", log.string());
  {
    auto made = VstRealtimeChain::create(helper(), {plugin("qm_scribble", "QM Scribble")}, kRate, kStereo);
    ASSERT_TRUE(made) << made.error();
    VstRealtimeChain& chain = **made;
    const pid_t pid = chain.helper_pids().at(0);
    // What the helper holds, seen from outside while it runs: its standard streams and pipes.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      const std::string number = entry.path().filename().string();
      const std::string target = fs::read_symlink(entry.path()).string();
      if (number == "0" || number == "1" || number == "2") continue;
      EXPECT_TRUE(target.starts_with("pipe:")) << "descriptor " << number << " of the helper names " << target;
    }
    const auto input = signal(4 * kExchange);
    (void)run_blocks(
        input, kExchange, kStereo, [&](std::span<float> block) { EXPECT_TRUE(chain.process_interleaved(block)); },
        [&] { return chain.settled(); });
  }
  ::close(held_fd);
  // The plug-in ran its blocks and listed what it was handed, from the inside.
  const std::string logged = read_all(log);
  std::istringstream lines(logged);
  std::string listing;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fds ")) listing = line;
  }
  ASSERT_FALSE(listing.empty()) << logged;
  std::istringstream entries(listing.substr(4));
  for (std::string entry; entries >> entry;) {
    const std::string number = entry.substr(0, entry.find('='));
    const std::string target = entry.substr(entry.find('=') + 1);
    if (number == "0" || number == "1" || number == "2") continue;
    EXPECT_TRUE(target.starts_with("pipe:")) << listing;
  }
  EXPECT_THAT(read_all(held), Not(HasSubstr("QM Scribble"))) << "the plug-in wrote into a file this program holds";
  EXPECT_EQ(fs::file_size(held), 0u);
}

}  // namespace
}  // namespace quillmar::realtime_test
