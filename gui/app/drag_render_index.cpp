/*
 * Stores the finished drag renders as a JSON list and reads them back in a later run. Reading is
 * forgiving: an unusable file gives an empty list, and a malformed entry is dropped without losing
 * the others. The list is then reduced to one entry per target and a limited number of renders no
 * drag took. The writer and the reader share their key names only by convention, so a key changed
 * in entry_json or stamp_json must change in entry_from or stamp_from too.
 */
#include "gui/app/drag_render_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/path_utils.h"

namespace quillmar::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIndexName = "drag-renders.json";
// A list with any other version reads as empty, so raising this discards existing lists instead of
// misreading them.
constexpr int kIndexVersion = 1;
// The index lists a handful of renders and every one a drag took, each entry well under a
// kilobyte: thousands of drops fit; a file far above that is not ours to read.
constexpr std::size_t kIndexMostBytes = std::size_t{8} << 20;

nlohmann::json stamp_json(const DragRenderFileStamp& stamp) {
  return {{"size", stamp.size}, {"modifiedNs", stamp.modified_ns}};
}

// The size must be a non-negative whole number. The time may be negative, because the epoch of the
// file clock is up to the platform and can lie after the file's time.
std::optional<DragRenderFileStamp> stamp_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto size = value.find("size");
  const auto modified = value.find("modifiedNs");
  if (size == value.end() || !size->is_number_unsigned()) return std::nullopt;
  if (modified == value.end() || !modified->is_number_integer()) return std::nullopt;
  return DragRenderFileStamp{size->get<std::uint64_t>(), modified->get<std::int64_t>()};
}

// The type is checked first because get would throw on a value that is not a string.
std::optional<std::string> text_at(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Gives none as soon as a required part is missing or a present one has the wrong type, so no
// half-filled entry gets out.
std::optional<FinishedDragRender> entry_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  FinishedDragRender entry;
  auto source = text_at(value, "source");
  auto folder = text_at(value, "folder");
  auto path = text_at(value, "file");
  auto source_file = text_at(value, "sourceFile");
  // Source and folder may be empty texts, but the two file paths may not.
  if (!source || !folder || !path || !source_file || path->empty() || source_file->empty()) return std::nullopt;
  entry.target.path = std::move(*source);
  entry.target.output_dir = std::move(*folder);
  entry.path = std::move(*path);
  entry.source_file = std::move(*source_file);
  // An absent or null region means there is none; anything else must be a pair such as [1.5, 4.0].
  // A malformed one, such as [1.5], refuses the entry, since dropping just the region would make
  // the render stand for a different target.
  if (const auto region = value.find("region"); region != value.end() && !region->is_null()) {
    if (!region->is_array() || region->size() != 2 || !(*region)[0].is_number() || !(*region)[1].is_number()) {
      return std::nullopt;
    }
    entry.target.region = std::make_pair((*region)[0].get<double>(), (*region)[1].get<double>());
  }
  if (const auto fx = value.find("effects"); fx != value.end() && !fx->is_null()) {
    if (!fx->is_string()) return std::nullopt;
    entry.target.fast_fx_json = fx->get<std::string>();
  }
  const auto source_stamp = value.find("sourceStamp");
  const auto file_stamp = value.find("fileStamp");
  // Both stamps are required here, as they are in write_drag_render_index, which leaves out
  // entries lacking either.
  if (source_stamp == value.end() || file_stamp == value.end()) return std::nullopt;
  entry.source = stamp_from(*source_stamp);
  entry.file = stamp_from(*file_stamp);
  if (!entry.source || !entry.file) return std::nullopt;
  // The writer omits this key for renders no drag took, so its absence is normal and keeps the
  // field's default.
  if (const auto taken = value.find("taken"); taken != value.end()) {
    if (!taken->is_boolean()) return std::nullopt;
    entry.taken = taken->get<bool>();
  }
  // Not stored in the file: being read from the list is what sets it.
  entry.earlier_run = true;
  return entry;
}

