/*
 * Runs a small HTTP server on the loopback address through which a companion panel in Premiere or
 * Audition picks up import requests and reports back. One detached thread per bridge collects
 * connection bytes, parses complete requests and dispatches them to ping, fetch or answer
 * handlers. An importing thread parks its request in the shared state and sleeps on a condition
 * variable until the matching answer or a deadline arrives. state_mutex_ guards that exchange,
 * import_lock_ keeps imports one at a time, and start() must have run before a panel can connect.
 */
#include "core/daw_bridges/nle_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/fatal_error.h"
#include "core/base/json_kind.h"
#include "core/base/json_records.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/daw_bridges/companion_exchange.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/local_ipc.h"

namespace quillmar::nle_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

// Both records are filled by position, so the order must follow BridgeHostInfo: port, log name,
// display name, token folder under the home folder, folder under the temporary directory when
// there is no home, and the fallback source.
constexpr BridgeHostInfo kPremiere{PREMIERE_BRIDGE_PORT,        "premiere-bridge", "Premiere",
                                   ".quillmar/premiere_bridge", "quillmar_premiere_bridge",
                                   PREMIERE_BRIDGE_LOCK_SOURCE};
constexpr BridgeHostInfo kAudition{AUDITION_BRIDGE_PORT,        "audition-bridge", "Audition",
                                   ".quillmar/audition_bridge", "quillmar_audition_bridge",
                                   AUDITION_BRIDGE_LOCK_SOURCE};

// The {} slots of these texts are filled in order at run time, so the number of values passed must
// match; the plain timeout text takes the display name twice.
constexpr std::string_view kUnknownRequest = "{} companion 返回了未知请求。";
constexpr std::string_view kTimedOut = "等待 {} companion 超时。请在 {} 中打开 Quillmar Import 面板。";
constexpr std::string_view kTakenButSilent =
    "{} 面板已取走导入请求，但没有在时限内回报结果；片段可能已在时间线上，请先检查再决定是否重发。";
constexpr std::string_view kListenFailed = "{} 本地桥接启动失败：{}";
constexpr std::string_view kForbidden = R"({"error":"forbidden"})";
constexpr std::string_view kNotFound = R"({"error":"not found"})";
constexpr std::string_view kOk = R"({"ok":true})";

// A variable that is set but empty counts as unset, so an empty HOME still lets token_for try
// USERPROFILE.
std::optional<std::string> bridge_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The token is loaded from, or created in, a folder under the user's home, with a temporary folder
// standing in when neither variable gives a home. If that fails, the bridge still comes up with a
// random token held in memory, and requests carrying any other token get a 403.
std::string token_for(const BridgeHostInfo& info) {
  auto home = bridge_env_text("HOME");
  if (!home) home = bridge_env_text("USERPROFILE");
  const fs::path folder =
      home ? fs::path(*home) / fs::path(std::string(info.token_folder))
           : fs::temp_directory_path() / std::string(info.fallback_folder);
  auto token = local_ipc::load_or_create_session_token(folder);
  if (token) return std::move(*token);
  diagnostic_log_commands::write_stderr("[Quillmar][{}] session token unavailable: {}", info.log_name, token.error());
  return uuid::random_v4();
}

// A missing key and an explicit null both give an empty optional; a value of another type is an
// error naming the key. Callers can therefore tell "not sent" from "sent wrongly".
Result<std::optional<std::string>> bridge_text_member(const json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return err(fmt::format("invalid type: {}, expected a string for `{}`", text::json_kind(*found), key));
  }
  return std::optional<std::string>(found->get<std::string>());
}

// Valid JSON that is not an object, such as [] or 3, is refused here, so the readers can call
// find() on the result without checking its kind again.
Result<json> parse_bridge_object(std::string_view body, std::string_view record) {
  auto parsed = text::parse_json_record(body);
  if (!parsed) return err(std::move(parsed.error()));
  if (!parsed->is_object()) {
    return err(fmt::format("invalid type: {}, expected struct {}", text::json_kind(*parsed), record));
  }
  return std::move(*parsed);
}

