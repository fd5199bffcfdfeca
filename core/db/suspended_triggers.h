#pragma once
// Triggers taken out for the rest of the caller's transaction and created again from
// their stored text before it commits. A batch that does a trigger's work once for all
// its rows uses it; a rollback of any kind (the transaction's, or SQLite's own) takes the
// drop back with the rows, so no committed state lacks the triggers.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {

class Connection;

class SuspendedTriggers {
 public:
  // Inside a transaction. When every named trigger exists and its stored text passes
  // `accept`, keeps their texts and drops them all; otherwise drops none and stays
  // inactive, leaving the work to the triggers there are.
  template <typename Accept>
  static Result<SuspendedTriggers> suspend(const Connection& conn, std::span<const std::string_view> names,
                                           Accept&& accept) {
    auto found = stored_texts(conn, names);
    if (!found) return err(found.error());
    for (size_t i = 0; i < found->size(); ++i) {
      if (!accept(names[i], (*found)[i])) return SuspendedTriggers{};
    }
    return drop(conn, names, std::move(*found));
  }
  static Result<SuspendedTriggers> suspend(const Connection& conn, std::span<const std::string_view> names) {
    return suspend(conn, names, [](std::string_view, const std::string&) { return true; });
  }

  bool active() const { return !sql_.empty(); }

  // Creates the dropped triggers again (the error is SQLite's text); after it the object
  // is inactive. Call it before the commit; without it the transaction must be rolled back.
  Result<void> restore(const Connection& conn);

 private:
  // The stored texts of all the names, or none when one is missing.
  static Result<std::vector<std::string>> stored_texts(const Connection& conn, std::span<const std::string_view> names);
  static Result<SuspendedTriggers> drop(const Connection& conn, std::span<const std::string_view> names,
                                        std::vector<std::string> sql);

  std::vector<std::string> sql_;  // the dropped triggers' stored definitions
};

}  // namespace quillmar::db
