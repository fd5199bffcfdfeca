// Reading requests and writing answers, seen byte for byte through a raw socket.
#include <gtest/gtest.h>

#include <string>

#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::http_reading_cases {
namespace {

// Ends in its own CRLF, so a request is built by plain joining: request line, kAuth, further
// header lines, then one more "\r\n" that closes the header block.
const std::string kAuth = std::string("x-quillmar-ai-token: ") + kServiceToken + "\r\n";

// One service process serves the whole suite, so its error text piles up from test to test. A text
// waited for in one test must therefore not be one that an earlier test already caused.
class HttpReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Both limits are cut to 300 ms so that the test with a silent client ends quickly.
    service_ = new RunningService(dir_->path() / "root", {{"QUILLMAR_TEST_SERVICE_READ_TIMEOUT_MS", "300"},
                                                         {"QUILLMAR_TEST_SERVICE_HEADER_DEADLINE_MS", "300"}});
  }
  static void TearDownTestSuite() {
    // The service goes first: its destructor kills the process and waits for it, so nothing runs
    // in the directory any more when dir_ is deleted.
    delete service_;
    delete dir_;
  }
  static std::uint16_t port() { return service_->port(); }
  static inline TempDir* dir_ = nullptr;
  static inline RunningService* service_ = nullptr;
};

