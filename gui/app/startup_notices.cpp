/*
 * Turns what went wrong with a library into action notices in the interface language: lines of
 * text, buttons that carry an action, and the index of the button that Escape stands for. Each
 * report function builds one kind of notice and pushes it onto the app's queue. For a window
 * without a library, library_unavailable first works out the cause from the file system, and
 * report_library_unavailable then shows that value and keeps it in the app.
 * collect_library_notices gathers what the database layer and the backend have to tell about an
 * opened library. Repeats are held back by looking through the queue for import runs and by a
 * remembered set for waveform caches.
 */
#include "gui/app/startup_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/base/leftover_files.h"
#include "core/db/library_check.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/action_notices.h"
#include "gui/i18n/i18n.h"
#include "gui/models/context_menu.h"
#include "gui/views/dialogs/recovery_dialog.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace na = dialogs::notice_action;
using dialogs::NoticeLine;
using dialogs::NoticeLineKind;

// The folders of an unfinished run listed by name; the rest counted.
constexpr std::size_t kFoldersListed = 5;
// The other libraries a window without one offers.
constexpr std::size_t kLibrariesOffered = 8;

NoticeLine sentence(std::string text) { return {std::move(text), NoticeLineKind::sentence}; }
NoticeLine path_line(const fs::path& path) { return {db::database_path_text(path), NoticeLineKind::path}; }
// For paths that are text already, such as the fields of LibraryUnavailable, which
// library_unavailable filled through database_path_text.
NoticeLine path_line(const std::string& path) { return {path, NoticeLineKind::path}; }
NoticeLine detail(std::string text) { return {std::move(text), NoticeLineKind::detail}; }

std::string library_name(const fs::path& path) { return db::database_stem_name(path); }

// A core text as the user reads it: in the interface language where the tables know the
// sentence it was made from.
std::string core_text(const std::string& text) { return i18n::translate_filled(text); }

// The libraries of `folder` other than `except`, by name; none when it cannot be read.
std::vector<db::DatabaseInfoDto> other_libraries(const fs::path& folder, const fs::path& except) {
  std::vector<db::DatabaseInfoDto> found;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened skips the loop, and an error
  // while stepping ends it with the libraries found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // This compares spelling, not files. Entries come as `folder` joined with a name, so the match
    // relies on `folder` being the parent path of `except`, as library_unavailable passes it.
    if (path == except || !db::is_database_file_path(path)) continue;
    found.push_back(db::database_info_from_path(path));
  }
  // Directory order is unspecified; sorting here also decides which libraries fall within the
  // first kLibrariesOffered of the notice.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

// Whether a file can be made in `folder`: a hidden one is made and removed again (the
// rights alone do not tell, a read-only mount or an immutable folder refuses anyone).
bool folder_takes_files(const fs::path& folder) {
  const fs::path probe = folder / leftover_files::private_file_name("write-check", "check");
  // O_EXCL makes the open fail if the name is taken, so the probe can neither truncate nor later
  // remove a file that was there before.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Only a refusal of rights or a read-only file system counts as no. Any other failure, a full
  // disk (ENOSPC) for example, answers true, so the notice does not blame write permission for it.
  if (fd < 0) return errno != EACCES && errno != EPERM && errno != EROFS;
  ::close(fd);
  std::error_code ec;
  // The error is ignored: making the file has already answered the question.
  fs::remove(probe, ec);
  return true;
}

// The folder has to be looked for first. In a missing one the probe would fail with ENOENT, which
// folder_takes_files does not count as a refusal, and the cause would come out as unknown. A path
// that names a plain file also gives folder_missing.
LibraryUnavailableCause cause_of(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return LibraryUnavailableCause::folder_missing;
  if (!folder_takes_files(folder)) return LibraryUnavailableCause::folder_read_only;
  return LibraryUnavailableCause::unknown;
}

// `count` is the number of folders left out of the list, not the total.
std::string run_folders_text(std::size_t count) {
  return i18n::tf("……以及另外 {} 个", {std::to_string(count)});
}

}  // namespace

