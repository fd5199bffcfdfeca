#pragma once
// Opening another library: the messages of a switch made on a worker (an optional
// upgrade with its own progress channel, then the quick session snapshot and the full UI
// snapshot), and the start and finish events both ways of switching write.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/db/upgrade.h"
#include "gui/backend/backend_database_snapshot.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::backend {

// The plan, the upgrade or the switch failed; the database layer's text.
struct DbSwitchError {
  std::string message;
};
// The target is being upgraded; its records arrive on `progress`, which disconnects when
// the upgrade ends (before any snapshot is sent).
struct DbSwitchUpgradeStarted {
  db::DatabaseUpgradePlanDto plan;
  Rx<db::DatabaseUpgradeProgressDto> progress;
};
// The switch is done: what the first frame on the new library needs.
struct DbSwitchSessionSnapshot {
  DatabaseUiSnapshot snapshot;
};
// Everything else, sent after the session snapshot.
struct DbSwitchUiSnapshot {
  DatabaseUiSnapshot snapshot;
};

// At most three per request: an error; or upgrade-started then an error; or an optional
// upgrade-started, a session snapshot and a UI snapshot, in this order.
using DbSwitchMsg = std::variant<DbSwitchError, DbSwitchUpgradeStarted, DbSwitchSessionSnapshot, DbSwitchUiSnapshot>;

// A switch's operation id and start instant, taken when its start event is written.
struct DbSwitchStart {
  std::uint64_t operation_id = 0;
  std::chrono::steady_clock::time_point started{};
};

// Takes the next database operation id and writes "database.switch.start" with the hashes
// of the open library's path ("unknown" without one) and of the target name.
DbSwitchStart record_database_switch_start(const db::AppDb& db, std::string_view target_name);

// The worker of a switch: plan, upgrade when needed, switch, snapshots. Stops at the
// first failure, and when the receiver is gone before an upgrade or after the session
// snapshot. Asks `repaint` for a frame after each message it sends.
void run_database_switch(const Tx<DbSwitchMsg>& tx, db::AppDb& db, const std::string& target_name,
                         DbSwitchStart start, const Repaint& repaint);

}  // namespace quillmar::backend
