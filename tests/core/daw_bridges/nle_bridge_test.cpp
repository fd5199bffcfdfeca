// The Premiere and Audition bridge over real loopback sockets, with this test as the panel.
#include "core/daw_bridges/nle_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/nle_bridge_client.h"

namespace quillmar::nle_commands {
namespace {

using testing::nle::BridgeClient;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so tests do not collide with each other or with a
// running bridge. Clients must therefore ask for bound_port() after start().
std::shared_ptr<PremiereBridge> started_bridge(BridgeHost host = BridgeHost::Premiere) {
  auto bridge = PremiereBridge::for_host(host, 0);
  bridge->start();
  return bridge;
}

// Holds a thread inside a signal handler until released: a submitter stopped at a chosen
// point, whatever the scheduler would have done.
class ThreadParking {
 public:
  // Two pipes, one for each direction: the handler reports on `entered_` that it has stopped the
  // thread, then blocks reading `release_` until the test writes to it.
  ThreadParking() {
    if (::pipe2(entered_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // A signal handler gets no object pointer, so it finds its pipe ends through static fields.
    // They are set before the handler is installed. Because they are shared, only one
    // ThreadParking may exist at a time.
    entered_fd_ = entered_[1];
    release_fd_ = release_[0];
    struct sigaction action {};
    action.sa_handler = &ThreadParking::hold;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGRTMIN + 4, &action, &previous_);
  }
  ThreadParking(const ThreadParking&) = delete;
  ThreadParking& operator=(const ThreadParking&) = delete;
  ~ThreadParking() {
    // A thread that is still held is let go first, then the earlier handler is put back, and the
    // pipes it used are closed last.
    release();
    ::sigaction(SIGRTMIN + 4, &previous_, nullptr);
    for (int fd : {entered_[0], entered_[1], release_[0], release_[1]}) ::close(fd);
  }
  // True once `thread` sits in the handler.
  bool park(pthread_t thread) {
    // The signal goes to this one thread and not to the process. The wait for the handler's byte
    // is limited to 60 seconds, so a thread that never arrives gives false instead of a hanging
    // test.
    if (::pthread_kill(thread, SIGRTMIN + 4) != 0) return false;
    pollfd entry{entered_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 60000) == 1 && ::read(entered_[0], &byte, 1) == 1;
  }
  void release() {
    // One byte frees one parked thread. The flag keeps the destructor from writing a second byte
    // after an explicit release.
    if (released_) return;
    released_ = true;
    const char byte = 0;
    (void)!::write(release_[1], &byte, 1);
  }

 private:
  // Runs in signal context, where few calls are allowed. write and read are among them; locks and
  // memory allocation are not.
  static void hold(int) {
    char byte = 0;
    (void)!::write(entered_fd_, &byte, 1);
    (void)!::read(release_fd_, &byte, 1);
  }
  static inline int entered_fd_ = -1;
  static inline int release_fd_ = -1;
  int entered_[2]{-1, -1};
  int release_[2]{-1, -1};
  struct sigaction previous_ {};
  bool released_ = false;
};

TEST(NleBridge, OptionsIsAnsweredFromThePathAlone) {
  auto bridge = started_bridge();
  // The client has an empty token and is still answered. A browser's preflight request cannot
  // carry the custom token header, so OPTIONS has to be decided before authorisation, whatever the
  // origin.
  BridgeClient client(bridge->bound_port(), "");
  EXPECT_EQ(client.status(client.raw("OPTIONS /request HTTP/1.1\r\n\r\n")), 204);
  EXPECT_EQ(client.status(client.raw("OPTIONS /ping HTTP/1.1\r\nOrigin: https://evil\r\n\r\n")), 204);
  EXPECT_EQ(client.status(client.raw("OPTIONS /other HTTP/1.1\r\n\r\n")), 404);
}

TEST(NleBridge, EveryAnswerCarriesExactlyThreeHeaders) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  const std::string answer = client.get("/request");
  // The whole answer is compared, so an added header, such as one that grants cross-origin access,
  // would fail the test, as would a different order.
  EXPECT_EQ(answer,
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(NleBridge, AuthorisationTable) {
  auto bridge = started_bridge();
  const std::string token = bridge->token();
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"", 403},
      {"X-Quillmar-Bridge-Token: " + token + "\r\nOrigin: https://example.com\r\n", 403},
      {"X-Quillmar-Bridge-Token: " + token + "\r\nOrigin:  http://localhost\r\n", 403},
      {"X-Quillmar-Bridge-Token: " + token + "\r\nOrigin: null\r\n", 204},
      {"X-Quillmar-Bridge-Token: " + token + "\r\nOrigin: file://\r\n", 204},
      {"x-QUILLMAR-bridge-TOKEN:   " + token + "  \r\n", 204},
      {"X-Quillmar-Bridge-Token: " + upper + "\r\n", 403},
      {"X-Quillmar-Bridge-Token: " + token.substr(1) + "\r\n", 403},
      {"X-Quillmar-Bridge-Token: " + token + "0\r\n", 403},
      {"Accept: */*\r\n", 403},
  };
  BridgeClient client(bridge->bound_port(), token);
  for (const auto& c : cases) {
    EXPECT_EQ(client.status(client.raw("GET /request HTTP/1.1\r\n" + c.headers + "\r\n")), c.status) << c.headers;
  }
}

TEST(NleBridge, UnknownPathsAreNotFoundOnlyAfterAuthorisation) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  BridgeClient stranger(bridge->bound_port(), std::string(64, 'a'));
  // The path is matched as a whole: a query or a trailing slash makes it unknown, and so does the
  // wrong method. With a wrong token the same requests get 403, so a client without the token
  // cannot learn which paths exist.
  EXPECT_EQ(client.status(client.get("/request?x=1")), 404);
  EXPECT_EQ(client.status(client.get("/request/")), 404);
  EXPECT_EQ(client.status(client.post("/request", "{}")), 404);
  EXPECT_EQ(stranger.status(stranger.get("/request?x=1")), 403);
  EXPECT_EQ(stranger.status(stranger.post("/request", "{}")), 403);
}

TEST(NleBridge, ContentLengthForms) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  const std::string body = R"({"a":"bcde"})";
  ASSERT_EQ(body.size(), 12u);
  // Writes the header by hand so that the length can be malformed. The size check above keeps the
  // valid forms of "12" equal to the real body.
  const auto with_length = [&](const std::string& value) {
    return client.raw("POST /ping HTTP/1.1\r\nX-Quillmar-Bridge-Token: " + bridge->token() +
                      "\r\nContent-Length: " + value + "\r\n\r\n" + body);
  };
  EXPECT_EQ(client.status(with_length("+12")), 200);
  EXPECT_EQ(client.status(with_length(" 12 ")), 200);
  // A length that cannot be read closes the connection without any answer, which the client sees
  // as an empty string and not as an error status.
  for (const std::string bad : {"-1", "12a", ""}) EXPECT_EQ(with_length(bad), "") << bad;
  // A ping body that is not JSON, or the wrong kind, is not answered either.
  EXPECT_EQ(client.post("/ping", "nope"), "");
  // The track count is unsigned, so a negative number makes the whole ping unreadable.
  EXPECT_EQ(client.post("/ping", R"({"audio_track_count":-1})"), "");
}

