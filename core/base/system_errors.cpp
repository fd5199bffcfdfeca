#include "core/base/system_errors.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace quillmar::system_errors {
namespace {

struct Said {
  Cause cause;
  std::string_view sentence;
};

// In the order cause_named_in looks for them.
constexpr Said kSentences[] = {
    {Cause::no_space, "磁盘已满。"},
    {Cause::read_only, "驱动器为只读。"},
    {Cause::permission, "没有访问权限。"},
    {Cause::not_found, "找不到该文件或文件夹。"},
    {Cause::name_too_long, "名称过长。"},
    {Cause::io_error, "读写驱动器时出错（I/O 错误）。"},
};

}  // namespace

Cause cause_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return Cause::no_space;
    case EROFS:
      return Cause::read_only;
    case EACCES:
    case EPERM:
      return Cause::permission;
    case ENOENT:
      return Cause::not_found;
    case ENAMETOOLONG:
      return Cause::name_too_long;
    case EIO:
      return Cause::io_error;
    default:
      return Cause::other;
  }
}

Cause cause_of(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return Cause::other;
  return cause_of(error.value());
}

std::string_view sentence(Cause cause) {
  for (const Said& said : kSentences) {
    if (said.cause == cause) return said.sentence;
  }
  return {};
}

std::string errno_text(int error) {
  if (const std::string_view said = sentence(cause_of(error)); !said.empty()) return std::string(said);
  return std::generic_category().message(error);
}

std::string error_text(const std::error_code& error) {
  if (const std::string_view said = sentence(cause_of(error)); !said.empty()) return std::string(said);
  return error.message();
}

Cause cause_named_in(std::string_view text) {
  for (const Said& said : kSentences) {
    if (text.find(said.sentence) != std::string_view::npos) return said.cause;
  }
  return Cause::other;
}

Cause write_refusal_of(const std::filesystem::path& path) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return Cause::read_only;
  if (::access(path.c_str(), W_OK) != 0) {
    if (errno == EROFS) return Cause::read_only;
    if (errno == EACCES || errno == EPERM) return Cause::permission;
  }
  return Cause::other;
}

namespace {
constexpr std::string_view kRefusedFile = REFUSED_FILE_TEXT;
// Its fixed parts: before the file and between the file and the cause.
constexpr std::string_view kRefusedFileHead = kRefusedFile.substr(0, kRefusedFile.find("{}"));
constexpr std::string_view kRefusedFileMiddle =
    kRefusedFile.substr(kRefusedFileHead.size() + 2, kRefusedFile.rfind("{}") - kRefusedFileHead.size() - 2);
}  // namespace

std::string refused_file_text(Cause cause, const std::filesystem::path& path) {
  std::string said(sentence(cause));
  if (said.empty()) said = errno_text(EACCES);
  return fmt::format(fmt::runtime(kRefusedFile), utf8::to_valid(path.native(), utf8::Invalid::replace_byte), said);
}

std::string cause_words_in(std::string_view text) {
  const Cause cause = cause_named_in(text);
  if (cause == Cause::other) return {};
  const std::string_view said = sentence(cause);
  // The named refusal ends with the sentence: "无法写入「<path>」：<sentence>".
  for (std::size_t head = text.find(kRefusedFileHead); head != std::string_view::npos;
       head = text.find(kRefusedFileHead, head + 1)) {
    const std::size_t middle = text.find(kRefusedFileMiddle, head + kRefusedFileHead.size());
    if (middle == std::string_view::npos) break;
    const std::size_t tail = middle + kRefusedFileMiddle.size();
    if (text.substr(tail, said.size()) == said) return std::string(text.substr(head, tail + said.size() - head));
  }
  return std::string(said);
}

}  // namespace quillmar::system_errors