// Covers the four statuses dispatch() answers with; a new status there needs its phrase here or it
// goes out as "Error".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Error";
  }
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view ascii_trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// "12" or "+12"; anything else (empty, a sign of minus, trailing letters) is no length.
std::optional<std::uint64_t> content_length_value(std::string_view value) {
  // std::from_chars takes no leading plus, so one is removed by hand; a second plus then fails the
  // parse.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // Two checks are needed: ec catches text with no digits and values above 2^64 − 1, while the end
  // pointer catches a partial parse, as "12ab" yields 12 but stops at the "a".
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

// Finds how many body bytes to wait for before the headers are fully parsed. The first
// Content-Length line decides, a missing one means 0, and an unreadable value is an error rather
// than 0.
Result<std::uint64_t> declared_body_length(std::string_view header_block) {
  // Broken UTF-8 is replaced here so the scan can go on; parse_header_block refuses such a block
  // later, once the declared body has arrived.
  const std::string block = utf8::to_valid(header_block);
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    // Lines are split at "\n" alone, so each still ends in "\r"; the trims below remove it before
    // the name and value are compared.
    const std::string_view line(block.data() + start, end - start);
    start = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (lowered(ascii_trim(line.substr(0, colon))) != "content-length") continue;
    auto value = content_length_value(ascii_trim(line.substr(colon + 1)));
    if (!value) return err(user_text::say(BRIDGE_BAD_LENGTH));
    return *value;
  }
  return std::uint64_t{0};
}

// Runs of whitespace count as one separator and no empty word is produced. The words are views
// into the line, so they must be copied before its buffer goes away.
std::vector<std::string_view> whitespace_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Takes the block without its closing blank line. The first line must hold a method and a path,
// with later words ignored; header lines without a colon are skipped. Names are stored in lower
// case, which the lookups in authorised() depend on, and a repeated header keeps its last value.
Result<HttpRequest> parse_header_block(std::string_view block, std::string body) {
  if (!utf8::is_valid(block)) return err(user_text::say(BRIDGE_HEADERS_NOT_UTF8));
  HttpRequest request;
  request.body = std::move(body);
  std::size_t start = 0;
  bool first = true;
  while (start < block.size()) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    start = end + 2;
    if (first) {
      first = false;
      const auto words = whitespace_words(line);
      if (words.size() < 2) return err(user_text::say(BRIDGE_BAD_REQUEST_LINE));
      request.method = std::string(words[0]);
      request.path = std::string(words[1]);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[lowered(ascii_trim(line.substr(0, colon)))] = std::string(ascii_trim(line.substr(colon + 1)));
  }
  // Still true only when the block was empty, that is when the request began with the blank line.
  if (first) return err(user_text::say(BRIDGE_BAD_REQUEST_LINE));
  return request;
}

// Waits until the connection can be read or the deadline has passed.
Result<void> wait_readable(int fd, steady::time_point deadline) {
  while (true) {
    // The time left is worked out anew on each pass, so a wait interrupted by a signal goes on
    // with the remainder and not the full budget. The cast drops fractions, so less than one
    // millisecond left counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    if (left <= 0) return err(user_text::say(BRIDGE_TIMED_OUT));
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    // Readiness includes a hang-up or socket error; the recv that follows then tells the caller
    // which it was.
    if (ready > 0) return {};
    if (ready == 0) return err(user_text::say(BRIDGE_TIMED_OUT));
    if (errno != EINTR) return err(system_errors::errno_text(errno));
  }
}

bool same_token(std::string_view sent, std::string_view expected) {
  return companion_exchange::same_text(sent, expected);
}

bool is_web_origin(std::string_view origin) {
  const std::string_view trimmed = ascii_trim(origin);
  return trimmed.starts_with("http://") || trimmed.starts_with("https://");
}

