#pragma once
// The process entry of `Quillmar`: logs and crash log first, then the update watchdog
// when the command line asks for it, else the window until it closes.
namespace quillmar::app {

// The process's exit status.
int run_quillmar(int argc, char** argv);

}  // namespace quillmar::app
