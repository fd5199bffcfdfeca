#pragma once
// Write-ahead-log checkpoints around a library switch. A library opened with a large
// log left over from earlier use has that log folded into the file: before the switch
// when QUILLMAR_SYNC_WAL_CHECKPOINT is "1", otherwise by one background thread right
// after it, so that switching stays fast. These open their own connection and take none
// of the library handle's locks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace quillmar::db {

// A log must be larger than this (64 MiB) to be checkpointed around a switch.
inline constexpr uint64_t LARGE_WAL_BYTES = 67'108'864;

// QUILLMAR_SYNC_WAL_CHECKPOINT is exactly "1" (read on every call).
bool sync_wal_checkpoint_requested();

// A TRUNCATE checkpoint of the file on a connection of its own (30 s busy time-out);
// `label` ("pre-switch", "post-switch") names it in the log. Never fails; only logs. It
// writes the log into the file: only for a bundle `check_library_file` found readable, or
// the open library.
void run_wal_checkpoint_truncate_standalone(const std::filesystem::path& path, std::string_view label);

// Starts the post-switch checkpoint thread for `path`, switched to under `generation`,
// unless one is running. The thread skips its work when another switch or a rename has
// happened since. Nothing for ":memory:".
void schedule_post_switch_checkpoint(const std::filesystem::path& path, uint64_t generation);

// POST_SWITCH_CKPT_WORK_LOCK: held by the post-switch thread while it works; a rename
// takes and releases it to wait for a running checkpoint before moving files.
std::mutex& post_switch_checkpoint_work_lock();

namespace detail {
// Waits up to `timeout` until no post-switch checkpoint thread exists.
bool wait_for_post_switch_checkpoint(std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace quillmar::db