// "/work/show/cut.prproj" gives "/work/show". A bare name has no parent and comes back as it is,
// and blank text stays empty.
std::string parent_folder_text(std::string_view path) {
  const std::string trimmed = text::trimmed(path);
  if (trimmed.empty()) return {};
  const fs::path parent = fs::path(trimmed).parent_path();
  if (parent.empty()) return trimmed;
  return utf8::to_valid(parent.native());
}

// Points at the "Conformed Files" folder below the stored one: "/s/Mix" becomes "/s/Mix/Conformed
// Files", while a path whose last part already has that name is returned unchanged. Blank input
// stays empty, so no relative "Conformed Files" path arises.
std::string audition_audio_dir(std::string_view stored) {
  const std::string trimmed = text::trimmed(stored);
  if (trimmed.empty()) return {};
  fs::path path(trimmed);
  if (path.filename() == "Conformed Files") return trimmed;
  return utf8::to_valid((path / "Conformed Files").native());
}

}  // namespace

const BridgeHostInfo& bridge_host_info(BridgeHost host) { return host == BridgeHost::Audition ? kAudition : kPremiere; }

std::string to_json_text(const PremiereBridgeRequest& request) {
  nlohmann::ordered_json out;
  out["request_id"] = request.request_id;
  out["file"] = request.file;
  // JSON has no infinity or NaN, so a duration that is not finite is sent as null. The duration
  // and position keys are always present, while track_index and start_sample are left out when
  // unset.
  out["duration_seconds"] =
      std::isfinite(request.duration_seconds) ? nlohmann::ordered_json(request.duration_seconds) : nullptr;
  out["position_ticks"] = request.position_ticks ? nlohmann::ordered_json(*request.position_ticks) : nullptr;
  if (request.track_index) out["track_index"] = *request.track_index;
  if (request.start_sample) out["start_sample"] = *request.start_sample;
  std::string text;
  text.reserve(128);
  // The replace handler swaps invalid UTF-8, possible in a file path, for the replacement
  // character; the default handler would throw here.
  text = out.dump(-1, ' ', false, json::error_handler_t::replace);
  return text;
}

// Only request_id and ok are required. The first is what complete() matches against the waiting
// request, so an answer without it cannot be assigned; every other text may be missing or null.
Result<PremiereBridgeResponse> read_bridge_response(std::string_view body) {
  auto object = parse_bridge_object(body, "PremiereBridgeResponse");
  if (!object) return err(std::move(object.error()));
  PremiereBridgeResponse out;
  const auto id = object->find("request_id");
  if (id == object->end()) return err(std::string("missing field `request_id`"));
  if (!id->is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(*id)));
  out.request_id = id->get<std::string>();
  const auto ok = object->find("ok");
  if (ok == object->end()) return err(std::string("missing field `ok`"));
  if (!ok->is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean", text::json_kind(*ok)));
  out.ok = ok->get<bool>();
  // Each key is paired with the address of its field in out, so one loop reads them all and the
  // first value of a wrong type ends the read.
  const std::pair<std::string_view, std::optional<std::string>*> fields[] = {
      {"message", &out.message},         {"error", &out.error},
      {"project_name", &out.project_name}, {"sequence_name", &out.sequence_name},
      {"start_ticks", &out.start_ticks}, {"end_ticks", &out.end_ticks}};
  for (const auto& [key, slot] : fields) {
    auto value = bridge_text_member(*object, key);
    if (!value) return err(std::move(value.error()));
    *slot = std::move(*value);
  }
  return out;
}

