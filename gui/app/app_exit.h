#pragma once
// The exit work of the main window, run once as it closes with the application state's
// mutex held: running jobs are told to give up, the library session is saved when the
// settings say so, and every UI key still waiting for its debounce is written now.
namespace quillmar::app {

struct QuillmarApp;

void run_exit(QuillmarApp& app);

}  // namespace quillmar::app