// The caller must make sure both stamps are present, as they are dereferenced unchecked. A missing
// region or effects text is written as null, which entry_from reads back as none.
nlohmann::ordered_json entry_json(const FinishedDragRender& entry) {
  nlohmann::ordered_json out;
  out["source"] = entry.target.path;
  out["region"] = entry.target.region ? nlohmann::json::array({entry.target.region->first, entry.target.region->second})
                                      : nlohmann::json();
  out["effects"] = entry.target.fast_fx_json ? nlohmann::json(*entry.target.fast_fx_json) : nlohmann::json();
  out["folder"] = entry.target.output_dir;
  out["file"] = entry.path;
  out["sourceFile"] = entry.source_file;
  out["sourceStamp"] = stamp_json(*entry.source);
  out["fileStamp"] = stamp_json(*entry.file);
  // A drag took it: listed for as long as it stays, however many renders follow.
  if (entry.taken) out["taken"] = true;
  return out;
}

}  // namespace

std::optional<fs::path> default_drag_render_index_file() {
  auto root = path_utils::quillmar_support_root_path_from_env();
  if (!root) return std::nullopt;
  return *root / kIndexName;
}

// Gives none for a path that is missing, unreadable or not a regular file, without throwing. A
// link is followed, so the stamp describes the file it points to.
std::optional<DragRenderFileStamp> drag_render_file_stamp(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // Counted from the file clock's own epoch, so the number serves for comparison with other such
  // stamps and not as a calendar time.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return DragRenderFileStamp{static_cast<std::uint64_t>(size), static_cast<std::int64_t>(ns)};
}

std::vector<FinishedDragRender> read_drag_render_index(const fs::path& file) {
  std::string bytes;
  if (const int error = read_own_file(file.c_str(), kIndexMostBytes, bytes); error != 0) {
    // A link, a pipe or an oversized file is replaced by the next write of the list.
    if (error != ENOENT) {
      log::write_stderr("[Quillmar][drag] drag render list not read (" +
                        std::string(error == ELOOP    ? "a link"
                                    : error == EINVAL ? "not a regular file"
                                    : error == EFBIG  ? "larger than the list ever is"
                                                      : std::strerror(error)) +
                        "); it is written anew with the next render");
    }
    return {};
  }
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // turns into an empty list.
  nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  const auto version = parsed.find("version");
  if (version == parsed.end() || !version->is_number_integer() || version->get<int>() != kIndexVersion) return {};
  const auto list = parsed.find("renders");
  if (list == parsed.end() || !list->is_array()) return {};
  std::vector<FinishedDragRender> out;
  for (const auto& value : *list) {
    auto entry = entry_from(value);
    if (!entry) continue;
    // One entry per target: a later one stands for it.
    std::erase_if(out, [&](const FinishedDragRender& kept) { return kept.target == entry->target; });
    out.push_back(std::move(*entry));
  }
  // Every render a drag took, and the newest DRAG_RENDERS_KEPT of the others.
  auto untaken = static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const auto& e) { return !e.taken; }));
  // Removes from the front, where the oldest entries are, until the count fits. If the limit were
  // 3 with five untaken renders, the first two would go as the count falls from 5 to 3. The
  // counter is captured by reference so that copies of the predicate share it.
  std::erase_if(out, [&](const FinishedDragRender& entry) {
    if (entry.taken || untaken <= DRAG_RENDERS_KEPT) return false;
    --untaken;
    return true;
  });
  return out;
}

Result<void> write_drag_render_index(const fs::path& file, std::span<const FinishedDragRender> renders) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FinishedDragRender& entry : renders) {
    // A render without both stamps is left out silently, which also meets the precondition of
    // entry_json.
    if (entry.source && entry.file) list.push_back(entry_json(entry));
  }
  nlohmann::ordered_json out;
  out["version"] = kIndexVersion;
  out["renders"] = std::move(list);
  std::string bytes;
  try {
    // Paths need not be valid UTF-8, and the default handler would throw on such bytes. Here they
    // become replacement characters, so the rest of the list is still written, though that path no
    // longer reads back as it was.
    bytes = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  return local_ipc::write_private_atomic(file, bytes);
}

}  // namespace quillmar::app