// Every member is optional, so {} is a valid ping that still marks the panel as alive.
Result<PremierePingRequest> read_bridge_ping(std::string_view body) {
  auto object = parse_bridge_object(body, "PremierePingRequest");
  if (!object) return err(std::move(object.error()));
  PremierePingRequest out;
  const std::pair<std::string_view, std::optional<std::string>*> fields[] = {{"project_name", &out.project_name},
                                                                             {"sequence_name", &out.sequence_name},
                                                                             {"project_path", &out.project_path},
                                                                             {"audio_dir", &out.audio_dir}};
  for (const auto& [key, slot] : fields) {
    auto value = bridge_text_member(*object, key);
    if (!value) return err(std::move(value.error()));
    *slot = std::move(*value);
  }
  const auto count = object->find("audio_track_count");
  if (count != object->end() && !count->is_null()) {
    // Just non-negative whole numbers pass: -1 is held as a signed number and 2.0 as a floating
    // one, and both are refused.
    if (!count->is_number_unsigned()) {
      return err(fmt::format("invalid type: {}, expected u64 for `audio_track_count`", text::json_kind(*count)));
    }
    out.audio_track_count = count->get<std::uint64_t>();
  }
  return out;
}

// Adds bytes and gives a request once headers and body are complete, or an empty optional while
// more are needed. For "POST /ping HTTP/1.1", "Content-Length: 2" and the body {}, the blank line
// is found at 38, header_end_ becomes 42 and the request is complete at 44 bytes. Bytes beyond the
// declared body are ignored.
Result<std::optional<HttpRequest>> HttpRequestReader::feed(std::string_view bytes) {
  buffer_.append(bytes);
  // The limit covers headers and body together and is checked on each call, so a client that never
  // sends the blank line cannot grow the buffer without end.
  if (buffer_.size() > BRIDGE_MAX_REQUEST_BYTES) return err(user_text::say(BRIDGE_TOO_LARGE));
  if (!header_end_ && buffer_.size() >= 4) {
    // The search covers the whole buffer again, since the four-byte marker may be split between
    // two reads. Once it is found, header_end_ is set and the headers are not scanned for a length
    // again.
    const auto found = buffer_.find("\r\n\r\n");
    if (found == std::string::npos) return std::optional<HttpRequest>();
    header_end_ = found + 4;
    auto length = declared_body_length(std::string_view(buffer_).substr(0, *header_end_));
    if (!length) return err(std::move(length.error()));
    // Refused before any of the body is waited for.
    if (*length > BRIDGE_MAX_REQUEST_BYTES - *header_end_) return err(user_text::say(BRIDGE_TOO_LARGE));
    body_length_ = *length;
  }
  if (!header_end_ || buffer_.size() < *header_end_ + body_length_) return std::optional<HttpRequest>();
  const std::string_view block = std::string_view(buffer_).substr(0, *header_end_ - 4);
  auto request = parse_header_block(block, buffer_.substr(*header_end_, body_length_));
  if (!request) return err(std::move(request.error()));
  return std::optional<HttpRequest>(std::move(*request));
}

// Chooses the message by how far the client got before closing: within the body if the headers
// were complete, otherwise before their end.
std::string HttpRequestReader::closed_early() const {
  return user_text::say(header_end_ ? BRIDGE_BODY_INCOMPLETE : BRIDGE_NO_HEADERS);
}

// Reads one request from a single connection on the calling thread, with one deadline for the
// whole request and not for each read. run_listener feeds the same reader class from its own poll
// loop instead.
Result<HttpRequest> read_http_request(int fd, steady::time_point deadline) {
  HttpRequestReader reader;
  char chunk[4096];
  while (true) {
    if (auto readable = wait_readable(fd, deadline); !readable) return err(std::move(readable.error()));
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      // Readiness can be withdrawn before the read, so EAGAIN goes back to waiting; the deadline
      // still bounds the loop.
      if (errno == EINTR || errno == EAGAIN) continue;
      return err(system_errors::errno_text(errno));
    }
    if (got == 0) return err(reader.closed_early());
    auto fed = reader.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    if (!fed) return err(std::move(fed.error()));
    if (*fed) return std::move(**fed);
  }
}

