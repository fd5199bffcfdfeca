#include "gui/app/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "platform/folders.h"
#include "platform/volumes.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace fa = dialogs::file_dialog_answer;

std::string dialog_lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool extension_allowed(const fs::path& path, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  std::string ext = path.extension().string();
  if (ext.empty()) return false;
  ext = dialog_lower_ascii(ext.substr(1));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

fs::path dialog_home_or_root() {
  if (auto home = platform::home_dir()) return *home;
  return fs::path("/");
}

std::vector<dialogs::FilePlace> default_places() {
  std::vector<dialogs::FilePlace> places;
  std::error_code ec;
  auto add = [&](std::string label, const fs::path& path) {
    if (path.empty() || !fs::is_directory(path, ec)) return;
    for (const auto& place : places) {
      if (place.path == path.string()) return;
    }
    places.push_back({std::move(label), path.string()});
  };
  const fs::path home = dialog_home_or_root();
  add(i18n::translate("主文件夹"), home);
  const std::pair<platform::UserDir, const char*> user_dirs[] = {{platform::UserDir::Desktop, "桌面"},
                                                                  {platform::UserDir::Documents, "文档"},
                                                                  {platform::UserDir::Music, "音乐"},
                                                                  {platform::UserDir::Downloads, "下载"}};
  for (const auto& [which, label] : user_dirs) {
    if (auto dir = platform::user_dir(which); dir && *dir != home) add(i18n::translate(label), *dir);
  }
  for (const fs::path& volume : platform::mounted_volume_roots()) add(volume.filename().string(), volume);
  add(i18n::translate("文件系统"), fs::path("/"));
  return places;
}

// Ctrl+click in a question for several: a folder (a file, in a file question) joins the
// chosen (kept in listing order) or leaves them; the field names the one chosen, or nothing
// while several are.
void toggle_chosen(dialogs::FileDialogState& s, const std::string& name) {
  const auto it = std::find_if(s.entries.begin(), s.entries.end(),
                               [&](const dialogs::FileEntry& e) { return e.name == name; });
  if (!s.multiple || it == s.entries.end() || it->is_directory != s.choose_folder) return;
  if (const auto at = std::find(s.chosen.begin(), s.chosen.end(), name); at != s.chosen.end()) {
    s.chosen.erase(at);
  } else {
    s.chosen.push_back(name);
    std::vector<std::string> ordered;
    for (const auto& e : s.entries) {
      if (std::find(s.chosen.begin(), s.chosen.end(), e.name) != s.chosen.end()) ordered.push_back(e.name);
    }
    s.chosen = std::move(ordered);
  }
  s.selected = name;
  s.path_field = s.chosen.size() == 1 ? s.chosen.front() : std::string();
}

}  // namespace

std::string directory_error_text(const fs::path& directory, std::error_code error) {
  const std::string shown = directory.string();
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return i18n::tf("没有读取文件夹「{}」的权限。", {shown});
  }
  if (error == std::errc::no_such_file_or_directory) return i18n::tf("文件夹「{}」不存在。", {shown});
  if (error == std::errc::not_a_directory) return i18n::tf("「{}」不是文件夹。", {shown});
  return i18n::tf("无法读取文件夹「{}」：{}", {shown, error.message()});
}

DirectoryListing list_directory_for_dialog(const fs::path& directory, bool folders_only,
                                           const std::vector<std::string>& extensions, bool show_hidden) {
  DirectoryListing listing;
  std::error_code ec;
  fs::directory_iterator it(directory, fs::directory_options::none, ec);
  if (ec) {
    listing.error = directory_error_text(directory, ec);
    return listing;
  }
  std::vector<dialogs::FileEntry> folders;
  std::vector<dialogs::FileEntry> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.empty() || (!show_hidden && name.front() == '.')) continue;
    std::error_code status_ec;
    // A link is what it points at; a broken one is left out.
    const fs::file_status status = fs::status(path, status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      folders.push_back({std::move(name), true, 0});
    } else if (!folders_only && fs::is_regular_file(status) && extension_allowed(path, extensions)) {
      std::error_code size_ec;
      const auto size = fs::file_size(path, size_ec);
      files.push_back({std::move(name), false, size_ec ? 0 : static_cast<std::uint64_t>(size)});
    }
  }
  auto by_name = [](const dialogs::FileEntry& a, const dialogs::FileEntry& b) {
    const std::string la = dialog_lower_ascii(a.name);
    const std::string lb = dialog_lower_ascii(b.name);
    return la != lb ? la < lb : a.name < b.name;
  };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  listing.entries = std::move(folders);
  listing.entries.insert(listing.entries.end(), std::make_move_iterator(files.begin()),
                         std::make_move_iterator(files.end()));
  return listing;
}

FileDialogHost::FileDialogHost(FileDialogOptions options) : options_(std::move(options)) {}

FileDialogHost::~FileDialogHost() { drop_all(); }

