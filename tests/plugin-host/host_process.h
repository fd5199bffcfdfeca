#pragma once
// The helper as the tests meet it: a real process started on the built program with the
// test bundles, fed through pipes, its two output streams and exit status collected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/process_utils.h"

namespace quillmar::plugin_host_test {

inline std::string bundle(const std::string& name) {
  return std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/" + name + ".vst3";
}

// Class ids of the test plug-ins (tests/plugin-host/plugins/test_plugins.cpp).
inline constexpr const char* kGainId = "514D0001000000000000000000000001";
inline constexpr const char* kPassId = "514D0005000000000000000000000005";
inline constexpr const char* kMonoOutId = "514D0006000000000000000000000006";
inline constexpr const char* kMonoId = "514D0020000000000000000000000020";
inline constexpr const char* kHardLeftId = "514D0021000000000000000000000021";

struct HostRun {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

inline process_utils::Command host_command(const std::vector<std::string>& args, const Env& env) {
  process_utils::Command command{std::filesystem::path(QUILLMAR_PLUGIN_HOST)};
  command.args(args);
  for (const auto& [name, value] : env) command.env(name, value);
  return command;
}

// Runs the helper to its end with `input` on its standard input.
inline HostRun run_host(const std::vector<std::string>& args, const std::string& input = {}, const Env& env = {}) {
  std::signal(SIGPIPE, SIG_IGN);  // the helper may stop reading; the child gets the default back
  HostRun run;
  auto child = process_utils::spawn(host_command(args, env), process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Pipe);
  if (!child) {
    ADD_FAILURE() << child.error();
    return run;
  }
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(child->stdin_fd(), input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    child->close_stdin();
  });
  pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  writer.join();
  auto status = child->wait();
  run.exit_code = status ? *status : -1;
  return run;
}

// Interleaved float samples as raw little-endian bytes, and back.
inline std::string bytes_of(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}
inline std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The parameter-edit records of the given ids and values.
inline std::vector<std::uint8_t> edit_bytes(const std::vector<std::pair<std::uint32_t, double>>& edits) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [id, value] : edits) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    std::uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
  }
  return bytes;
}

// A folder of its own per test, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-plugin-host-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The lines the test plug-ins logged, with the log's environment entry.
class PluginLog {
 public:
  explicit PluginLog(const ScratchDir& dir) : path_(dir / "plugin.log") {}
  Env env() const { return {{"QM_TEST_PLUGIN_LOG", path_.string()}}; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmar::plugin_host_test