Result<void> write_http_response(int fd, int status, std::string_view body) {
  // Content-Length counts bytes, not characters, which matters for the non-ASCII text a request
  // can carry. Each answer announces a close, so a connection serves one request.
  const std::string text = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      reason_phrase(status), body.size(), body);
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send may take just part of the text, hence the running offset. MSG_NOSIGNAL turns a peer
    // that has gone away into an EPIPE error; without it SIGPIPE would by default end the process.
    const ssize_t wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Accepted sockets are non-blocking, so a full send buffer shows up as EAGAIN. Up to one
      // second is given for room to appear, and each new stall gets its own second.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 1000) > 0) continue;
      }
      return err(system_errors::errno_text(errno));
    }
    sent += static_cast<std::size_t>(wrote);
  }
  return {};
}

PremiereBridge::PremiereBridge(BridgeHost host, std::uint16_t port, std::string token)
    : host_(host), port_(port), token_(std::move(token)) {}

std::shared_ptr<PremiereBridge> PremiereBridge::for_host(BridgeHost host) {
  return for_host(host, bridge_host_info(host).port);
}

std::shared_ptr<PremiereBridge> PremiereBridge::for_host(BridgeHost host, std::uint16_t port) {
  // The object must be owned by a shared_ptr from the start, because start() calls
  // shared_from_this() to keep it alive for its thread.
  return std::shared_ptr<PremiereBridge>(new PremiereBridge(host, port, token_for(bridge_host_info(host))));
}

void PremiereBridge::set_clock(Clock clock) {
  std::lock_guard guard(clock_mutex_);
  clock_ = std::move(clock);
}

// Gives the time used for last_seen and the age test in session(); wait_for_response reads the
// steady clock directly. Callers may hold state_mutex_, so the order is state_mutex_ before
// clock_mutex_. The clock runs under clock_mutex_ and must not call now() or set_clock() itself.
steady::time_point PremiereBridge::now() const {
  std::lock_guard guard(clock_mutex_);
  return clock_ ? clock_() : steady::now();
}

// Opens the port once per bridge; later calls return at once, even after a failure, so a port that
// was taken is not tried again. The error is kept and appears as the session's source.
void PremiereBridge::start() {
  if (started_.exchange(true)) return;
  const BridgeHostInfo& info = bridge_host_info(host_);
  const auto fail = [&](int code) {
    std::lock_guard guard(listener_error_mutex_);
    listener_error_ = user_text::say_filled(kListenFailed, {info.display_name, system_errors::errno_text(code)});
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  // Bound to the loopback address, so other machines cannot connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    // Saved before the close, which may overwrite errno.
    const int code = errno;
    ::close(listener);
    return fail(code);
  }
  // The port is read back because port 0 lets the system choose one; bound_port_ then holds the
  // real number.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  bound_port_ = ntohs(address.sin_port);
  diagnostic_log_commands::write_stderr("[Quillmar][{}] listening on 127.0.0.1:{}", info.log_name, bound_port_.load());
  try {
    // The bridge is process-wide; the listener holds it for the life of the process.
    std::thread([self = shared_from_this(), listener] { self->run_listener(listener); }).detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

// Every connection is read as its bytes come, side by side on this one thread, each within
// its own budget from its accept: a slow or silent client holds nobody else up.
void PremiereBridge::run_listener(int listener) {
  struct Connection {
    int fd;
    steady::time_point deadline;
    HttpRequestReader reader;
  };
  const BridgeHostInfo& info = bridge_host_info(host_);
  std::vector<Connection> open;
  std::vector<pollfd> watched;
  char chunk[4096];
  while (true) {
    // Slot 0 is the listener and slot i + 1 belongs to open[i]. The list is rebuilt on each round,
    // and new connections are added only after the loop below, so the pairing holds while results
    // are read.
    watched.assign(1, pollfd{listener, POLLIN, 0});
    auto wake = steady::now() + std::chrono::seconds(60);
    for (const auto& c : open) {
      watched.push_back(pollfd{c.fd, POLLIN, 0});
      wake = std::min(wake, c.deadline);
    }
    // Sleeps until the nearest deadline, or about 60 seconds when nothing is due. The extra
    // millisecond makes up for the fraction the cast drops, which would otherwise wake the loop
    // just before a deadline and make it spin.
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - steady::now()).count();
    if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait_ms) + 1)) < 0 &&
        errno != EINTR) {
      diagnostic_log_commands::write_stderr("[Quillmar][{}] accept failed: {}", info.log_name,
                                            std::error_code(errno, std::generic_category()).message());
      continue;
    }
    // Unfinished connections move to this list and finished ones are answered and closed, so
    // nothing is erased from open while it is being walked.
    std::vector<Connection> still;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      std::optional<Result<HttpRequest>> done;
      if (watched[i + 1].revents != 0) {
        const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got == 0) {
          done = Result<HttpRequest>(err(c.reader.closed_early()));
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
          done = Result<HttpRequest>(err(system_errors::errno_text(errno)));
        } else if (got > 0) {
          auto fed = c.reader.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
          if (!fed) done = Result<HttpRequest>(err(std::move(fed.error())));
          else if (*fed) done = Result<HttpRequest>(std::move(**fed));
        }
      }
      // Checked after the read, so a request completed in this same round is served even if its
      // deadline has just passed.
      if (!done && steady::now() >= c.deadline) done = Result<HttpRequest>(err(user_text::say(BRIDGE_TIMED_OUT)));
      if (!done) {
        still.push_back(std::move(c));
        continue;
      }
      serve_connection(c.fd, std::move(*done));
      ::close(c.fd);
    }
    open = std::move(still);
    if (watched[0].revents != 0) {
      // Non-blocking, so neither accept nor a later recv can stall the shared thread when the
      // readiness seen by poll is gone. One connection is taken per round; others in the queue
      // make the next poll return at once.
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        open.push_back(Connection{fd, steady::now() + BRIDGE_CONNECTION_BUDGET, {}});
      } else if (errno != EINTR && errno != EAGAIN) {
        diagnostic_log_commands::write_stderr("[Quillmar][{}] accept failed: {}", info.log_name,
                                              std::error_code(errno, std::generic_category()).message());
      }
    }
  }
}