TEST(NleBridge, OversizedRequestIsRefusedBeforeItsBody) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  // Only the header block is sent: the answer (none) comes without waiting for the body.
  EXPECT_EQ(client.raw("POST /ping HTTP/1.1\r\nX-Quillmar-Bridge-Token: " + bridge->token() +
                       "\r\nContent-Length: 65500\r\n\r\n"),
            "");
  // A flood of bytes with no end of headers is dropped as well. The normal request after it shows
  // that the bridge goes on serving.
  EXPECT_EQ(client.raw(std::string(70000, 'x')), "");
  EXPECT_EQ(client.status(client.get("/request")), 204);
}

TEST(NleBridge, SilentAndTricklingClientsAreCutAndTheNextIsServed) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  {
    // Connected before the others and sends nothing. Connections are served one after another, so
    // this one holds up the rest until its time is over.
    auto silent = client.open();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      auto fd = client.open();
      // The first 48 characters alone take about 7 seconds at 150 ms each, and each byte arrives
      // long before 3 s have passed. A time limit on single reads would never end this connection;
      // the limit has to cover the whole request.
      const std::string text = "GET /request HTTP/1.1\r\nX-Quillmar-Bridge-Token: " + bridge->token();
      for (std::size_t i = 0; !stop && i < text.size(); ++i) {
        // Once the bridge has closed the connection, sending fails. The flag turns that into an
        // error return, where a SIGPIPE would end the test process.
        if (::send(fd.get(), &text[i], 1, MSG_NOSIGNAL) <= 0) break;
        std::this_thread::sleep_for(150ms);
      }
    });
    // Served after the silent and the trickling connections have had their 3 s each.
    EXPECT_EQ(client.status(client.get("/request")), 204);
    EXPECT_EQ(BridgeClient::read_all(silent.get()), "");
    // Must be set before the join, which would otherwise wait for the rest of the text to be sent.
    stop = true;
    trickle.join();
  }
}

