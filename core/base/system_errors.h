#pragma once
// The cause of a failed system call, said so that a user can act on it. The common errno
// classes (a full disk, a read-only drive, a refused permission, a missing file, a name too
// long, a failing drive) each have a sentence of their own: a source text of the tables,
// which the window says in the interface language wherever it stands in a message. Other
// errno values keep the system's own description.
//
// A failure carries its class up as that sentence, so a layer that words the failure for a
// user (an import's report, a library that cannot be opened) finds the real cause in the
// text and names it instead of guessing from its own step.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmar::system_errors {

enum class Cause {
  other,          // no sentence of ours: the system's description is said
  no_space,       // ENOSPC, EDQUOT
  read_only,      // EROFS
  permission,     // EACCES, EPERM
  not_found,      // ENOENT
  name_too_long,  // ENAMETOOLONG
  io_error,       // EIO
};

Cause cause_of(int error);
// Errors of the generic and system categories by their errno value; other categories: other.
Cause cause_of(const std::error_code& error);

// The class's sentence ("磁盘已满。"); empty for other.
std::string_view sentence(Cause cause);

// The class's sentence for `error`, else the system's description ("Bad file descriptor").
std::string errno_text(int error);
// The same for an error code; an error of another category gives its own message.
std::string error_text(const std::error_code& error);

// The first class whose sentence `text` holds (a failure carried up through other
// sentences); other when it holds none.
Cause cause_named_in(std::string_view text);

// Why a file at `path` cannot be written when the writer was told only that it is read-only
// (SQLite's "attempt to write a readonly database"): read_only when its file system is
// mounted read-only, permission when the user may not write it, else other.
Cause write_refusal_of(const std::filesystem::path& path);

// A write refused by the file at `path` (a library's companion, say) for `cause`, naming
// the file: "无法写入「<path>」：<the cause's sentence>", which holds the sentence whole, so
// cause_named_in finds it. Other: the system's description of EACCES stands in.
std::string refused_file_text(Cause cause, const std::filesystem::path& path);
// Its pattern: the file, then the cause's sentence.
inline constexpr std::string_view REFUSED_FILE_TEXT = "无法写入「{}」：{}";

// What `text` says of the system's cause, for a layer that words the failure anew: the
// refusal of one named file it holds (refused_file_text's sentence, whole), else the
// sentence of cause_named_in; empty when it names none.
std::string cause_words_in(std::string_view text);

}  // namespace quillmar::system_errors