// Sends what dispatch() answers. A request that could not be read or handled gets a log line and
// no HTTP answer, and the client just sees the connection close. The descriptor stays the
// listener's to close.
void PremiereBridge::serve_connection(int fd, Result<HttpRequest> request) {
  const BridgeHostInfo& info = bridge_host_info(host_);
  Result<void> written;
  if (request) {
    auto answer = dispatch(*request);
    if (answer) {
      written = write_http_response(fd, answer->first, answer->second);
    } else {
      written = err(std::move(answer.error()));
    }
  } else {
    written = err(std::move(request.error()));
  }
  if (!written) diagnostic_log_commands::write_stderr("[Quillmar][{}] request failed: {}", info.log_name, written.error());
}

// A request from an http or https origin is refused even with the right token, so a web page open
// in a browser cannot drive the bridge. Other callers are judged by the token header alone.
bool PremiereBridge::authorised(const HttpRequest& request) const {
  if (request.headers.empty()) return false;
  if (const auto origin = request.headers.find("origin"); origin != request.headers.end() && is_web_origin(origin->second)) {
    return false;
  }
  const auto token = request.headers.find("x-quillmar-bridge-token");
  return token != request.headers.end() && same_token(token->second, token_);
}

// Polling counts as a sign of life even with nothing to hand out. Until an answer arrives,
// repeated polls get the same request with the same request_id; pending_fetched records that a
// panel took it, which decides how wait_for_response times out.
std::optional<std::string> PremiereBridge::fetch_pending() {
  std::lock_guard guard(state_mutex_);
  state_.last_seen = now();
  // An answered request only waits for its submitter to take the answer; the panel polls
  // again at once, and handing it the request again would place the clip twice.
  if (!state_.pending || state_.response) return std::nullopt;
  state_.pending_fetched = true;
  return to_json_text(*state_.pending);
}