void FileDialogHost::post(platform::FolderChooserRequest request) {
  std::lock_guard lock(inbox_mutex_);
  inbox_.push_back(std::move(request));
}

void FileDialogHost::drop_all() {
  std::deque<platform::FolderChooserRequest> dropped;
  {
    std::lock_guard lock(inbox_mutex_);
    dropped.swap(inbox_);
  }
  // Destroyed unanswered: each asker sees the chooser close without an answer.
  dropped.clear();
  current_.reset();
  state_.reset();
}

std::size_t FileDialogHost::waiting() const {
  std::lock_guard lock(inbox_mutex_);
  return inbox_.size();
}

// Why one of several chosen entries cannot be taken (gone, or changed since it was listed).
std::optional<std::string> refuse_chosen(const dialogs::FileDialogState& s, const fs::path& chosen) {
  std::error_code ec;
  if (s.choose_folder) {
    if (fs::is_directory(chosen, ec)) return std::nullopt;
    return i18n::tf("「{}」不是文件夹。", {chosen.string()});
  }
  if (!fs::is_regular_file(chosen, ec)) return i18n::tf("找不到「{}」。", {chosen.string()});
  if (!extension_allowed(chosen, s.extensions)) {
    return i18n::tf("不支持的文件类型，请选择{}。",
                    {i18n::translate(s.filter_name.empty() ? std::string_view("支持的文件") : std::string_view(s.filter_name))});
  }
  return std::nullopt;
}

bool FileDialogHost::open_next() {
  if (current_) return true;
  {
    std::lock_guard lock(inbox_mutex_);
    if (inbox_.empty()) return false;
    current_ = std::move(inbox_.front());
    inbox_.pop_front();
  }
  dialogs::FileDialogState state;
  state.prompt = current_->prompt;
  state.choose_folder = current_->file_extensions.empty();
  state.save = current_->save && !state.choose_folder;
  state.filter_name = current_->filter_name;
  state.extensions = current_->file_extensions;
  for (auto& ext : state.extensions) ext = dialog_lower_ascii(ext);
  state.places = places();
  state.multiple = current_->multiple && !state.save;
  if (state.save) state.path_field = current_->proposed_name;
  state_ = std::move(state);
  std::error_code ec;
  fs::path start = last_directory_.value_or(options_.start_directory.value_or(dialog_home_or_root()));
  if (!fs::is_directory(start, ec)) start = options_.start_directory.value_or(dialog_home_or_root());
  show(start);
  return true;
}

std::vector<dialogs::FilePlace> FileDialogHost::places() const {
  return options_.places ? options_.places() : default_places();
}

void FileDialogHost::show(const fs::path& directory) {
  if (!state_) return;
  const fs::path shown = directory.lexically_normal();
  DirectoryListing listing = list_directory_for_dialog(
      shown, state_->choose_folder, state_->filter_on ? state_->extensions : std::vector<std::string>{},
      state_->show_hidden);
  std::string text = shown.string();
  // "/a/b/" and "/a/b" are one folder; the root keeps its slash.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  state_->directory = std::move(text);
  state_->entries = std::move(listing.entries);
  state_->error = std::move(listing.error);
  state_->selected.reset();
  state_->chosen.clear();
}

void FileDialogHost::apply(const dialogs::FileDialogAnswer& answer) {
  if (!state_) return;
  dialogs::FileDialogState& s = *state_;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, fa::Navigate>) {
          show(fs::path(a.path));
        } else if constexpr (std::is_same_v<A, fa::Parent>) {
          const fs::path here(s.directory);
          if (here.has_parent_path() && here.parent_path() != here) show(here.parent_path());
        } else if constexpr (std::is_same_v<A, fa::Select>) {
          const auto it = std::find_if(s.entries.begin(), s.entries.end(),
                                       [&](const dialogs::FileEntry& e) { return e.name == a.name; });
          if (it == s.entries.end()) return;
          s.selected = a.name;
          // The field names what Accept would take: a file, or in a folder question a folder.
          if (it->is_directory == s.choose_folder) s.path_field = a.name;
          s.chosen.clear();
          if (s.multiple && it->is_directory == s.choose_folder) s.chosen.push_back(a.name);
        } else if constexpr (std::is_same_v<A, fa::ToggleChosen>) {
          toggle_chosen(s, a.name);
        } else if constexpr (std::is_same_v<A, fa::Open>) {
          const auto it = std::find_if(s.entries.begin(), s.entries.end(),
                                       [&](const dialogs::FileEntry& e) { return e.name == a.name; });
          if (it == s.entries.end()) return;
          if (it->is_directory) {
            s.path_field.clear();
            show(fs::path(s.directory) / a.name);
          } else {
            s.path_field = a.name;
            accept();
          }
        } else if constexpr (std::is_same_v<A, fa::EditPath>) {
          // A typed path is the answer now, not the folders chosen before.
          if (a.text != s.path_field) s.chosen.clear();
          s.path_field = a.text;
          s.error.reset();
        } else if constexpr (std::is_same_v<A, fa::ToggleHidden>) {
          s.show_hidden = !s.show_hidden;
          show(fs::path(s.directory));
        } else if constexpr (std::is_same_v<A, fa::ToggleFilter>) {
          s.filter_on = !s.filter_on;
          show(fs::path(s.directory));
        } else if constexpr (std::is_same_v<A, fa::Accept>) {
          accept();
        } else {
          finish(platform::FolderChoice(std::nullopt));
        }
      },
      answer);
}

