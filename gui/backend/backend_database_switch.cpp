/*
 * Switches the open library in two ways: a blocking call that returns the result, and a detached
 * worker that reports through a channel. Both record the start first and carry its operation id
 * and instant to the finish event, which ties the two events together and gives the duration.
 */
#include "gui/backend/backend_database_switch.h"

#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/backend/library_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/database_operations.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace msg = messages;
using Field = std::pair<std::string, std::string>;

namespace {

std::string duration_ms_since(std::chrono::steady_clock::time_point started) {
  return std::to_string(clock::elapsed_ms(started));
}

void record_switch_finish(std::uint64_t operation_id, std::vector<Field> fields) {
  record_database_named_event(msg::DATABASE_SWITCH_FINISH_EVENT, operation_id, msg::DATABASE_SWITCH_ACTION, fields);
}

// Sends `message` and asks for the frame that shows it; false when the receiver is gone.
bool send_switch_message(const Tx<DbSwitchMsg>& tx, DbSwitchMsg message, const Repaint& repaint) {
  // The repaint comes after the send, so the frame it asks for finds the message already in the
  // channel. The result lets the worker stop early.
  const bool sent = tx.send(std::move(message));
  if (sent) request_repaint(repaint, RepaintAfter::Now);
  return sent;
}

}  // namespace

DbSwitchStart record_database_switch_start(const db::AppDb& db, std::string_view target_name) {
  // The clock starts before the hashing and the event write, so the reported duration includes
  // them.
  DbSwitchStart start{next_database_operation_id(), std::chrono::steady_clock::now()};
  // An in-memory library (the placeholder a pull swaps in) has no file to name.
  const auto path = db.current_path();
  // Must run before the switch, while the current path still names the library being left.
  const std::string source_hash = path.empty() || db::is_in_memory_path(path)
                                      ? std::string(msg::UNKNOWN_DATABASE_HASH)
                                      : diagnostic_log_commands::hash_sensitive_value(db::database_path_text(path));
  // The source is hashed from its path and the target from the name as given, so the two values
  // can differ for the same library.
  record_database_named_event(msg::DATABASE_SWITCH_START_EVENT, start.operation_id, msg::DATABASE_SWITCH_ACTION,
                              {{"source_database_hash", source_hash},
                               {"target_database_hash", diagnostic_log_commands::hash_sensitive_value(target_name)}});
  return start;
}

void run_database_switch(const Tx<DbSwitchMsg>& tx, db::AppDb& db, const std::string& target_name,
                         DbSwitchStart start, const Repaint& repaint) {
  auto plan = db.database_upgrade_plan(target_name);
  if (!plan) {
    send_switch_message(tx, DbSwitchError{plan.error()}, repaint);
    return;
  }
  if (plan->needs_upgrade) {
    // Unbounded, so sending a progress record does not wait for the window to read earlier ones.
    auto [progress_tx, progress_rx] = unbounded<db::DatabaseUpgradeProgressDto>();
    // The receiver travels with the message, so the window holds it before the first
    // record is sent. A window that has gone leaves the target untouched.
    if (!send_switch_message(tx, DbSwitchUpgradeStarted{*plan, std::move(progress_rx)}, repaint)) return;
    auto upgraded = db.upgrade_database_with_progress(target_name, progress_tx);
    // Dropping the sender disconnects the progress channel: the upgrade phase is over.
    { auto closing = std::move(progress_tx); }
    // Returning here keeps a failed upgrade from reaching the switch below.
    if (!upgraded) {
      send_switch_message(tx, DbSwitchError{upgraded.error()}, repaint);
      return;
    }
  }
  auto switched = db.switch_database(target_name);
  if (!switched) {
    record_switch_finish(start.operation_id, {{"status", std::string(msg::STATUS_FAILED)},
                                              {"duration_ms", duration_ms_since(start.started)},
                                              {"error_kind", std::string(msg::ERROR_KIND_DATABASE)}});
    send_switch_message(tx, DbSwitchError{switched.error()}, repaint);
    return;
  }
  // Read before the finish event, so the duration covers it: a 40 ms switch and a 5 ms read are
  // logged as about 45. The full snapshot further down is not counted.
  auto session = load_database_session_snapshot(db);
  record_switch_finish(start.operation_id, {{"status", std::string(msg::STATUS_SUCCESS)},
                                            {"duration_ms", duration_ms_since(start.started)}});
  // The switch has happened; a window that has gone does not need the full snapshot.
  if (!send_switch_message(tx, DbSwitchSessionSnapshot{std::move(session)}, repaint)) return;
  // Loaded only after the session snapshot is sent, so the window can draw while the lists are
  // read. It reads the session keys again, so its texts may be newer than those sent first.
  send_switch_message(tx, DbSwitchUiSnapshot{load_database_ui_snapshot(db)}, repaint);
}

Result<void> LibraryService::database_switch(std::string_view name) {
  const auto start = record_database_switch_start(*core_.db, name);
  auto switched = core_.db->switch_database(name);
  // Only after a successful switch, since a failed one gives no new path to refresh from. Its time
  // counts towards the duration taken below.
  if (switched) refresh_database_path_runtime_logged(core_.app, *core_.db, *core_.path_resolver);
  std::vector<Field> fields{{"duration_ms", duration_ms_since(start.started)},
                            {"status", std::string(switched ? msg::STATUS_SUCCESS : msg::STATUS_FAILED)}};
  if (!switched) fields.emplace_back("error_kind", std::string(msg::ERROR_KIND_DATABASE));
  record_switch_finish(start.operation_id, std::move(fields));
  // The error is moved out last, once the event fields no longer need the result.
  if (!switched) return err(std::move(switched.error()));
  return {};
}

Rx<DbSwitchMsg> LibraryService::spawn_database_switch(std::string name) {
  auto [tx, rx] = unbounded<DbSwitchMsg>();
  // Recorded on the calling thread, so the start event precedes any work of the worker, and the
  // duration includes the wait for it to begin.
  auto start = record_database_switch_start(*core_.db, name);
  // Everything is captured by value and `this` is not, because the detached worker may outlast
  // this call.
  spawn_detached([tx = std::move(tx), db = core_.db, name = std::move(name), start, repaint = core_.repaint] {
    run_database_switch(tx, *db, name, start, repaint);
  });
  // The explicit move is needed: rx is a structured binding, which a return statement would
  // otherwise copy.
  return std::move(rx);
}

}  // namespace quillmar::backend
