/*
 * Runs sox and ffmpeg as child processes and turns their exit codes and output into simple results
 * for tests.
 */
#include "tests/support/audio_tools.h"

namespace quillmar::testing {

std::optional<process_utils::CommandOutput> run_tool(const std::string& program, const std::vector<std::string>& args) {
  process_utils::Command command(program);
  command.args(args);
  auto output = process_utils::run_command(command);
  if (!output) return std::nullopt;
  return *output;
}

std::optional<std::string> decoded_audio_md5(const std::filesystem::path& path) {
  // Hashing the decoded samples of the audio streams leaves container layout and tags out of the
  // comparison.
  auto out = run_tool("ffmpeg", {"-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"});
  if (!out || out->exit_code != 0) return std::nullopt;
  return out->stdout_text;
}

std::string write_sox_tone(const std::filesystem::path& path) {
  // This calls run_command directly because run_tool would drop the error text that is returned
  // here.
  auto made = process_utils::run_command(process_utils::Command("sox").args(
      {"-n", "-r", "8000", "-c", "1", "-b", "16", path.string(), "synth", "0.25", "sine", "440"}));
  if (!made) return made.error();
  return made->exit_code == 0 ? std::string() : made->stderr_text;
}

}  // namespace quillmar::testing