void FileDialogHost::accept() {
  dialogs::FileDialogState& s = *state_;
  const fs::path here(s.directory);
  std::string typed = text::trimmed(s.path_field);
  std::error_code ec;
  if (s.multiple && s.chosen.size() > 1) {
    std::vector<std::string> picked;
    for (const std::string& name : s.chosen) {
      const fs::path chosen = here / name;
      if (auto refused = refuse_chosen(s, chosen)) {
        s.error = std::move(*refused);
        return;
      }
      picked.push_back(chosen.lexically_normal().string());
    }
    last_directory_ = here;
    finish_many(std::move(picked));
    return;
  }
  if (typed.empty()) {
    if (s.choose_folder) {
      // The selected folder, else the one shown.
      const fs::path chosen = s.selected ? here / *s.selected : here;
      if (!fs::is_directory(chosen, ec)) {
        s.error = i18n::tf("「{}」不是文件夹。", {chosen.string()});
        return;
      }
      last_directory_ = here;
      finish(platform::FolderChoice(chosen.lexically_normal().string()));
      return;
    }
    s.error = i18n::translate(s.save ? "请输入文件名称。" : "请选择一个文件。");
    return;
  }
  fs::path path;
  if (typed == "~" || typed.rfind("~/", 0) == 0) {
    path = dialog_home_or_root() / typed.substr(typed.size() > 1 ? 2 : 1);
  } else if (fs::path(typed).is_absolute()) {
    path = fs::path(typed);
  } else {
    path = here / typed;
  }
  path = path.lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  const bool exists = fs::exists(path, ec);
  if (exists && fs::is_directory(path, ec)) {
    if (s.choose_folder) {
      last_directory_ = path.has_parent_path() ? path.parent_path() : path;
      finish(platform::FolderChoice(path.string()));
    } else {
      // A folder typed into a file question opens it.
      s.path_field.clear();
      show(path);
    }
    return;
  }
  if (s.choose_folder) {
    s.error = exists ? i18n::tf("「{}」不是文件夹。", {path.string()}) : i18n::tf("找不到「{}」。", {path.string()});
    return;
  }
  if (!exists && !s.save) {
    s.error = i18n::tf("找不到「{}」。", {path.string()});
    return;
  }
  if (s.save && !s.extensions.empty() && !extension_allowed(path, s.extensions)) {
    path += "." + s.extensions.front();
  }
  if (!s.save && !extension_allowed(path, s.extensions)) {
    s.error = i18n::tf("不支持的文件类型，请选择{}。",
                       {i18n::translate(s.filter_name.empty() ? std::string_view("支持的文件")
                                                               : std::string_view(s.filter_name))});
    return;
  }
  if (s.save && !fs::is_directory(path.parent_path(), ec)) {
    s.error = i18n::tf("文件夹「{}」不存在。", {path.parent_path().string()});
    return;
  }
  last_directory_ = path.parent_path();
  finish(platform::FolderChoice(path.string()));
}

void FileDialogHost::finish(platform::FolderChoice choice) {
  if (current_ && current_->multiple && current_->answer_many) {
    // A question for several folders hears the one chosen, or none, the same way.
    if (!choice) {
      current_->answer_many(err(choice.error()));
    } else {
      current_->answer_many(*choice ? std::vector<std::string>{**choice} : std::vector<std::string>{});
    }
  } else if (current_ && current_->answer) {
    current_->answer(std::move(choice));
  }
  current_.reset();
  state_.reset();
}

void FileDialogHost::finish_many(std::vector<std::string> folders) {
  if (current_ && current_->answer_many) {
    current_->answer_many(std::move(folders));
  } else if (current_ && current_->answer && !folders.empty()) {
    current_->answer(platform::FolderChoice(std::move(folders.front())));
  }
  current_.reset();
  state_.reset();
}

void register_file_dialog(const std::shared_ptr<FileDialogHost>& host, backend::Repaint repaint) {
  std::weak_ptr<FileDialogHost> weak = host;
  platform::register_folder_chooser([weak, repaint](platform::FolderChooserRequest request) {
    auto alive = weak.lock();
    // Without the window the request is dropped unanswered, which fails the question.
    if (!alive) return;
    alive->post(std::move(request));
    if (repaint) repaint->request_repaint();
  });
}

void unregister_file_dialog() { platform::register_folder_chooser({}); }

}  // namespace quillmar::app