// Reads the stored text as UTC and hands it to the formatter the library dialogs use. Text that
// does not have exactly the expected shape is returned unchanged, so the notice still shows
// something.
std::string local_time_of_stored_utc(const std::string& stored) {
  std::tm utc{};
  char tail = 0;
  // The closing %c catches anything after the seconds: a clean value converts six items, one with
  // a trailing "Z" converts seven and is returned as stored.
  if (std::sscanf(stored.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &tail) != 6) {
    return stored;
  }
  // struct tm counts years from 1900 and months from 0: year 2024 becomes 124, month 3 becomes 2.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm takes the fields as UTC, where mktime would take them as local time and shift the
  // result by the zone's offset. It gives -1 on failure, so the test below covers that along with
  // times before 1970.
  const std::time_t seconds = timegm(&utc);
  if (seconds < 0) return stored;
  // Seconds to the milliseconds the formatter takes.
  return views::dialogs::format_database_modified_at(static_cast<std::uint64_t>(seconds) * 1000);
}

// `kept_at` decides the wording: set, the files were moved and their new places are listed; empty,
// the notice says the original was left untouched where it was.
void report_library_open_failure(QuillmarApp& app, const db::LibraryOpenFailure& failure) {
  const std::string name = library_name(failure.library);
  dialogs::ActionNotice notice;
  notice.title = i18n::translate("数据库无法打开");
  notice.lines.push_back(sentence(i18n::tf("数据库“{}”无法打开，现在打开的是一个新的空数据库。", {name})));
  notice.lines.push_back(path_line(failure.library));
  notice.lines.push_back(sentence(i18n::tf("原因：{}", {core_text(failure.reason)})));
  if (failure.kept_at) {
    // Each file that moved, so a journal or log that went with the library is named too.
    notice.lines.push_back(sentence(i18n::translate("这些文件已原样移到这里：")));
    // Without a list of moved files, the one kept path stands for them.
    if (failure.kept_files.empty()) notice.lines.push_back(path_line(*failure.kept_at));
    for (const fs::path& file : failure.kept_files) notice.lines.push_back(path_line(file));
  } else {
    notice.lines.push_back(sentence(i18n::translate("原文件没有被改动，仍在原处。")));
  }
  notice.lines.push_back(
      sentence(i18n::translate("可以在数据库列表中换用其他数据库。在您作出选择之前，不会向这个空数据库导入任何声音。")));
  notice.buttons.push_back({i18n::translate("打开数据库列表"), na::OpenLibraryList{}, true});
  notice.buttons.push_back({i18n::translate("继续使用空数据库"), na::Close{}, false});
  // Points at the file where it is now: the moved one if there is one, otherwise the original
  // place.
  const fs::path original = failure.kept_at.value_or(failure.library);
  notice.buttons.push_back({i18n::translate("显示原文件"), na::RevealPath{db::database_path_text(original), true}, false});
  // An index into `buttons`, here the one that goes on with the empty library. Adding or
  // reordering buttons above means changing it too.
  notice.escape_button = 1;
  // Backs the promise made in the lines above that nothing is imported into the empty library
  // before the user chooses. No other notice built here sets it.
  notice.import_refusal = i18n::translate("请先在“数据库无法打开”的提示中选择要使用的数据库，再导入。");
  diagnostic_log_commands::write_stderr("[Quillmar][gui] library could not be opened: {} ({})",
                                        db::database_path_text(failure.library), failure.reason);
  push_action_notice(app, std::move(notice));
}

// Works out what can be told and offered when no library is open. `attempted` is the library that
// was tried; without one the default start-up path is described instead.
LibraryUnavailable library_unavailable(const std::optional<fs::path>& attempted, std::string error) {
  LibraryUnavailable out;
  out.reason = std::move(error);
  std::optional<fs::path> library = attempted;
  if (!library) {
    if (auto path = db::default_startup_database_path()) library = std::move(*path);
  }
  // Filled from `attempted` alone, so a default path looked up above is shown to the user but not
  // passed on to the retry button.
  if (attempted) out.retry_path = db::database_path_text(*attempted);
  // With no path at all there is no folder to examine. `library` stays empty, and
  // report_library_unavailable then says that the location could not be found.
  if (!library) return out;
  out.library = db::database_path_text(*library);
  const fs::path folder = library->parent_path();
  out.folder = db::database_path_text(folder);
  out.cause = cause_of(folder);
  // Read through a private view, so asking writes nothing beside the file.
  if (out.cause == LibraryUnavailableCause::unknown &&
      db::check_library_file(*library).state == db::LibraryFileState::newer_schema) {
    out.cause = LibraryUnavailableCause::newer_schema;
  }
  out.others = other_libraries(folder, *library);
  return out;
}

