#pragma once
// File-system event streams: a watcher told to watch folders recursively reports what
// changed below them to one callback, on a delivery thread of its own. The Linux stream
// is inotify (one kernel watch per folder); tests use the fake, which delivers what the
// test tells it to on the test's thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

enum class FsEventKind {
  Access,   // read or opened; nothing changed
  Create,   // the path appeared (created, or a folder moved in with its contents)
  Rename,   // a rename touched the path: the old and/or the new name
  Modify,   // contents or attributes changed
  Remove,   // the path was deleted
  Other,    // something the stream cannot name
  Unmount,  // a watched folder went away with its file system (unmounted or removed)
};

struct FsEvent {
  FsEventKind kind = FsEventKind::Other;
  // Physical paths as the stream saw them: one, or for a rename within the watched folders
  // the old and the new name; none for a rescan of everything.
  std::vector<std::filesystem::path> paths;
  // The stream lost track (its queue overflowed, or a folder could not be watched): what
  // lies at or below the paths, or everywhere without paths, must be looked at again.
  bool rescan = false;
};

// Receives either an event or the text of a failure of the stream itself.
using FsEventCallback = std::function<void(const std::expected<FsEvent, std::string>&)>;

class FsEventStream {
 public:
  virtual ~FsEventStream() = default;
  // Watches `root` and every folder below it (symbolic links are not followed). On
  // failure nothing of `root` stays watched and the text says why.
  virtual Result<void> watch_recursive(const std::filesystem::path& root) = 0;
  // The kernel watches (or their stand-ins) held now.
  virtual std::size_t watch_count() const = 0;
};

using FsEventStreamFactory = std::function<Result<std::unique_ptr<FsEventStream>>(FsEventCallback)>;

// How the text of a failed watch_recursive begins when the system's limit of watches was
// reached (the folder can then only be rescanned).
inline constexpr std::string_view WATCH_LIMIT_ERROR_PREFIX = "folder watch limit reached";

// The inotify stream. The delivery thread starts at once and ends when the stream is
// released (which waits for a callback in progress). New folders are watched as they
// appear and their contents reported as created, so files made before the watch existed
// are not missed. "failed to start inotify: ..." when the kernel refuses an instance.
Result<std::unique_ptr<FsEventStream>> make_inotify_event_stream(FsEventCallback callback);

// The system's limit of inotify watches per user; nothing when it cannot be read.
std::optional<std::size_t> inotify_max_user_watches();

// A stand-in for tests: each stream it makes records the folders it was told to watch
// and delivers the events the test hands to the source, to the newest living stream.
class FakeFsEventSource : public std::enable_shared_from_this<FakeFsEventSource> {
 public:
  FsEventStreamFactory factory();

  // Delivers to the newest stream that is still alive; false when there is none.
  bool deliver(const std::expected<FsEvent, std::string>& event);
  // Makes the next streams fail to watch `root` with `error`.
  void fail_watch(const std::filesystem::path& root, std::string error);
  // Makes the next stream creations fail with `error` (empty: succeed again).
  void fail_create(std::string error);

  std::size_t streams_made() const;
  std::size_t live_streams() const;
  // The roots watched by the newest living stream.
  std::vector<std::filesystem::path> watched() const;

 private:
  struct StreamState;
  class Stream;
  std::shared_ptr<StreamState> newest_live_state() const;

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<StreamState>> states_;
  std::vector<std::pair<std::filesystem::path, std::string>> watch_failures_;
  std::string create_failure_;
  std::size_t made_ = 0;
};

}  // namespace quillmar::platform
