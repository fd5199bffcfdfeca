// The community client's local side: limits, validators, content sniffers, the upload
// file-name rule, the post body's footer, reading attachments and the web addresses.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/forum/forum_commands.h"
#include "core/account/account_transport.h"

#ifndef QUILLMAR_FORUM_POST_PAGE_URL
#define QUILLMAR_FORUM_POST_PAGE_URL "https://forum.quillmar.invalid/post"
#endif
#ifndef QUILLMAR_FORUM_MAIN_PAGE_URL
// Joined directly with "?category=theme", so a replacement must not carry a query of its own.
#define QUILLMAR_FORUM_MAIN_PAGE_URL "https://forum.quillmar.invalid/"
#endif

namespace quillmar::forum_commands {
namespace {

// The limits are whole multiples of this. too_large divides by it again, so a limit of 2.5 MiB
// would be shown as 2.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Counts characters, not bytes, so a Chinese character weighs as much as a Latin letter. Text made
// only of white space counts 0.
std::size_t trimmed_chars(std::string_view text) { return utf8::char_count(text::trim_unicode_white_space(text)); }

// Both bounds are inclusive.
bool length_within(std::string_view text, std::size_t min, std::size_t max) {
  const std::size_t n = trimmed_chars(text);
  return n >= min && n <= max;
}

// substr shortens itself to what is there, so input shorter than the prefix compares unequal
// instead of throwing.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

bool ends_with_zip(std::string_view name) {
  // The length test comes first because size() - 4 would wrap around for shorter names.
  return name.size() >= 4 && text::eq_ignore_ascii_case(name.substr(name.size() - 4), ".zip");
}

std::string os_identifier() { return "linux"; }

std::string arch_identifier() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string too_large(AttachmentKind kind) {
  return fmt::format("附件过大，{}不超过 {}MB", kind_label(kind), kind_size_limit(kind) / kMiB);
}

// The last component of a path whose separators are "/": empty and "." components are
// skipped; nothing when there is none or it is "..".
std::optional<std::string_view> last_component(std::string_view path) {
  // The result points into the given path and is valid only as long as that text. "a/./b/." gives
  // "b", "../a" gives "a", and "a/.." gives nothing.
  std::optional<std::string_view> last;
  for (auto part : text::split_skipping_empty(path, '/')) {
    if (part != ".") last = part;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Takes an unsigned char, so bytes from 0x80 up stay above the ASCII ranges and are refused.
bool allowed_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Reads at most `limit` + 1 bytes, so a file that grew after its size was read is still
// refused by the content check rather than read whole.
Result<std::string> read_at_most(const std::filesystem::path& path, std::uint64_t limit) {
  // The "e" flag closes the descriptor on exec, so a program started meanwhile does not inherit
  // it.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return err(fmt::format("读取附件失败：{}", text::errno_text(errno)));
  std::string content;
  char buffer[65536];
  // The size is tested before each read, so the content can pass the limit by up to one buffer.
  // The size check in prepare_bytes then refuses it.
  while (content.size() <= limit) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    // Zero means either the end of the file or an error; ferror tells them apart after the loop.
    if (got == 0) break;
    content.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(file);
  if (failed) return err(fmt::format("读取附件失败：{}", text::errno_text(error)));
  return content;
}

}  // namespace

std::string_view category_wire_name(ForumCategory category) {
  switch (category) {
    case ForumCategory::bug:
      return "bug";
    case ForumCategory::suggestion:
      return "suggestion";
    case ForumCategory::theme:
      return "theme";
  }
  // Reached only by a value outside the enumeration, for which the function must still return
  // something.
  return "bug";
}

std::string_view kind_wire_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return "image";
    case AttachmentKind::log:
      return "log";
    case AttachmentKind::theme:
      return "theme";
  }
  return "image";
}

std::uint64_t kind_size_limit(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return 4 * kMiB;
    case AttachmentKind::log:
      return 8 * kMiB;
    case AttachmentKind::theme:
      return 2 * kMiB;
  }
  // A value outside the enumeration gets the limit 0, so prepare_bytes refuses any content for it.
  return 0;
}

