// quillmar-plugin-host: one VST3 plug-in task per process, so a plug-in that crashes or
// hangs takes only this process down. Answers are one JSON object on standard output
// (the stream's failure goes to standard error); exit 0 success, 1 failure, 2 usage. The
// answers travel on a private duplicate of standard output, so nothing a plug-in prints
// reaches them.
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/runtime/process_utils.h"
#include "plugin-host/command_line.h"
#include "plugin-host/host_json.h"
#include "plugin-host/plugin_host.h"
#include "plugin-host/raw_io.h"

namespace {

using namespace quillmar;

void put(int fd, std::string_view text) { raw_io::write_full(fd, text.data(), text.size()); }

int usage() {
  put(raw_io::answer_fd(), host_json::kUsage);
  return process_utils::USAGE_ERROR_EXIT_CODE;
}

std::string arg(int argc, char** argv, int index) { return index < argc ? std::string(argv[index]) : std::string(); }

std::string class_id_arg(int argc, char** argv, int index) {
  std::string id = arg(argc, argv, index);
  return id == "-" ? std::string() : id;
}

}  // namespace

int main(int argc, char** argv) {
  // The main program starts the file it checked through its descriptor, which would leave
  // the process named after the descriptor's number in process lists.
  ::prctl(PR_SET_NAME, "quillmar-plugin", 0, 0, 0);
  if (raw_io::take_answer_channel() < 0) {
    put(STDERR_FILENO, "{\"ok\":false,\"error\":\"failed to open the helper's answer channel\"}\n");
    return 1;
  }
  const int answers = raw_io::answer_fd();
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string path = argv[2];
  const std::string third = arg(argc, argv, 3);

  if (command == "scan") {
    const Vst3ScanResult result = scan_vst3(path);
    put(answers, host_json::scan_json(result));
    return result.ok ? 0 : 1;
  }
  if (command == "probe" || command == "render-test") {
    const Vst3ProbeResult result = probe_vst3(path, third, command == "render-test");
    put(answers, host_json::write_probe_json(result));
    return result.ok ? 0 : 1;
  }
  if (command == "edit") {
    const Vst3EditorResult result =
        open_vst3_editor(path, class_id_arg(argc, argv, 3), arg(argc, argv, 4), arg(argc, argv, 5), arg(argc, argv, 6));
    put(answers, host_json::editor_json(result));
    return result.ok ? 0 : 1;
  }
  if (command == "process-file") {
    if (argc < 9) return usage();
    const Vst3ProcessFileResult result = process_vst3_raw_file(
        path, class_id_arg(argc, argv, 3), command_line::lenient_double(argv[4]), command_line::lenient_int32(argv[5]),
        command_line::lenient_int32(argv[6]), argv[7], argv[8], arg(argc, argv, 9), arg(argc, argv, 10));
    put(answers, host_json::write_process_file_json(result));
    return result.ok ? 0 : 1;
  }
  if (command == "stream") {
    if (argc < 7) {
      put(STDERR_FILENO, host_json::kStreamUsage);
      return process_utils::USAGE_ERROR_EXIT_CODE;
    }
    std::string error;
    const bool ok = stream_vst3_raw_frames(path, class_id_arg(argc, argv, 3), command_line::lenient_double(argv[4]),
                                           command_line::lenient_int32(argv[5]), command_line::lenient_int32(argv[6]),
                                           STDIN_FILENO, answers, error, arg(argc, argv, 7), arg(argc, argv, 8));
    if (!ok) {
      put(STDERR_FILENO, "{\"ok\":false,\"error\":" + host_json::q(error) + "}\n");
      return 1;
    }
    return 0;
  }
  return usage();
}
