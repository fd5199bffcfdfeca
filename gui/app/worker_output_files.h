#pragma once
// Deleting a file a background worker wrote (a conversion, a merge, a render) once nobody
// needs it. Such a path comes back from a worker, so it is checked before anything is
// removed: only a regular file inside the program's own temporary folder or one of its
// render folders, and never a path the open library holds as a source. Anything else is
// left where it is and the refusal is written to standard error.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quillmar::app {

struct QuillmarApp;

enum class WorkerOutputDeletion : std::uint8_t { deleted, outside_own_folders, library_source, not_a_file };

// `own_folders`: the folders a worker writes to; `is_library_source`: whether the library
// holds the path as a source (true when that cannot be told).
WorkerOutputDeletion delete_worker_output(const std::string& path, std::span<const std::filesystem::path> own_folders,
                                          const std::function<bool(const std::string&)>& is_library_source);
// The program's temporary folder and render folders (the setting's and the default), and
// the open library's sources.
WorkerOutputDeletion delete_worker_output(const QuillmarApp& app, const std::string& path);
// A drag-out pre-render nothing will hand out any more: the same checks, with the drag
// folders (the setting's and the default) as the folders it may lie in.
WorkerOutputDeletion delete_superseded_drag_render(const QuillmarApp& app, const std::string& path);

// Every folder the program writes files into that another program may take or that it
// stages them in: the drag and render folders (the settings' and the defaults), the
// transfer folders of the targets' export settings, and the program's temporary folders.
// A start sweeps what killed writes left hidden in them.
std::vector<std::filesystem::path> output_folders(const QuillmarApp& app);

}  // namespace quillmar::app