std::string_view kind_label(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return "图片";
    case AttachmentKind::log:
      return "日志";
    case AttachmentKind::theme:
      return "主题文件";
  }
  return "";
}

// Checks lengths and counts only and returns the first failure; the contents of the attachments
// are judged in prepare_bytes.
Result<void> validate_submit_request(const ForumSubmitRequest& request) {
  if (!length_within(request.title, kFeedbackTitleMin, kTitleMax)) {
    return err(fmt::format("简单描述需 {}-{} 字", kFeedbackTitleMin, kTitleMax));
  }
  if (!length_within(request.body, kBodyMin, kBodyMax)) return err(fmt::format("详细描述需 {}-{} 字", kBodyMin, kBodyMax));
  if (request.images.size() > kMaxImages) return err(fmt::format("图片最多上传 {} 张", kMaxImages));
  // The diagnostic bundle takes one of the log places: with kMaxLogs logs already chosen, adding
  // it is refused.
  if (request.logs.size() + (request.include_diagnostic_bundle ? 1 : 0) > kMaxLogs) {
    return err(fmt::format("日志最多上传 {} 个", kMaxLogs));
  }
  return ok();
}

Result<void> validate_theme_share_request(const ThemeShareRequest& request) {
  if (!length_within(request.title, kThemeTitleMin, kTitleMax)) {
    return err(fmt::format("主题名称需 {}-{} 字", kThemeTitleMin, kTitleMax));
  }
  if (!length_within(request.description, kBodyMin, kBodyMax)) {
    return err(fmt::format("主题介绍需 {}-{} 字", kBodyMin, kBodyMax));
  }
  if (request.screenshots.empty()) return err("请上传 1 张主题截图");
  if (request.screenshots.size() > 1) return err("主题截图只能上传 1 张");
  if (request.theme_bytes.empty()) return err("主题文件是空的");
  // Tested before the sniffer, so the JSON parser never gets more than the limit. The number in
  // the message is fixed text and must follow kind_size_limit.
  if (request.theme_bytes.size() > kind_size_limit(AttachmentKind::theme)) return err("主题文件不超过 2MB");
  if (!sniff_theme_mime(request.theme_bytes)) return err("主题文件必须是 Quillmar 主题 JSON");
  return ok();
}

// Judges by the leading bytes alone; the file name plays no part, so a renamed file is still
// recognised for what it holds.
std::optional<std::string> sniff_image_mime(std::string_view bytes) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() >= 8 && starts_with_bytes(bytes, kPng)) return "image/png";
  if (bytes.size() >= 3 && starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() >= 6 && (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))) {
    return "image/gif";
  }
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped. The
  // size test also keeps substr(8, 4) from throwing.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> sniff_log_mime(std::string_view bytes, std::string_view file_name) {
  if (bytes.size() >= 4 && bytes.substr(0, 2) == "PK") {
    const std::string_view tail = bytes.substr(2, 2);
    if (tail == std::string_view("\x03\x04", 2) || tail == std::string_view("\x05\x06", 2) ||
        tail == std::string_view("\x07\x08", 2)) {
      return "application/zip";
    }
  }
  // Must come after the signature test: a name ending in ".zip" without zip content is refused
  // here instead of passing as text below.
  if (ends_with_zip(file_name)) return std::nullopt;
  const auto zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  // Up to one NUL byte in twenty is tolerated: 1000 bytes may hold 50. Below 20 bytes the division
  // gives 0, so a single NUL refuses the content.
  if (zeros <= bytes.size() / 20) return "text/plain";
  return std::nullopt;
}

std::optional<std::string> sniff_theme_mime(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(bytes);
  // A cheap test that spares parsing anything that cannot be a JSON object.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, which is_object() then rejects.
  const auto value = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  // is_string() must precede get_ref, which throws on a value of another type.
  if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != "quillmar-theme") {
    return std::nullopt;
  }
  return "application/json";
}