Result<std::pair<int, std::string>> PremiereBridge::dispatch(const HttpRequest& request) {
  const auto known = [&] { return request.path == "/ping" || request.path == "/request" || request.path == "/response"; };
  // Answered before the token check, since a browser's preflight request does not carry custom
  // headers such as the token.
  if (request.method == "OPTIONS") {
    if (known()) return std::pair<int, std::string>{204, ""};
    return std::pair<int, std::string>{404, std::string(kNotFound)};
  }
  // Comes before the path is looked at, so a caller without the token gets 403 for known and
  // unknown paths alike.
  if (!authorised(request)) return std::pair<int, std::string>{403, std::string(kForbidden)};
  if (request.method == "POST" && request.path == "/ping") {
    auto ping = read_bridge_ping(request.body);
    if (!ping) return err(std::move(ping.error()));
    note_ping(*ping);
    return std::pair<int, std::string>{200, std::string(kOk)};
  }
  if (request.method == "POST" && request.path == "/response") {
    auto result = read_bridge_response(request.body);
    if (!result) return err(std::move(result.error()));
    if (auto accepted = complete(*result); !accepted) return err(std::move(accepted.error()));
    return std::pair<int, std::string>{200, std::string(kOk)};
  }
  if (request.method == "GET" && request.path == "/request") {
    auto pending = fetch_pending();
    if (!pending) return std::pair<int, std::string>{204, ""};
    return std::pair<int, std::string>{200, std::move(*pending)};
  }
  return std::pair<int, std::string>{404, std::string(kNotFound)};
}

// The folder comes from the panel's audio_dir if not blank, else from the project file's parent,
// else it is cleared. Project and sequence names are overwritten even with nothing, but a missing
// or zero track count keeps the last known one.
void PremiereBridge::note_ping(const PremierePingRequest& ping) {
  std::lock_guard guard(state_mutex_);
  state_.last_seen = now();
  const std::string audio_dir = text::trimmed(ping.audio_dir.value_or(""));
  if (!audio_dir.empty()) {
    state_.audio_dir = audio_dir;
  } else if (ping.project_path) {
    state_.audio_dir = parent_folder_text(*ping.project_path);
  } else {
    state_.audio_dir.clear();
  }
  state_.project_name = ping.project_name.value_or("");
  state_.sequence_name = ping.sequence_name.value_or("");
  if (ping.audio_track_count && *ping.audio_track_count != 0) state_.audio_track_count = ping.audio_track_count;
}

Result<void> PremiereBridge::complete(const PremiereBridgeResponse& result) {
  std::lock_guard guard(state_mutex_);
  // Only the request now waiting can be answered. After a timeout pending is empty, so a late
  // answer fails here and cannot be taken for the result of the next import.
  if (!state_.pending || state_.pending->request_id != result.request_id) {
    return err(user_text::say_filled(kUnknownRequest, {bridge_host_info(host_).display_name}));
  }
  state_.project_name = result.project_name.value_or("");
  state_.sequence_name = result.sequence_name.value_or("");
  state_.last_seen = now();
  state_.response = result;
  // Pending is left in place for the waiter to clear, which is why fetch_pending also looks at
  // response.
  response_arrived_.notify_all();
  return {};
}

// Must be entered with state_mutex_ held through lock. With a timeout of 10 s, a request no panel
// took fails after 10 s, while one taken at 3 s gets a second period and fails after about 20 s.
Result<PremiereBridgeResponse> PremiereBridge::wait_for_response(std::unique_lock<std::mutex>& lock,
                                                                 const std::string& id,
                                                                 std::chrono::milliseconds timeout) {
  const std::string_view name = bridge_host_info(host_).display_name;
  auto deadline = steady::now() + timeout;
  bool extended = false;
  while (true) {
    // Tested before the deadline, so an answer that arrived just as time ran out is still
    // returned.
    if (state_.response) {
      PremiereBridgeResponse response = std::move(*state_.response);
      state_.response.reset();
      state_.pending.reset();
      if (response.request_id == id) return response;
      continue;
    }
    if (steady::now() >= deadline) {
      // A panel that took the request may be placing the clip right now: give it as long
      // again, then say so rather than let the user resend blindly.
      if (state_.pending_fetched && !extended) {
        extended = true;
        deadline = steady::now() + timeout;
        continue;
      }
      const bool fetched = state_.pending_fetched;
      // Withdraws the request, so a panel that polls after the timeout is not handed an import the
      // user was told had failed.
      state_.pending.reset();
      state_.pending_fetched = false;
      if (fetched) return err(user_text::say_filled(kTakenButSilent, {name}));
      return err(user_text::say_filled(kTimedOut, {name, name}));
    }
    // Releases the mutex while asleep, without which the listener thread could not store the
    // answer. A wake with no answer simply goes round the loop again.
    response_arrived_.wait_until(lock, deadline);
  }
}

