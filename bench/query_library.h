#pragma once
// Shared by the benchmarks that time the window's roads on a large library: text and list
// options and a library built by the query engine bench beside them.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quillmar::bench {

[[noreturn]] inline void fail(std::string_view program, std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()), why.data());
  std::exit(1);
}

// The value of `--name=value`, when given.
inline std::optional<std::string> text_option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::string(arg.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// The comma-separated words of `--name=a,b,c`, else those of `fallback`.
inline std::vector<std::string> list_option(int argc, char** argv, std::string_view name, std::string_view fallback) {
  const std::string text = text_option(argc, argv, name).value_or(std::string(fallback));
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, ',');) {
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

// Runs the query engine bench beside this program to build and keep a library of `rows`
// assets under `tmpdir`; the path of the kept library.
inline std::filesystem::path build_library_with_query_bench(std::string_view program, const char* argv0,
                                                            std::size_t rows, const std::filesystem::path& tmpdir) {
  namespace fs = std::filesystem;
  const fs::path sibling = fs::path(argv0).parent_path() / "query_engine_bench";
  if (!fs::exists(sibling)) fail(program, sibling.native(), "not built (cmake --build build --target query_engine_bench)");
  std::vector<std::string> args{sibling.native(), fmt::format("--rows={}", rows), "--keep", "--memory-only",
                                "--reps=1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  setenv("TMPDIR", tmpdir.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, sibling.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("TMPDIR");
  if (spawned != 0) fail(program, "query_engine_bench", "cannot start");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(program, "query_engine_bench", "library build failed");
  }
  const fs::path library = tmpdir / "quillmar-query-engine-bench" / fmt::format("library-{}.db", rows);
  if (!fs::exists(library)) fail(program, library.native(), "not found after the build");
  return library;
}

}  // namespace quillmar::bench