TEST(NleBridge, PingRules) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  // No audio folder is given, so it is derived from the project path: trimmed, then cut back to
  // its parent, /Projects.
  EXPECT_EQ(client.status(client.post("/ping", R"({"project_name":"P","sequence_name":"S","audio_track_count":3,
                                                   "project_path":" /Projects/a.prproj "})")),
            200);
  auto session = bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS);
  EXPECT_TRUE(session.companion_connected);
  EXPECT_TRUE(session.running);
  EXPECT_EQ(session.project_name, "P");
  EXPECT_EQ(session.timeline_name, "S");
  EXPECT_EQ(session.audio_dir, "/Projects");
  EXPECT_EQ(session.audio_track_count, 3u);
  EXPECT_EQ(session.source, "local-http");

  // A ping replaces the stored names and folder, so fields it leaves out become empty, and a blank
  // folder counts as empty. Unknown keys are ignored.
  EXPECT_EQ(client.status(client.post("/ping", R"({"audio_track_count":0,"audio_dir":"  ","extra":[1]})")), 200);
  session = bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS);
  EXPECT_EQ(session.audio_track_count, 3u);  // a count of 0 keeps the one before
  EXPECT_EQ(session.audio_dir, "");
  EXPECT_EQ(session.project_name, "");

  // An explicit audio folder takes precedence over the one derived from the project path. In the
  // ping after it, the path has no folder part and is reported as it stands.
  EXPECT_EQ(client.status(client.post("/ping", R"({"audio_dir":" /Media ","project_path":"/Projects/a.prproj"})")), 200);
  EXPECT_EQ(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).audio_dir, "/Media");
  EXPECT_EQ(client.status(client.post("/ping", R"({"project_path":"a.prproj"})")), 200);
  EXPECT_EQ(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).audio_dir, "a.prproj");
}

TEST(NleBridge, AuditionReportsTheConformedFilesFolder) {
  auto bridge = started_bridge(BridgeHost::Audition);
  BridgeClient client(bridge->bound_port(), bridge->token());
  // The subfolder is appended unless the path already ends in it. An empty folder stays empty and
  // does not turn into "/Conformed Files".
  const std::pair<std::string, std::string> cases[] = {
      {"/S/Conformed Files", "/S/Conformed Files"}, {"/S", "/S/Conformed Files"}, {"", ""}};
  for (const auto& [stored, reported] : cases) {
    const nlohmann::json ping = {{"audio_dir", stored}};
    ASSERT_EQ(client.status(client.post("/ping", ping.dump())), 200);
    EXPECT_EQ(bridge->session(AUDITION_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).audio_dir, reported) << stored;
  }
}