void report_library_unavailable(QuillmarApp& app, LibraryUnavailable unavailable) {
  dialogs::ActionNotice notice;
  notice.title = i18n::translate("没有打开的数据库");
  if (unavailable.library.empty()) {
    notice.lines.push_back(sentence(i18n::translate("找不到数据库的位置，所以现在没有打开任何数据库：不能导入，也不能浏览声音。")));
  } else {
    notice.lines.push_back(sentence(i18n::tf("数据库“{}”无法打开，所以现在没有打开任何数据库：不能导入，也不能浏览声音。",
                                             {library_name(unavailable.library)})));
    notice.lines.push_back(path_line(unavailable.library));
  }
  // A known cause gets its own explanation with core's text below it as detail; for an unknown one
  // core's text is itself the explanation.
  switch (unavailable.cause) {
    case LibraryUnavailableCause::folder_missing:
      notice.lines.push_back(sentence(i18n::translate("原因：数据库所在的文件夹不存在，也无法创建。")));
      notice.lines.push_back(detail(core_text(unavailable.reason)));
      break;
    case LibraryUnavailableCause::folder_read_only:
      notice.lines.push_back(sentence(i18n::translate(
          "原因：不能在数据库所在的文件夹中写入文件。这个文件夹是只读的，或当前用户没有写入权限；数据库需要在它旁边写入文件。")));
      notice.lines.push_back(detail(core_text(unavailable.reason)));
      break;
    case LibraryUnavailableCause::newer_schema:
      notice.lines.push_back(sentence(i18n::translate(
          "原因：这个数据库由更新版本的 Quillmar 创建或升级，这个版本不能打开它。文件没有被改动；升级 Quillmar 后可以再打开它。")));
      notice.lines.push_back(detail(core_text(unavailable.reason)));
      break;
    case LibraryUnavailableCause::unknown:
      notice.lines.push_back(sentence(i18n::tf("原因：{}", {core_text(unavailable.reason)})));
      break;
  }
  if (!unavailable.folder.empty()) {
    notice.lines.push_back(sentence(i18n::translate("它所在的文件夹：")));
    notice.lines.push_back(path_line(unavailable.folder));
  }
  if (unavailable.others.empty()) {
    notice.lines.push_back(sentence(i18n::translate("可以在解决问题后重试，或在其他位置新建一个数据库。")));
  } else if (unavailable.cause == LibraryUnavailableCause::folder_read_only) {
    // Every library of the folder needs to write beside itself: trying one would fail alike.
    notice.lines.push_back(sentence(i18n::translate(
        "这个文件夹中还有下面这些数据库，但它们同样要能写入才能打开。可以在文件夹可写后重试，或在其他位置新建一个数据库。")));
  } else {
    notice.lines.push_back(sentence(i18n::translate("可以改用这个文件夹中的另一个数据库，或在其他位置新建一个数据库：")));
  }
  // With eleven other libraries, eight become choices; the full list still goes into the app state
  // below.
  const std::size_t offered = std::min(unavailable.others.size(), kLibrariesOffered);
  for (std::size_t i = 0; i < offered; ++i) {
    const db::DatabaseInfoDto& other = unavailable.others[i];
    notice.choices.push_back({other.name,
                              views::dialogs::format_database_modified_at(other.modified_at_ms) + "  \u00b7  " +
                                  context_menu::format_database_size(other.size_bytes),
                              i18n::translate("打开"), na::OpenLibrary{other.path}});
  }
  notice.buttons.push_back({i18n::translate("重试"), na::OpenLibrary{unavailable.retry_path}, true});
  notice.buttons.push_back({i18n::translate("在其他位置新建数据库…"), na::CreateLibraryElsewhere{}, false});
  if (!unavailable.folder.empty()) {
    notice.buttons.push_back({i18n::translate("打开文件夹"), na::RevealPath{unavailable.folder, false}, false});
  }
  notice.buttons.push_back({i18n::translate("关闭"), na::Close{}, false});
  // Counted from the end because the folder button is optional: closing is index 3 with it and 2
  // without.
  notice.escape_button = notice.buttons.size() - 1;
  // Moved only here, since everything above still reads `unavailable`.
  app.notices.library_unavailable = std::move(unavailable);
  push_action_notice(app, std::move(notice));
}