// The head every answer carries, for a body of this length.
std::string head(long status, const std::string& reason, std::size_t length) {
  // Tests compare this text as a whole, so the order of the headers, their spelling and the
  // closing blank line count. The length is in bytes, which is what std::string::size() gives.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

TEST_F(HttpReadingTest, RefusalsOfTheHeaderBlock) {
  struct Case {
    std::string request;
    long status;
    std::string message;  // empty: the request reaches routing (a POST body check answers)
  };
  const std::string get = "GET /v1/health HTTP/1.1\r\n";
  // Repeated headers differ in case between the two lines, which shows that names are matched
  // without regard to case; two equal Content-Length values are refused as well. The Origin row
  // carries no token and still gets 400, so these checks come before authorisation. 8388609 is 8
  // MiB plus one, and it is refused from the header alone: no body byte is sent.
  const Case cases[] = {
      {get + kAuth + "Content-Length: -1\r\n\r\n", 400, "content-length is invalid"},
      {get + kAuth + "Content-Length: \r\n\r\n", 400, "content-length is invalid"},
      {get + kAuth + "Content-Length: 5x\r\n\r\n", 400, "content-length is invalid"},
      {get + kAuth + "Content-Length: +\r\n\r\n", 400, "content-length is invalid"},
      {get + kAuth + "Content-Length: 8388609\r\n\r\n", 413, "request body is too large"},
      {get + kAuth + "Content-Length: 1\r\ncontent-length: 1\r\n\r\nx", 400,
       "duplicate content-length headers are not supported"},
      {get + "Origin: a\r\norigin: b\r\n\r\n", 400, "duplicate origin headers are not supported"},
      {get + "Authorization: Bearer x\r\nX-Quillmar-AI-Token: y\r\n\r\n", 400,
       "duplicate authentication headers are not supported"},
      {get + "x-quillmar-ai-token: x\r\nAUTHORIZATION: Basic y\r\n\r\n", 400,
       "duplicate authentication headers are not supported"},
      {get + kAuth + "Transfer-Encoding: chunked\r\n\r\n", 400, "chunked transfer encoding is not supported"},
      {get + kAuth + "Transfer-Encoding: gzip\r\n\r\n", 400, "chunked transfer encoding is not supported"},
      {get + kAuth + "Transfer-Encoding: identity\r\ntransfer-encoding: identity\r\n\r\n", 400,
       "duplicate transfer-encoding headers are not supported"},
      {get + kAuth + "no colon here\r\n\r\n", 400, "malformed HTTP header"},
      {"\r\n\r\n", 400, "request line is missing"},
      {" \r\n\r\n", 400, "request method is missing"},
      {"GET\r\n\r\n", 400, "request path is missing"},
  };
  for (const Case& c : cases) {
    const Response r = raw_exchange(port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    const auto body = r.json();
    EXPECT_EQ(body["message"], c.message) << c.request;
    // In this table 413 goes with its own error code, and the 400 rows share the other one.
    EXPECT_EQ(body["error"], c.status == 413 ? "request_too_large" : "invalid_request");
    EXPECT_EQ(body["ok"], false);
  }
}

TEST_F(HttpReadingTest, AcceptedForms) {
  struct Case {
    std::string request;
    long status;
  };
  const std::string get = "GET /v1/health HTTP/1.1\r\n";
  // The first row has no HTTP version and the second ends its lines with a bare "\n" up to the
  // blank line. "+5" is read as 5, the size of "hello". The scheme may be "Bearer" or "bearer" but
  // not "BEARER"; the last two rows are well-formed requests that fail only on the token, hence
  // 401 and not 400.
  const Case cases[] = {
      {"GET /v1/health\r\n" + kAuth + "\r\n", 200},
      {"GET /v1/health HTTP/1.1\n" + std::string("x-quillmar-ai-token: ") + kServiceToken + "\nConnection: keep-alive\r\n\r\n",
       200},
      {get + kAuth + "Transfer-Encoding: IDENTITY\r\n\r\n", 200},
      {get + kAuth + "Content-Length: +5\r\n\r\nhello", 200},
      {get + "AUTHORIZATION: Bearer " + kServiceToken + "\r\n\r\n", 200},
      {get + "authorization: bearer " + kServiceToken + "\r\n\r\n", 200},
      {get + "Authorization: BEARER " + kServiceToken + "\r\n\r\n", 401},
      {get + "Authorization: Basic " + kServiceToken + "\r\n\r\n", 401},
  };
  for (const Case& c : cases) {
    const Response r = raw_exchange(port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
  }
}

TEST_F(HttpReadingTest, EveryAnswerCarriesExactlyTheFixedHead) {
  // The client asks for keep-alive, yet the expected head still says "Connection: close".
  // raw_exchange depends on that, since it reads until the service closes.
  const Response ok = raw_exchange(port(), "GET /v1/health HTTP/1.1\r\n" + kAuth + "Connection: keep-alive\r\n\r\n");
  // The expected length comes from the bytes that really arrived, so a Content-Length that
  // disagrees with the body fails here.
  EXPECT_EQ(ok.head, head(200, "OK", ok.body.size()));
  const Response refused = raw_exchange(port(), "GET /v1/health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.head, head(401, "Unauthorized", refused.body.size()));
  // Compared as text because parsing would hide the layout: two-space indent, keys in order and no
  // newline after the last brace.
  EXPECT_EQ(refused.body,
            "{\n  \"error\": \"unauthorized\",\n  \"message\": \"a valid Quillmar AI service token is required\",\n"
            "  \"ok\": false\n}");
  const Response missing = raw_exchange(port(), "GET /nowhere HTTP/1.1\r\n" + kAuth + "\r\n");
  EXPECT_EQ(missing.head, head(404, "Not Found", missing.body.size()));
}

TEST_F(HttpReadingTest, AHeaderBlockOfExactly65536BytesIsReadAndOneMoreIsRefused) {
  const std::string start = "GET /v1/health HTTP/1.1\r\n" + kAuth + "X-Fill: ";
  // The fill makes up whatever the start leaves: a start of 100 bytes would get 65436 letters. The
  // limit counts the bytes before the blank line, so the four bytes of "\r\n\r\n" come on top and
  // 65540 are sent.
  const std::string exact = start + std::string(65536 - start.size(), 'a');
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(raw_exchange(port(), exact + "\r\n\r\n").status, 200);
  const Response over = raw_exchange(port(), exact + "a\r\n\r\n");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.json()["message"], "request headers are too large");
  // Without any terminator the refusal comes once the buffer passes the limit.
  const Response endless = raw_exchange(port(), exact + std::string(5000, 'b'));
  // These 70536 bytes hold no blank line, so the service has to give up on size alone instead of
  // waiting for the end of the headers.
  EXPECT_EQ(endless.json()["message"], "request headers are too large");
}

TEST_F(HttpReadingTest, TheBodyIsExactlyContentLengthBytesUpTo8MiB) {
  // A body of 8 MiB is read whole (routing then refuses it as JSON: the lock is free).
  const std::string big(8388608, ' ');
  const Response at_limit =
      raw_exchange(port(), "POST /v1/generate HTTP/1.1\r\n" + kAuth + "Content-Length: 8388608\r\n\r\n" + big);
  EXPECT_EQ(at_limit.status, 400);
  EXPECT_EQ(at_limit.json()["error"], "invalid_json");
  // Spaces are valid JSON whitespace, so the parser runs to the very end. The column equals the
  // body size, which proves that no byte was lost on the way.
  EXPECT_EQ(at_limit.json()["message"], "EOF while parsing a value at line 1 column 8388608");
  // Bytes beyond Content-Length are not part of the body.
  const Response cut = raw_exchange(port(), "POST /v1/generate HTTP/1.1\r\n" + kAuth + "Content-Length: 2\r\n\r\n[]garbage");
  // Column 2 is the end of "[]": the parser saw an empty array and nothing of "garbage".
  EXPECT_EQ(cut.json()["message"], "invalid length 0, expected struct GenerateRequest with 16 elements at line 1 column 2");
  // A body without Content-Length is ignored.
  const Response ignored = raw_exchange(port(), "POST /v1/generate HTTP/1.1\r\n" + kAuth + "\r\n[]");
  // Column 0 means the parser was given an empty text, although "[]" was sent.
  EXPECT_EQ(ignored.json()["message"], "EOF while parsing a value at line 1 column 0");
}

TEST_F(HttpReadingTest, AClientThatSendsNothingIsAnsweredAfterTheReadTimeOut) {
  RawConnection silent(port());
  // receive_all returns only once the service has answered and closed, so the test lasts about as
  // long as the read limit.
  const Response r = parse_raw(silent.receive_all());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "invalid_request");
  // Only the beginning is compared; the reason after the colon is left open.
  EXPECT_TRUE(r.json()["message"].get<std::string>().starts_with("failed to read request: ")) << r.body;
  EXPECT_TRUE(service_->wait_for_error_text("request failed: failed to read request: "));
}

TEST_F(HttpReadingTest, AClientThatClosesAtOnceIsLogged) {
  {
    // The inner block ends the connection through the destructor before the log is searched.
    RawConnection closing(port());
  }
  EXPECT_TRUE(service_->wait_for_error_text("request failed: connection closed before request headers\n"));
  RawConnection partial(port());
  // Ten bytes are promised and three are sent. There is no token either, yet the log speaks of the
  // body, so the body is read before the token is checked.
  partial.send("POST /v1/generate HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // Closed by hand, because the object itself lives until the end of the test and the service
  // would otherwise run into its time limit instead.
  partial.close();
  EXPECT_TRUE(service_->wait_for_error_text("request failed: connection closed before request body\n"));
}

}  // namespace
}  // namespace quillmar::testing::http_reading_cases