// Returns a non-empty ASCII name of at most kSanitizedNameMax bytes. "截图 1.png" becomes "___1.png"
// and, after trimming, "1.png". Only leading backslashes are dropped; an inner one is no separator
// and turns into "_", so "C:\a.png" gives "C__a.png".
std::string sanitize_filename(std::string_view name) {
  std::string_view rest = text::trim_unicode_white_space(name);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto component = last_component(rest);
  if (!component) return "attachment";
  std::string replaced;
  for (std::size_t i = 0; i < component->size();) {
    const auto decoded = utf8::decode_at(*component, i);
    const auto c = static_cast<unsigned char>((*component)[i]);
    // A multi-byte character gives one "_", not one for each byte.
    replaced.push_back(decoded.length == 1 && allowed_name_byte(c) ? static_cast<char>(c) : '_');
    // Moves on by at least one byte, so a decoded length of 0 cannot stall the loop.
    i += std::max<std::size_t>(decoded.length, 1);
  }
  std::string out(trim_char(trim_char(replaced, '.'), '_'));
  // A name such as "..." passes last_component but is trimmed away completely.
  if (out.empty()) return "attachment";
  // Everything left is ASCII, so the cut cannot split a character.
  if (out.size() > kSanitizedNameMax) out.resize(kSanitizedNameMax);
  return out;
}

std::string compose_body(std::string_view body) {
  const std::string trimmed = text::trimmed(body);
  const std::string footer = fmt::format("\n\n---\n客户端：Quillmar {} ({}/{})", auth_commands::app_version(),
                                         os_identifier(), arch_identifier());
  // The footer is dropped whole when it does not fit, so a body of exactly kBodyMax characters is
  // sent complete and without it.
  if (utf8::char_count(trimmed) + utf8::char_count(footer) <= kBodyMax) return trimmed + footer;
  return trimmed;
}

// Empty and oversized content is refused before the sniffers look at it. The MIME type comes from
// the content; the name can only make a log fail.
Result<PreparedAttachment> prepare_bytes(AttachmentKind kind, std::string_view file_name, std::string content) {
  if (content.empty()) return err("附件是空文件");
  if (content.size() > kind_size_limit(kind)) return err(too_large(kind));
  std::optional<std::string> mime;
  switch (kind) {
    case AttachmentKind::image:
      mime = sniff_image_mime(content);
      if (!mime) return err("图片仅支持 PNG / JPEG / GIF / WebP");
      break;
    case AttachmentKind::log:
      mime = sniff_log_mime(content, file_name);
      if (!mime) return err("日志仅支持 txt / log / zip 文本或压缩包");
      break;
    case AttachmentKind::theme:
      mime = sniff_theme_mime(content);
      if (!mime) return err("主题文件必须是 Quillmar 主题 JSON");
      break;
  }
  return PreparedAttachment{sanitize_filename(file_name), std::move(*mime), std::move(content), kind};
}

Result<PreparedAttachment> read_attachment_file(const std::string& path, AttachmentKind kind) {
  const std::filesystem::path file(path);
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is accepted, while folders, pipes
  // and devices are refused before anything is opened.
  const auto status = std::filesystem::status(file, ec);
  if (ec) return err(fmt::format("无法读取附件：{}", system_errors::error_text(ec)));
  if (!std::filesystem::is_regular_file(status)) return err("请选择有效的文件");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return err(fmt::format("无法读取附件：{}", system_errors::error_text(ec)));
  // Refuses a large file without reading it. The size may change afterwards, so prepare_bytes
  // checks the bytes actually read.
  if (size > kind_size_limit(kind)) return err(too_large(kind));
  auto content = read_at_most(file, kind_size_limit(kind));
  if (!content) return err(content.error());
  // Linux file names are plain bytes and need not be UTF-8, so the name is made valid before it is
  // used as text.
  const std::string name = utf8::to_valid(file.filename().native());
  if (name.empty()) return err("附件文件名无效");
  return prepare_bytes(kind, name, std::move(*content));
}

std::string public_forum_themes_url() { return std::string(QUILLMAR_FORUM_MAIN_PAGE_URL) + "?category=theme"; }

std::string forum_post_url(std::int64_t post_id) {
  return fmt::format("{}?id={}", QUILLMAR_FORUM_POST_PAGE_URL, post_id);
}

bool forum_post_url_openable(std::string_view url) { return url.starts_with("https://"); }

}  // namespace quillmar::forum_commands