// Whether a notice about the run already waits (the library was opened again before the
// user answered it).
bool run_already_told(const QuillmarApp& app, const std::string& run_id) {
  for (const auto& notice : app.notices.queue) {
    for (const auto& button : notice.buttons) {
      // The dismiss button is the one to look for: each unfinished-run notice has it, while the
      // re-import button is missing when the run lists no folders.
      if (const auto* dismiss = std::get_if<na::DismissImportRun>(&button.action); dismiss && dismiss->run_id == run_id) {
        return true;
      }
    }
  }
  return false;
}

void report_unfinished_import_runs(QuillmarApp& app, const std::vector<db::UnfinishedImportRun>& runs) {
  for (const db::UnfinishedImportRun& run : runs) {
    if (run_already_told(app, run.id)) continue;
    dialogs::ActionNotice notice;
    notice.title = i18n::translate("上次导入未完成");
    notice.lines.push_back(sentence(
        i18n::tf("{} 开始的导入没有完成：程序在导入途中被关闭或中断了。", {local_time_of_stored_utc(run.started_at)})));
    notice.lines.push_back(sentence(i18n::tf("已经导入数据库的声音：{} 个。", {std::to_string(run.imported)})));
    if (run.discovered > 0) {
      // For 120 files found and 45 processed, 75 are left. The floor of 0 keeps a negative number
      // out of the text should more be processed than were found.
      const int64_t left = std::max<int64_t>(run.discovered - run.processed, 0);
      notice.lines.push_back(sentence(i18n::tf("找到的 {} 个文件中，还有 {} 个没有处理。",
                                               {std::to_string(run.discovered), std::to_string(left)})));
    } else {
      notice.lines.push_back(sentence(i18n::translate("文件夹还没有扫描完，不知道还有多少文件没有导入。")));
    }
    if (!run.folders.empty()) {
      notice.lines.push_back(sentence(i18n::translate("这次导入的文件夹和文件：")));
      const std::size_t listed = std::min(run.folders.size(), kFoldersListed);
      for (std::size_t i = 0; i < listed; ++i) notice.lines.push_back(path_line(run.folders[i]));
      // For eight folders, five are named and this line counts the other three.
      if (run.folders.size() > listed) notice.lines.push_back(detail(run_folders_text(run.folders.size() - listed)));
      notice.lines.push_back(sentence(i18n::translate("重新导入时，已经导入且没有改动的文件会被跳过。")));
      notice.buttons.push_back(
          {i18n::translate("重新导入这些文件夹"), na::ReimportFolders{run.id, run.folders}, true});
    }
    // Takes the true flag only when there is no re-import button, so exactly one button of the
    // notice carries it.
    notice.buttons.push_back({i18n::translate("忽略"), na::DismissImportRun{run.id}, run.folders.empty()});
    // Ignoring is the last button either way: index 1 after re-import, 0 alone.
    notice.escape_button = notice.buttons.size() - 1;
    push_action_notice(app, std::move(notice));
  }
}