TEST(NleBridge, RequestTravelsToThePanelAndItsResultBack) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  PremiereBridgeRequest request{"id-1", "/tmp/a.wav", 2.0, std::string("100"), 2u, std::nullopt};
  // submit() blocks until the panel answers or the wait runs out, so it needs a thread of its own
  // while this one plays the panel.
  auto submitted = std::async(std::launch::async, [&] { return bridge->submit(request, 20s); });
  std::string fetched;
  // The submitting thread may not have queued the request yet, in which case the answer is 204 and
  // the panel asks again.
  while (true) {
    const std::string answer = client.get("/request");
    if (client.status(answer) == 200) {
      fetched = BridgeClient::body(answer);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The start sample is not set and does not appear at all. The ticks travel as a string and not
  // as a number.
  EXPECT_EQ(fetched, R"({"request_id":"id-1","file":"/tmp/a.wav","duration_seconds":2.0,"position_ticks":"100","track_index":2})");
  // The same request stays pending for every poll until it is answered.
  EXPECT_EQ(client.status(client.get("/request")), 200);
  // A result with a foreign id is not answered and leaves the pending request alone; the next post
  // with the right id is still accepted.
  EXPECT_EQ(client.post("/response", R"({"request_id":"other","ok":true})"), "");
  EXPECT_EQ(client.status(client.post("/response", R"({"request_id":"id-1","ok":false,"error":"E","sequence_name":"S",
                                                      "end_ticks":"9","unknown":1})")),
            200);
  auto answer = submitted.get();
  ASSERT_TRUE(answer) << answer.error();
  // A panel that reports failure has still answered, so submit() returns a value and the failure
  // is in its `ok` field. Its error branch is for a result that never came.
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "E");
  EXPECT_EQ(answer->end_ticks, "9");
  EXPECT_EQ(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).timeline_name, "S");
  EXPECT_EQ(client.status(client.get("/request")), 204);
}

// The panel polls again as soon as it has posted its result; the submitter may not have
// woken to take that result yet.
TEST(NleBridge, AnsweredRequestIsNotHandedOutAgain) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  ThreadParking parking;
  std::optional<Result<PremiereBridgeResponse>> answer;
  std::thread submitter([&] {
    answer = bridge->submit({"once", "/tmp/a.wav", 1.0, std::nullopt, std::nullopt, std::nullopt}, 20s);
  });
  while (client.status(client.get("/request")) != 200) std::this_thread::sleep_for(5ms);
  // Fetched, so the submitter is waiting for the result: stopped there, it cannot take it.
  EXPECT_TRUE(parking.park(submitter.native_handle()));
  // The result arrives while the submitter is stopped. The request must stop being offered at this
  // moment, and not only when the submitter wakes to collect the answer.
  EXPECT_EQ(client.status(client.post("/response", R"({"request_id":"once","ok":true})")), 200);
  EXPECT_EQ(client.status(client.get("/request")), 204) << "handed out again, the clip would be placed twice";
  // Has to come before the join, since the submitter cannot finish while it sits in the handler.
  parking.release();
  submitter.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE((*answer)->ok);
}

TEST(NleBridge, UnfetchedRequestTimesOutAndALateResultIsNotAnswered) {
  auto bridge = started_bridge();
  BridgeClient client(bridge->bound_port(), bridge->token());
  // No panel polls during these 50 ms. On timeout the request is withdrawn, so the late result
  // finds no match and the next poll gets 204.
  auto answer = bridge->submit({"late", "/tmp/a.wav", 1.0, std::nullopt, std::nullopt, std::nullopt}, 50ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "等待 Premiere companion 超时。请在 Premiere 中打开 Quillmar Import 面板。");
  EXPECT_EQ(client.post("/response", R"({"request_id":"late","ok":true})"), "");
  EXPECT_EQ(client.status(client.get("/request")), 204);
}

TEST(NleBridge, FetchedRequestGetsTheWaitAgainThenItsOwnText) {
  auto bridge = started_bridge(BridgeHost::Audition);
  BridgeClient client(bridge->bound_port(), bridge->token());
  auto submitted = std::async(std::launch::async, [&] {
    // The poll below must fetch the request within these 300 ms, or the test would get the other
    // timeout text. A fetched request may already have been carried out, so its message says to
    // check the timeline before sending again.
    return bridge->submit({"taken", "/tmp/a.wav", 1.0, std::nullopt, std::nullopt, 5}, 300ms);
  });
  while (client.status(client.get("/request")) != 200) std::this_thread::sleep_for(5ms);
  auto answer = submitted.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Audition 面板已取走导入请求，但没有在时限内回报结果；片段可能已在时间线上，请先检查再决定是否重发。");
  EXPECT_EQ(client.status(client.get("/request")), 204);
}

