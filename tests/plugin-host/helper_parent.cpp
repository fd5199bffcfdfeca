// A stand-in for the window as the parent of a stream helper, for the tests of what outlives
// it: starts the built helper on one plug-in through the program's own road, prints the
// helper's process id and a line feed, waits for a line on its standard input, then returns
// from main with the helper still held (as the window does when its rack worker is still
// waiting for a hung plug-in). A test may kill it instead while it waits.
//
//   quillmar_helper_parent <plugin-host> <bundle>
#include <cstdio>
#include <memory>

#include "core/dsp_rack/vst_realtime.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmar_helper_parent <plugin-host> <bundle>\n");
    return 2;
  }
  using quillmar::dsp_rack_commands::VstStreamProcess;
  auto helper = VstStreamProcess::spawn(argv[1], {.plugin_path = argv[2], .display_name = "parent test"}, 48000, 2);
  if (!helper) {
    std::fprintf(stderr, "%s\n", helper.error().c_str());
    return 1;
  }
  std::printf("%d\n", static_cast<int>((*helper)->pid()));
  std::fflush(stdout);
  // Never dropped: its drop would kill the helper, which is what the exit must do by itself.
  static_cast<void>(helper->release());
  (void)std::getchar();
  return 0;
}
