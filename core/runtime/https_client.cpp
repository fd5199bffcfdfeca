/*
 * Runs blocking HTTPS GET requests through libcurl and sorts each result into complete, stopped,
 * no_response or read_error. get_stream builds a fresh easy handle per call and gives it a
 * Transfer on its own stack; libcurl then calls header_line for the head and body_piece for the
 * body, and finish_head passes the final head to the caller ahead of any body byte. A caller's
 * false sets the stopped flag, which get_stream checks before libcurl's own code. get_small is
 * built on get_stream and collects a bounded body in memory.
 */
#include "core/runtime/https_client.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <mutex>

#include "core/base/text.h"

namespace quillmar::https_client {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kStallSeconds = 30;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer's callbacks share.
struct Transfer {
  HttpHead head;
  bool head_done = false;
  // Set when a caller's callback returns false. body_piece then returns 0, which libcurl reports
  // as a write error, so this flag is what marks a deliberate stop.
  bool stopped = false;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::span<const char>)>* on_body = nullptr;
};

// Each header line; a status line starts a new head (a redirect's or a 100's came first).
size_t header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line = text::trim_ascii_space(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    t.head = HttpHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      t.head.status_text = std::string(text::trim_ascii_space(line.substr(space + 1)));
      // "HTTP/1.1 206 Partial Content" leaves the text "206 Partial Content", and strtol stops at
      // the space with 206.
      t.head.status = std::strtol(t.head.status_text.c_str(), nullptr, 10);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are stored in lower case, as header() expects; a repeated header keeps its last value.
    t.head.headers[text::ascii_lowercase(text::trim_ascii_space(line.substr(0, colon)))] =
        std::string(text::trim_ascii_space(line.substr(colon + 1)));
  }
  return size * count;
}

// The head is final once the first body byte arrives, or once the transfer ends.
bool finish_head(Transfer& t) {
  // Later calls just report whether the transfer was stopped, so on_head runs at most once.
  if (t.head_done) return !t.stopped;
  t.head_done = true;
  if (t.on_head != nullptr && !(*t.on_head)(t.head)) t.stopped = true;
  return !t.stopped;
}

size_t body_piece(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!finish_head(t)) return 0;
  if (t.on_body != nullptr && !(*t.on_body)(std::span<const char>(data, size * count))) {
    t.stopped = true;
    return 0;
  }
  return size * count;
}

// Stores pointers to t and error_buffer in the handle, so both must outlive it. An empty result
// means libcurl could not create a handle.
std::unique_ptr<CURL, EasyFree> make_easy(const HttpsClient& client, const std::string& url, Transfer& t,
                                          char* error_buffer) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return easy;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Only HTTPS, for the first request and every redirect.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (client.ca_file()) curl_easy_setopt(e, CURLOPT_CAINFO, client.ca_file()->c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A head that takes longer than 30 s, or a body that stalls for 30 s, is a time-out.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (client.ipv4_only()) curl_easy_setopt(e, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(e, CURLOPT_USERAGENT, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, body_piece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 1L << 20);
  return easy;
}

std::string error_text(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<void> global_init() {
  // Runs once per process; a failure is stored too, and later calls return it again.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return err(curl_easy_strerror(code));
  return {};
}

std::optional<std::string> HttpHead::header(std::string_view lower_name) const {
  const auto found = headers.find(std::string(lower_name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

HttpsClient::HttpsClient(bool ipv4_only, std::optional<std::string> ca_file)
    : ipv4_only_(ipv4_only), ca_file_(std::move(ca_file)) {}

HttpOutcome HttpsClient::get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                                            const std::function<bool(const HttpHead&)>& on_head,
                                            const std::function<bool(std::span<const char>)>& on_body,
                                            long whole_seconds) const {
  Transfer t;
  t.on_head = &on_head;
  t.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto easy = make_easy(*this, url, t, error_buffer);
  if (!easy) return {HttpOutcome::Kind::no_response, false, "curl_easy_init failed"};
  // Zero or less leaves the transfer without an overall limit; the connect and stall limits still
  // apply.
  if (whole_seconds > 0) curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, whole_seconds);
  std::unique_ptr<curl_slist, ListFree> headers;
  if (range_from) {
    // The range is open-ended: 500 asks for byte 500 onwards. A server that honours it answers
    // with status 206, which the caller can see in the head.
    const std::string range = fmt::format("Range: bytes={}-", *range_from);
    headers.reset(curl_slist_append(nullptr, range.c_str()));
    // libcurl keeps this pointer without copying the list, so headers has to live past
    // curl_easy_perform.
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  const CURLcode code = curl_easy_perform(easy.get());
  if (t.stopped) return {HttpOutcome::Kind::stopped, false, {}};
  if (code == CURLE_OK) {
    // An empty body never reaches body_piece, so on_head is called here and can still stop.
    if (!finish_head(t)) return {HttpOutcome::Kind::stopped, false, {}};
    return {HttpOutcome::Kind::complete, false, {}};
  }
  const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // The head counts as arrived once its status line and end were read.
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 0 || t.head.status == 0) return {HttpOutcome::Kind::no_response, timed_out, error_text(code, error_buffer)};
  // When the failure came before any body byte, on_head still gets the head first.
  if (!finish_head(t)) return {HttpOutcome::Kind::stopped, false, {}};
  return {HttpOutcome::Kind::read_error, timed_out, error_text(code, error_buffer)};
}

HttpsClient::SmallResponse HttpsClient::get_small(const std::string& url, std::uint64_t max_bytes,
                                                 long whole_seconds) const {
  SmallResponse response;
  // Without a positive whole_seconds the overall limit is 10 + 2 * 30 = 70 seconds.
  response.outcome = get_stream(
      url, std::nullopt,
      [&](const HttpHead& head) {
        response.head = head;
        return true;
      },
      [&](std::span<const char> piece) {
        // A body of exactly max_bytes passes: with a limit of 10 and 8 bytes held, 2 more fit and
        // 3 stop the transfer.
        if (response.body.size() + piece.size() > max_bytes) return false;
        response.body.append(piece.data(), piece.size());
        return true;
      },
      whole_seconds > 0 ? whole_seconds : kConnectTimeoutSeconds + 2 * kStallSeconds);
  // The head callback above always returns true, so stopped can only mean the size limit here.
  // Pieces accepted earlier stay in response.body.
  if (response.outcome.kind == HttpOutcome::Kind::stopped) {
    response.outcome = {HttpOutcome::Kind::read_error, false, fmt::format("body larger than {} bytes", max_bytes)};
  }
  return response;
}


}  // namespace quillmar::https_client