TEST(NleBridge, StartFromManyThreadsBindsOnce) {
  auto bridge = PremiereBridge::for_host(BridgeHost::Premiere, 0);
  std::vector<std::thread> threads;
  // All eight calls race on one bridge. Whichever comes first binds the port, and the others must
  // neither fail nor replace the working state with an error.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { bridge->start(); });
  for (auto& t : threads) t.join();
  EXPECT_NE(bridge->bound_port(), 0);
  EXPECT_EQ(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).source, "local-http");
}

TEST(NleBridge, TakenPortIsReportedAsTheSource) {
  auto holder = BridgeClient::listen_anywhere();
  // The port is already held by a listening socket, so binding fails. start() still returns
  // normally, and the reason reaches the user through the session's source text.
  auto bridge = PremiereBridge::for_host(BridgeHost::Audition, holder.second);
  bridge->start();
  const auto session = bridge->session(AUDITION_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS);
  EXPECT_TRUE(session.source.starts_with("Audition 本地桥接启动失败：")) << session.source;
  EXPECT_FALSE(session.companion_connected);
  ::close(holder.first);
}

TEST(NleBridge, LivenessEdgeIsFourSeconds) {
  auto bridge = started_bridge();
  // The time is shared with the clock function, which holds its own reference. Moving it here
  // moves the bridge's clock without any waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  bridge->set_clock([now] { return *now; });
  EXPECT_FALSE(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).companion_connected);
  BridgeClient client(bridge->bound_port(), bridge->token());
  // An authorised poll counts as a sign of life, even with nothing to fetch and no ping sent.
  ASSERT_EQ(client.status(client.get("/request")), 204);
  *now += 4s;
  // The limit is inclusive: a contact exactly 4 s old still counts as live, and one of 4.001 s
  // does not.
  EXPECT_TRUE(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).companion_connected);
  *now += 1ms;
  EXPECT_FALSE(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).running);
}

TEST(NleBridge, RequestJsonLeavesOutWhatIsAbsent) {
  // JSON has no NaN, so the duration becomes null. A missing position is also written as null,
  // while a missing track index or start sample is left out altogether.
  EXPECT_EQ(to_json_text({"a", "/f", std::nan(""), std::nullopt, std::nullopt, std::nullopt}),
            R"({"request_id":"a","file":"/f","duration_seconds":null,"position_ticks":null})");
  EXPECT_EQ(to_json_text({"a", "/f", 0.5, "48000", std::nullopt, 48000}),
            R"({"request_id":"a","file":"/f","duration_seconds":0.5,"position_ticks":"48000","start_sample":48000})");
}

TEST(NleBridge, ResponseReaderRequiresIdAndOk) {
  EXPECT_FALSE(read_bridge_response(R"({"ok":true})"));
  EXPECT_FALSE(read_bridge_response(R"({"request_id":"a"})"));
  EXPECT_FALSE(read_bridge_response(R"({"request_id":"a","ok":"yes"})"));
  // An optional field of the wrong type makes the whole response unreadable. A null in its place
  // reads as absent, and unknown keys are ignored, as the next case shows.
  EXPECT_FALSE(read_bridge_response(R"({"request_id":"a","ok":true,"message":3})"));
  auto read = read_bridge_response(R"({"request_id":"a","ok":true,"message":null,"x":{}})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->message);
}

TEST(NleBridge, AuditionOutputFolderIsTheFirstGiven) {
  EXPECT_EQ(audition_session_output_directory(" /S/Conformed Files ", "/out"), "/S/Conformed Files");
  // A blank session folder counts as not given, so the second folder is used, trimmed like the
  // first. With neither, the result is nullopt and not an empty path.
  EXPECT_EQ(audition_session_output_directory(" ", std::string_view(" /out ")), "/out");
  EXPECT_EQ(audition_session_output_directory("", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quillmar::nle_commands