Result<PremiereBridgeResponse> PremiereBridge::submit(PremiereBridgeRequest request, std::chrono::milliseconds timeout) {
  // Held for the whole wait, so a second import queues here and cannot overwrite the pending
  // request. It is taken before state_mutex_, which the wait has to release for the listener.
  std::lock_guard serial(import_lock_);
  std::unique_lock lock(state_mutex_);
  const std::string id = request.request_id;
  state_.pending = std::move(request);
  state_.pending_fetched = false;
  // Drops an earlier import's answer, which would otherwise end the new wait at once.
  state_.response.reset();
  return wait_for_response(lock, id, timeout);
}

NleSessionDto PremiereBridge::session(std::string_view fallback_source, std::chrono::milliseconds max_age) {
  (void)fallback_source;  // a std::mutex cannot be left unusable; the fallback never applies
  // Copied out in a scope of its own, so listener_error_mutex_ and state_mutex_ are never held
  // together here.
  std::optional<std::string> listener_error;
  {
    std::lock_guard guard(listener_error_mutex_);
    listener_error = listener_error_;
  }
  std::lock_guard guard(state_mutex_);
  NleSessionDto out;
  // A ping, a poll or an answer within max_age counts as connected. Names, folder and track count
  // are reported either way, so after a panel goes quiet they show what it last sent.
  const bool connected = state_.last_seen && now() - *state_.last_seen <= max_age;
  out.running = connected;
  out.companion_connected = connected;
  out.project_name = state_.project_name;
  out.timeline_name = state_.sequence_name;
  out.audio_track_count = state_.audio_track_count;
  out.source = listener_error ? *listener_error : std::string("local-http");
  out.audio_dir = host_ == BridgeHost::Audition ? audition_audio_dir(state_.audio_dir) : state_.audio_dir;
  return out;
}

std::shared_ptr<PremiereBridge> premiere_bridge() {
  // The first call builds the bridge and loads its token; C++ makes this initialisation run once
  // even if threads race. Every later call shares the same pending request and state.
  static const std::shared_ptr<PremiereBridge> bridge = PremiereBridge::for_host(BridgeHost::Premiere);
  return bridge;
}

std::shared_ptr<PremiereBridge> audition_bridge() {
  static const std::shared_ptr<PremiereBridge> bridge = PremiereBridge::for_host(BridgeHost::Audition);
  return bridge;
}

// The session's own folder wins over the configured one, and text of blanks counts as missing in
// both. None tells the caller that neither gave a folder.
std::optional<std::string> audition_session_output_directory(std::string_view session_audio_dir,
                                                             std::optional<std::string_view> output_directory) {
  if (std::string dir = text::trimmed(session_audio_dir); !dir.empty()) return dir;
  if (output_directory) {
    if (std::string dir = text::trimmed(*output_directory); !dir.empty()) return dir;
  }
  return std::nullopt;
}

NleSessionDto detect_bridge_session(BridgeHost host) {
  const auto bridge = host == BridgeHost::Audition ? audition_bridge() : premiere_bridge();
  // Asking for the session is what opens the port here, and repeated calls cost nothing more.
  // Right after the first call the session reads as not connected until the panel makes contact.
  bridge->start();
  return bridge->session(bridge_host_info(host).fallback_source, BRIDGE_LIVENESS);
}

}  // namespace quillmar::nle_commands