void report_waveform_cache_trouble(QuillmarApp& app, const backend::WaveformCacheTrouble& trouble) {
  // The insert both asks and remembers: `second` is false when the library's path was in the set
  // already. The key is the library, so a later trouble of the same one is not told again even if
  // its reason differs.
  if (!app.notices.waveform_cache_told.insert(db::database_path_text(trouble.library)).second) return;
  dialogs::ActionNotice notice;
  notice.title = i18n::tf("数据库“{}”的波形缓存无法打开", {library_name(trouble.library)});
  notice.lines.push_back(sentence(core_text(trouble.reason)));
  // A cache that was never made has no file to move: the folder that refused it is named.
  std::error_code ec;
  // An error while asking also gives false, and the notice then names the folder. `made` goes on
  // to choose both texts and the flag of the reveal action, which is true for a file and false for
  // a folder, as in the other notices.
  const bool made = fs::exists(trouble.cache, ec);
  const fs::path shown = made ? trouble.cache : trouble.cache.parent_path();
  notice.lines.push_back(sentence(i18n::translate(made ? "要移走的文件：" : "不能写入的文件夹：")));
  notice.lines.push_back(path_line(shown));
  notice.buttons.push_back({i18n::translate("我知道了"), na::Close{}, true});
  notice.buttons.push_back({i18n::translate(made ? "显示文件" : "打开文件夹"),
                            na::RevealPath{db::database_path_text(shown), made}, false});
  notice.escape_button = 0;
  push_action_notice(app, std::move(notice));
}

// `played_back` separates two outcomes: the library was replaced by a copy with the journal
// applied, or it was opened as it stood. Both notices end with the same two paths, the kept copy
// and then the journal.
void report_left_journal_outcome(QuillmarApp& app, const db::LeftJournalOutcome& outcome) {
  const std::string name = library_name(outcome.library);
  dialogs::ActionNotice notice;
  notice.title = i18n::tf("数据库“{}”旁边的回滚日志已移开", {name});
  if (outcome.played_back) {
    notice.lines.push_back(sentence(i18n::tf(
        "数据库“{}”旁边有一个中断的写入留下的回滚日志（-journal）。数据库本身无法按原样读取，所以在副本上回放了这个日志，回放后的副本已代替原文件。",
        {name})));
    notice.lines.push_back(path_line(outcome.library));
    notice.lines.push_back(sentence(i18n::translate(
        "这个日志可能不属于这个数据库，所以原文件回放前的副本和日志都保留在这里：")));
  } else {
    notice.lines.push_back(sentence(i18n::tf(
        "数据库“{}”旁边有一个中断的写入留下的回滚日志（-journal），但它不属于这个数据库：回放它会损坏数据库。数据库已按原样打开，没有被改动。",
        {name})));
    notice.lines.push_back(path_line(outcome.library));
    notice.lines.push_back(sentence(i18n::translate("日志和数据库原样的副本已移到这里：")));
  }
  notice.lines.push_back(path_line(outcome.original_kept_at));
  notice.lines.push_back(path_line(outcome.journal_kept_at));
  if (!outcome.cause.empty()) notice.lines.push_back(detail(outcome.cause));
  notice.buttons.push_back({i18n::translate("我知道了"), na::Close{}, true});
  notice.buttons.push_back(
      {i18n::translate("显示文件"), na::RevealPath{db::database_path_text(outcome.journal_kept_at), true}, false});
  notice.escape_button = 0;
  diagnostic_log_commands::write_stderr("[Quillmar][gui] left journal set aside: {} journal={} copy={}",
                                        db::database_path_text(outcome.library),
                                        db::database_path_text(outcome.journal_kept_at),
                                        db::database_path_text(outcome.original_kept_at));
  push_action_notice(app, std::move(notice));
}

void collect_library_notices(QuillmarApp& app) {
  // Comes before the backend check because these outcomes are taken from the database layer, so
  // they are told even when no backend could be built.
  for (const db::LeftJournalOutcome& outcome : db::take_left_journal_outcomes()) report_left_journal_outcome(app, outcome);
  if (!app.backend) return;
  if (auto runs = app.backend->import().unfinished_import_runs()) {
    report_unfinished_import_runs(app, *runs);
  } else {
    // A failed read goes to stderr only, without a notice, and the waveform cache is still looked
    // at afterwards.
    diagnostic_log_commands::write_stderr("[Quillmar][gui] unfinished imports could not be read: {}", runs.error());
  }
  if (auto trouble = backend::waveform_cache_trouble(app.backend->core())) report_waveform_cache_trouble(app, *trouble);
}

}  // namespace quillmar::app
