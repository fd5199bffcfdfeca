// The manifest fetch and the resumable download against a loopback HTTPS server.
#include "core/model_packs/download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/hash.h"
#include "core/base/user_text.h"
#include "core/model_packs/manifest.h"
#include "core/model_packs/model_download.h"
#include "core/runtime/app_runtime.h"
#include "tests/support/https_loopback.h"
#include "tests/support/test_env.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::LoopbackHttpsServer;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Exercises the resumable download and the manifest fetch over loopback HTTPS, and the asset
// choice, progress and speed arithmetic around them directly. A download test registers a handler,
// usually plants a partial file beside the target, runs the download and then compares the Range
// headers the server saw with what is left on disk. A fake clock replaces the pauses between
// retries, and a locked list collects progress, because some downloads run on a worker thread.
// Manifest tests serve a JSON body and check which client got through and how many requests it
// took. Handlers have to be registered before the call under test.
const std::string kBody = [] {
  std::string body;
  // The pattern has a period of 26, so a part joined at the wrong offset shows up: offset 40 holds
  // 'o' (40 % 26 = 14), while offset 10 holds 'k'.
  for (int i = 0; i < 100; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}();

ModelServer server_of(const LoopbackHttpsServer& server) { return ModelServer{server.host(), server.ca_file()}; }

std::shared_ptr<const ModelDownloadClient> client_of(const LoopbackHttpsServer& server, bool ipv4 = true) {
  return *model_download_client(ipv4, server_of(server));
}

// Time moves only when the download sleeps; nothing waits for real.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds step{0};  // added on every reading
  int sleeps = 0;
  DownloadSeams seams() {
    // Starting from the system seams keeps every hook other than the clock and the sleep real.
    auto s = DownloadSeams::system();
    s.now = [this] {
      // The step is added before the time is returned, so with a step of one second two readings
      // in a row are a full second apart even though no sleep came between them.
      now += step;
      return now;
    };
    s.sleep = [this](std::chrono::milliseconds pause) {
      now += pause;
      ++sleeps;
    };
    return s;
  }
};

// Collects progress for later checks. The lock is needed where the download reports from a worker
// thread while the test thread calls count(); reading seen directly is fine only once the download
// has returned.
struct Reports {
  std::mutex mutex;
  std::vector<DownloadProgress> seen;
  DownloadProgressReporter reporter() {
    return [this](std::string_view phase, std::uint64_t done, std::uint64_t total, std::uint64_t speed,
                  std::string_view message) {
      std::lock_guard lock(mutex);
      seen.push_back(make_progress("voxcpm", phase, done, total, speed, message));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Answers a Range request from `body` as a server that honours ranges would.
void answer_range(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  const std::string range = req.get_header_value("Range");
  std::size_t from = 0;
  // stoul stops at the first character that is not a digit, so "bytes=40-" gives 40. An end
  // position would be ignored: the answer runs to the end of the body.
  if (range.starts_with("bytes=")) from = std::stoul(range.substr(6));
  if (range.empty()) {
    res.status = 200;
    res.set_content(body, "application/octet-stream");
    return;
  }
  res.status = 206;
  // The last position is inclusive. Resuming at 40 in a 100-byte body gives "bytes 40-99/100" with
  // 60 bytes of content.
  res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                      std::to_string(body.size()));
  res.set_content(body.substr(from), "application/octet-stream");
}

// Sends the head and the first `keep` bytes of `length`, then drops the connection.
void answer_and_drop(httplib::Response& res, int status, std::size_t length, std::size_t keep, const std::string& body) {
  res.status = status;
  res.set_content_provider(length, "application/octet-stream",
                           [keep, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // The provider is called again with the offset reached so far. With
                             // keep 60 the first call writes 60 bytes and returns true; the next
                             // one starts at offset 60 and returns false, which makes httplib
                             // abandon the response short of the promised length. With keep 0 only
                             // the head goes out.
                             if (offset < keep) sink.write(body.data() + offset, keep - offset);
                             return offset < keep;
                           });
}

// Shared set-up for downloads of /pack into a temporary directory. Tests differ in their handler,
// in the partial file they plant and in the size the asset claims.
class DownloadTest : public ::testing::Test {
 protected:
  Result<DownloadedFile> download(const RemoteAsset& asset) {
    return download_asset_to_path(false, *client_of(server_), asset, target_, control_, reports_.reporter(),
                                  "正在下载模型...", time_.seams());
  }
  // The size is what the manifest would state. Passing 0 means it is unknown, and the downloader
  // then has to learn the total from the response headers.
  RemoteAsset asset(std::uint64_t size = 100) { return RemoteAsset{server_.url("/pack"), size, ""}; }
  fs::path partial() const { return partial_path_for(target_); }
  // Lists the Range header of each request in order of arrival. A request without the header
  // appears as an empty string, which is how a test sees that ranges were given up.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.range);
    return out;
  }

  LoopbackHttpsServer server_;
  TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in declaration
  // order.
  fs::path target_ = dir_.path() / ".download.voxcpm.tar.gz";
  ModelDownloadControl control_;
  Reports reports_;
  FakeTime time_;
};

TEST_F(DownloadTest, a_partial_file_resumes_by_range_to_the_whole_file) {
  server_.on_get("/pack", [](const httplib::Request& req, httplib::Response& res) { answer_range(req, res, kBody); });
  write_file(partial(), kBody.substr(0, 40));
  auto done = download(asset());
  ASSERT_TRUE(done) << done.error();
  // The 40 bytes on disk become the start offset, and the 60 bytes of the 206 answer are appended
  // to reach 100.
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=40-"});
  EXPECT_EQ(read_file(target_), kBody);
  EXPECT_EQ(done->size, 100u);
  // The finished file has taken the partial file's place, so a later download cannot resume from
  // leftovers.
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, a_partial_file_as_long_as_the_asset_starts_again_from_zero) {
  server_.on_get("/pack", [](const httplib::Request& req, httplib::Response& res) { answer_range(req, res, kBody); });
  // This makes 105 bytes against a stated size of 100, so there is nothing sensible left to ask
  // for. The extra tail would survive in the result if the old file were kept or not truncated.
  write_file(partial(), kBody + "stale");
  auto done = download(asset());
  ASSERT_TRUE(done) << done.error();
  // Even a fresh start sends a Range header. That lets the first answer show whether the server
  // honours ranges.
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-"});
  EXPECT_EQ(read_file(target_), kBody);
}

TEST_F(DownloadTest, a_server_ignoring_the_range_restarts_the_file_and_is_no_longer_asked_for_ranges) {
  std::atomic<int> calls{0};
  server_.on_get("/pack", [&](const httplib::Request&, httplib::Response& res) {
    // The first answer breaks off after 60 bytes; the second is whole.
    if (calls++ == 0) {
      // A 200 answer to a ranged request carries the file from byte 0, so the ten old bytes must
      // be dropped before the first new one is written.
      answer_and_drop(res, 200, 100, 60, kBody);
    } else {
      res.status = 200;
      res.set_content(kBody, "application/octet-stream");
    }
  });
  // These digits do not occur in the body, so a single surviving byte would break the final
  // comparison.
  write_file(partial(), "0123456789");
  auto done = download(asset());
  ASSERT_TRUE(done) << done.error();
  // The second request has no Range header although 60 good bytes had arrived: after the 200 the
  // downloader starts over instead of resuming.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=10-", ""}));
  EXPECT_EQ(read_file(target_), kBody);
}

TEST_F(DownloadTest, a_body_that_ends_early_without_ranges_fails_and_deletes_the_partial_file) {
  server_.on_get("/pack", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The body is complete as far as HTTP goes, with a Content-Length of 60, but the asset claims
    // 100. This clean but short ending is a final error, unlike a dropped connection, which is
    // retried.
    res.set_content(kBody.substr(0, 60), "application/octet-stream");
  });
  write_file(partial(), "0123456789");
  auto done = download(asset());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载服务器不支持断点分段读取，无法继续下载。");
  // With no way to resume, the bytes on disk are worthless, so they are removed instead of being
  // kept for another attempt.
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, a_content_range_of_unknown_length_takes_the_total_from_the_content_length) {
  server_.on_get("/pack", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    // The asterisk means that the server does not state the full length. The start position still
    // has to match the offset asked for.
    res.set_header("Content-Range", "bytes 40-99/*");
    res.set_content(kBody.substr(40), "application/octet-stream");
  });
  write_file(partial(), kBody.substr(0, 40));
  auto done = download(asset(0));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(target_), kBody);
  // The total is the 40 bytes already present plus the Content-Length of 60. Using the
  // Content-Length alone would report 60 and let progress run past its total.
  EXPECT_EQ(reports_.seen.back().total, 100u);
}

TEST_F(DownloadTest, a_part_that_starts_elsewhere_than_asked_is_not_appended_and_the_download_restarts) {
  std::atomic<int> calls{0};
  server_.on_get("/pack", [&](const httplib::Request& req, httplib::Response& res) {
    if (calls++ == 0) {
      res.status = 206;
      // The client asks for byte 40 and gets a part starting at byte 10. Appending its 90 bytes
      // would give a file of 130 bytes with repeated content.
      res.set_header("Content-Range", "bytes 10-99/100");
      res.set_content(kBody.substr(10), "application/octet-stream");
    } else {
      answer_range(req, res, kBody);
    }
  });
  write_file(partial(), kBody.substr(0, 40));
  auto done = download(asset());
  ASSERT_TRUE(done) << done.error();
  // The restart goes back to byte 0 but still uses a range, because a 206 answer, even a misplaced
  // one, does not count as a server without range support.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=40-", "bytes=0-"}));
  EXPECT_EQ(read_file(target_), kBody);
}

TEST_F(DownloadTest, six_failures_give_the_retry_message_and_keep_the_partial_file) {
  server_.on_get("/pack", [](const httplib::Request&, httplib::Response& res) {
    answer_and_drop(res, 206, 60, 0, kBody);
    // Setting the header after the content provider works because httplib sends the head only once
    // the handler has returned.
    res.set_header("Content-Range", "bytes 40-99/100");
  });
  write_file(partial(), kBody.substr(0, 40));
  auto done = download(asset());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().ends_with("，已自动重试 5 次，请检查网络后重试。")) << done.error();
  // One first attempt and five retries. There are only five sleeps, since no pause follows the
  // last failure.
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_EQ(time_.sleeps, 5);
  // A network failure leaves the partial file in place, so the user's next try can continue from
  // byte 40. Cancelling and definite server errors delete it instead.
  EXPECT_EQ(read_file(partial()), kBody.substr(0, 40));
}

TEST_F(DownloadTest, a_server_that_keeps_ending_bodies_early_ends_with_the_retry_message) {
  server_.on_get("/pack", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("Content-Range", "bytes 40-99/100");
    // The head is valid and the connection ends cleanly, yet no byte arrives. Such answers must
    // use up retries too, or the download would ask for the same range without end.
    res.set_content("", "application/octet-stream");
  });
  write_file(partial(), kBody.substr(0, 40));
  auto done = download(asset());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().ends_with("已自动重试 5 次，请检查网络后重试。")) << done.error();
  EXPECT_EQ(server_.requests().size(), 6u);
}

// Runs without the fixture because nothing may be listening: the connection itself fails, and no
// response exists to judge. The error therefore starts with the retry message, where a broken body
// ends with it.
TEST(DownloadWithoutServer, six_refused_connections_give_the_retry_message_with_the_partial_kept) {
  TempDir dir;
  const fs::path target = dir.path() / "pack";
  write_file(partial_path_for(target), "0123");
  FakeTime time;
  Reports reports;
  auto client = *model_download_client(true, ModelServer{"localhost", std::nullopt});
  const RemoteAsset asset{"https://127.0.0.1:" + std::to_string(quillmar::testing::unused_loopback_port()) + "/pack",
                          100, ""};
  auto done = download_asset_to_path(false, *client, asset, target, ModelDownloadControl{}, reports.reporter(), "m",
                                     time.seams());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("无法下载模型文件，已自动重试 5 次：")) << done.error();
  EXPECT_EQ(time.sleeps, 5);
  // A refused connection says nothing about the bytes already fetched, so they stay for the next
  // try.
  EXPECT_EQ(read_file(partial_path_for(target)), "0123");
}

// The download runs on a worker because pausing blocks it. The test thread waits until the pause
// has been set from inside a progress report, checks that nothing more is reported, and then
// resumes.
TEST_F(DownloadTest, a_paused_download_sends_nothing_and_resumes_by_range) {
  std::atomic<int> calls{0};
  server_.on_get("/pack", [&](const httplib::Request& req, httplib::Response& res) {
    // The first answer breaks off after 40 bytes while the download is paused.
    if (calls++ == 0) {
      answer_and_drop(res, 206, 100, 40, kBody);
      res.set_header("Content-Range", "bytes 0-99/100");
    } else {
      answer_range(req, res, kBody);
    }
  });
  std::mutex mutex;
  std::condition_variable paused_cv;
  bool paused = false;
  std::size_t events_at_pause = 0;
  auto inner = reports_.reporter();
  const DownloadProgressReporter pausing = [&](std::string_view phase, std::uint64_t done, std::uint64_t total,
                                               std::uint64_t speed, std::string_view message) {
    // Recorded before the count is taken, so the report that triggers the pause is itself included
    // in events_at_pause.
    inner(phase, done, total, speed, message);
    std::lock_guard lock(mutex);
    // The paused flag makes this happen once. Without it, the first report after resume() would
    // pause the download again and the join below would hang.
    if (!paused && done >= 40) {
      control_.pause();
      paused = true;
      events_at_pause = reports_.count();
      paused_cv.notify_all();
    }
  };
  time_.step = std::chrono::seconds(1);  // every read is reported
  // A placeholder result, replaced by the worker. It is read only after the join, so it needs no
  // lock.
  Result<DownloadedFile> done = err(std::string("not run"));
  std::thread worker([&] {
    done = download_asset_to_path(false, *client_of(server_), asset(), target_, control_, pausing, "m", time_.seams());
  });
  {
    std::unique_lock lock(mutex);
    // The predicate covers a pause that happened before this thread began to wait. The mutex also
    // makes the value of events_at_pause visible here.
    paused_cv.wait(lock, [&] { return paused; });
  }
  // Whatever the downloader does meanwhile, it reports nothing while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reports_.count(), events_at_pause);
  control_.resume();
  worker.join();
  ASSERT_TRUE(done) << done.error();
  // The second request starts at byte 40, so the bytes received before the connection dropped were
  // kept across the pause.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-", "bytes=40-"}));
  EXPECT_EQ(read_file(target_), kBody);
}

TEST_F(DownloadTest, cancelling_a_paused_download_wakes_it_and_deletes_the_partial_file) {
  server_.on_get("/pack", [](const httplib::Request& req, httplib::Response& res) { answer_range(req, res, kBody); });
  write_file(partial(), kBody.substr(0, 40));
  // Pausing before the start means the download cannot finish before the cancel arrives, whichever
  // thread runs first.
  control_.pause();
  Result<DownloadedFile> done = err(std::string("not run"));
  std::thread worker([&] { done = download(asset()); });
  // Cancelling must also wake a waiting download; if only resume() did so, the join would never
  // return.
  control_.cancel();
  worker.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载已取消。");
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, a_status_outside_2xx_fails_with_the_status_and_deletes_the_partial_file) {
  server_.on_get("/pack", [](const httplib::Request&, httplib::Response& res) { res.status = 416; });
  write_file(partial(), kBody);
  // With size 0 the full partial file cannot be recognised as complete by its length. Keeping it
  // after the 416 would lead the next attempt into the same refusal, which is why it is deleted.
  auto done = download(asset(0));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("下载模型文件失败：HTTP 416")) << done.error();
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, a_finished_file_of_the_wrong_size_fails_after_the_move) {
  server_.on_get("/pack", [](const httplib::Request& req, httplib::Response& res) { answer_range(req, res, kBody); });
  // The stated size does not cut the transfer short. All 100 bytes arrive, and only the finished
  // file is compared with the 90 that were promised.
  auto done = download(asset(90));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "模型文件大小不匹配。期望 90 bytes，实际 100 bytes");
}

TEST(DownloadProgressTest, percent_and_remaining_seconds) {
  struct Case {
    std::uint64_t done, total, speed;
    std::uint8_t percent;
    std::optional<std::uint64_t> remaining;
  };
  // A total of 0 gives 0 percent instead of a division by zero, and 150 of 100 is capped at 100.
  // The remaining time is absent, not zero, when the speed is 0 or nothing is left to fetch.
  const Case cases[] = {
      {0, 0, 0, 0, std::nullopt},       {1, 200, 0, 1, std::nullopt},  // 0.5 % rounds up
      {50, 100, 10, 50, 5},             {51, 100, 10, 51, 5},          // 4.9 s left rounds up
      {150, 100, 10, 100, std::nullopt}, {100, 100, 10, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = make_progress("f", "download", c.done, c.total, c.speed, "m");
    EXPECT_EQ(p.percent, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(p.remaining_seconds, c.remaining) << c.done << "/" << c.total;
  }
  const nlohmann::json json = make_progress("voxcpm", "download", 1, 2, 0, "m");
  // The key stays in the JSON with a null value, so a reader can rely on it being present.
  EXPECT_TRUE(json.at("remaining_seconds").is_null());
  EXPECT_EQ(json, nlohmann::json::parse(R"({"feature":"voxcpm","phase":"download","downloaded":1,"total":2,)"
                                        R"("percent":50,"bytes_per_second":0,"remaining_seconds":null,"message":"m"})"));
}

TEST(SpeedEstimatorTest, a_two_second_window_blended_and_reset_after_a_stall) {
  using std::chrono::milliseconds;
  const std::chrono::steady_clock::time_point t0{};
  // Observations are running byte totals with their times, not increments. The estimator works out
  // the growth from the point where its current window began.
  SpeedEstimator speed(0, t0);
  EXPECT_EQ(speed.observe(1000, t0 + milliseconds(500)), 0u);   // window not full yet
  EXPECT_EQ(speed.observe(2000, t0 + milliseconds(1000)), 0u);
  EXPECT_EQ(speed.observe(3000, t0 + milliseconds(1500)), 0u);
  EXPECT_EQ(speed.observe(4000, t0 + milliseconds(2000)), 2000u);  // 4000 bytes in 2 s
  // Until the second window is full, the last finished estimate is repeated, so the displayed
  // speed does not jump with each read.
  EXPECT_EQ(speed.observe(5000, t0 + milliseconds(2500)), 2000u);
  EXPECT_EQ(speed.observe(6000, t0 + milliseconds(3000)), 2000u);
  EXPECT_EQ(speed.observe(7000, t0 + milliseconds(3500)), 2000u);
  // 12000 bytes in the second window (6000 B/s) blend 0.75 × 2000 + 0.25 × 6000.
  EXPECT_EQ(speed.observe(16000, t0 + milliseconds(4000)), 3000u);
  // No growth for 0.75 s: nothing to report, and the window starts again.
  EXPECT_EQ(speed.observe(16000, t0 + milliseconds(4750)), 0u);
  // The old 3000 does not come back after the stall: a new window has to fill before a speed is
  // given again.
  EXPECT_EQ(speed.observe(17000, t0 + milliseconds(5000)), 0u);
}

TEST(Sha256FileTest, matches_the_digest_of_the_bytes_and_names_a_missing_file) {
  TempDir dir;
  std::string big(600 * 1024, 'x');  // more than two chunks
  write_file(dir.path() / "f", big);
  // Compares the digest read from disk in pieces with one taken over the whole string in memory,
  // so a lost or repeated piece would show.
  EXPECT_EQ(*sha256_file(dir.path() / "f"), hash::sha256_hex(big));
  auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("打开下载文件失败："));
}

// The manifest.

class ManifestTest : public ::testing::Test {
 protected:
  void serve(std::string body, int status = 200) {
    // The body is captured by value because the handler runs long after serve() has returned.
    server_.on_get("/manifests/latest.json", [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  LoopbackHttpsServer server_;
  ModelDownloadControl control_;
};

TEST_F(ManifestTest, the_ipv4_client_gets_the_manifest_first) {
  serve(R"({"models":{"voxcpm":{"version":"1.2"}}})");
  auto fetched = fetch_model_manifest_with_fallback(control_, server_of(server_));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_TRUE(fetched->client->ipv4_only());
  EXPECT_EQ(fetched->manifest.models.at("voxcpm").version, "1.2");
  // One request shows that the system-network client is not tried once the IPv4 one has succeeded.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(ManifestFallbackTest, a_server_only_on_ipv6_is_reached_through_the_fallback_client) {
  // Listening on the IPv6 loopback address alone makes the IPv4-only attempt fail to connect,
  // which is what triggers the fallback.
  LoopbackHttpsServer server("::1");
  server.on_get("/manifests/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":{}})", "application/json");
  });
  auto fetched = fetch_model_manifest_with_fallback(ModelDownloadControl{}, server_of(server));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_FALSE(fetched->client->ipv4_only());
}

TEST(ManifestFallbackTest, both_networks_failing_name_both_attempts) {
  const ModelServer nowhere{"localhost:" + std::to_string(quillmar::testing::unused_loopback_port()), std::nullopt};
  auto fetched = fetch_model_manifest_with_fallback(ModelDownloadControl{}, nowhere);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("无法获取模型清单（IPv4：无法连接模型服务器：")) << fetched.error();
  // The message holds both causes, since either network may be the one the user has to repair.
  EXPECT_NE(fetched.error().find("；系统网络回退：无法连接模型服务器："), std::string::npos);
}

// A 404 proves that the server was reached, so another network would only bring the same answer.
// The fallback is for failed connections.
TEST_F(ManifestTest, a_404_is_not_retried_over_the_fallback_network) {
  serve("missing", 404);
  auto fetched = fetch_model_manifest_with_fallback(control_, server_of(server_));
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("获取模型清单失败：HTTP 404")) << fetched.error();
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ManifestTest, a_cancelled_control_fetches_nothing) {
  serve("{}");
  control_.cancel();
  auto fetched = fetch_model_manifest_with_fallback(control_, server_of(server_));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "下载已取消。");
  EXPECT_TRUE(server_.requests().empty());
}

TEST(ManifestParseTest, documents) {
  struct Case {
    const char* json;
    bool ok;
  };
  // A repeated key is an error only for a key the parser knows inside a model entry. Repeated
  // model names and repeated unlisted keys pass, while a null platform counts as no asset.
  const Case cases[] = {
      {R"({})", true},
      {R"({"models":{"a":{"linux_x64":null}}})", true},
      {R"({"models":{"a":{"linux_x64":{"size":3}}}})", false},  // an asset without "url"
      {R"({"models":{"a":{"version":"1","version":"2"}}})", false},
      {R"({"models":{"a":{"version":"1"},"a":{"version":"2"}}})", true},  // the last one wins
      {R"({"models":{"a":{"extra":1,"extra":2}}})", true},                // an unlisted key
      {R"([1])", false},
      {R"({"models":{"a":{"linux_x64":{"url":"https://x","size":-1}}}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remote_manifest(c.json).has_value(), c.ok) << c.json;
  // The table only shows that the repeated model name parses; this checks that the later version
  // is the one kept.
  EXPECT_EQ(parse_remote_manifest(R"({"models":{"a":{"version":"1"},"a":{"version":"2"}}})")->models.at("a").version,
            "2");
}

TEST_F(ManifestTest, a_manifest_whose_asset_lacks_a_url_is_a_format_error) {
  serve(R"({"models":{"voxcpm":{"linux_x64":{"size":3}}}})");
  auto fetched = fetch_model_manifest_with_fallback(control_, server_of(server_));
  ASSERT_FALSE(fetched);
  // The parse failure has its own opening words, so it cannot be mistaken for a connection
  // problem.
  EXPECT_TRUE(fetched.error().starts_with("模型清单格式错误：")) << fetched.error();
}

TEST(AssetSelectionTest, entries_addresses_and_the_stated_size_and_digest) {
  const std::string digest(64, 'a');
  const auto manifest_with = [&](const std::string& entry, const std::string& url, std::uint64_t size,
                                 const std::string& sha) {
    RemoteManifest m;
    m.models[entry].linux_x64 = RemoteAsset{url, size, sha};
    return m;
  };
  struct Case {
    const char* feature;
    RemoteManifest manifest;
    const char* expected;  // the error, or "" for a choice
  };
  const Case cases[] = {
      {"voxcpm", RemoteManifest{}, "模型服务器暂无 VoxCPM 语音 组件。"},
      {"voxcpm_mps", manifest_with("voxcpm_mps", "https://h/p", 1, digest), "模型服务器暂无 VoxCPM MPS 语音 组件。"},
      {"voxcpm", manifest_with("voxcpm", "http://h/p", 1, digest), "VoxCPM 语音下载地址必须使用 HTTPS：http://h/p"},
      {"voxcpm", manifest_with("voxcpm", "HTTPS://h/p", 1, digest), "VoxCPM 语音下载地址必须使用 HTTPS：HTTPS://h/p"},
      {"voxcpm", manifest_with("voxcpm", "  https://h/p", 1, "  " + std::string(64, 'A') + " "), ""},
      {"voxcpm", manifest_with("voxcpm", "https://h/p", 0, digest), "VoxCPM 语音 的下载信息缺少大小或 SHA256 校验值，已拒绝安装。"},
      {"voxcpm", manifest_with("voxcpm", "https://h/p", 1, ""), "VoxCPM 语音 的下载信息缺少大小或 SHA256 校验值，已拒绝安装。"},
      {"voxcpm", manifest_with("voxcpm", "https://h/p", 1, std::string(63, 'a')),
       "VoxCPM 语音 的下载信息缺少大小或 SHA256 校验值，已拒绝安装。"},
  };
  for (const auto& c : cases) {
    auto selected = select_pack_asset(*feature_spec(c.feature), c.manifest, PLATFORM_KEY_LINUX_X64);
    if (*c.expected == '\0') {
      ASSERT_TRUE(selected) << selected.error();
      EXPECT_EQ(selected->asset.url, "https://h/p");
      EXPECT_EQ(selected->asset.sha256, digest);
    } else {
      ASSERT_FALSE(selected) << c.feature;
      EXPECT_EQ(selected.error(), c.expected);
    }
  }
  // The entry exists but has no asset for this platform, which gives a different message from a
  // missing entry.
  RemoteManifest only_mac;
  only_mac.models["voxcpm"].macos_x64 = RemoteAsset{"https://h/p", 1, digest};
  EXPECT_EQ(select_pack_asset(*feature_spec("voxcpm"), only_mac, PLATFORM_KEY_LINUX_X64).error(),
            "VoxCPM 语音 暂无适配当前平台（linux_x64）的模型下载。");
}

TEST(FeatureTableTest, lookups_and_the_platform_rule) {
  // Lookup is case-sensitive: "voxcpm" is known, "VoxCPM" is not.
  EXPECT_EQ(feature_spec("VoxCPM").error(), "未知的模型下载类型：VoxCPM");
  for (const char* allowed : {"translate", "voxcpm", "sensevoice"}) {
    EXPECT_TRUE(ensure_feature_architecture_supported(*feature_spec(allowed))) << allowed;
  }
  // This and the platform key below assume that the tests run on Linux x64.
  EXPECT_EQ(ensure_feature_architecture_supported(*feature_spec("qwen3tts")).error(),
            "Qwen3-TTS 语音 仅支持 Apple Silicon，当前设备无法使用");
  EXPECT_EQ(ensure_feature_architecture_supported(*feature_spec("voxcpm_mps")).error(),
            "VoxCPM MPS 语音 仅支持 Apple Silicon，当前设备无法使用");
  EXPECT_EQ(*first_choice_platform_key(*feature_spec("voxcpm")), "linux_x64");
  // Both VoxCPM variants share one manifest entry and differ in the platform asset they take from
  // it.
  EXPECT_EQ(manifest_entry_key(*feature_spec("voxcpm_mps")), "voxcpm");
  EXPECT_EQ(feature_table().size(), 7u);
}

// The window says a model message from its source and keeps the values as they come: the
// model's kind inside is said here, in the interface language.
TEST(FeatureTableTest, TheModelKindInAMessageIsInTheInterfaceLanguage) {
  // The translator is shared state, so the previous one is kept and put back at the end; otherwise
  // later tests would see the English label. Only the label is translated, and the sentence around
  // it stays in the source language.
  const user_text::Translator previous = user_text::set_translator([](std::string_view source) {
    return source == "Qwen3-TTS 语音" ? std::string("Qwen3-TTS voice") : std::string(source);
  });
  EXPECT_EQ(ensure_feature_architecture_supported(*feature_spec("qwen3tts")).error(),
            "Qwen3-TTS voice 仅支持 Apple Silicon，当前设备无法使用");
  EXPECT_EQ(select_pack_asset(*feature_spec("qwen3tts"), RemoteManifest{}, PLATFORM_KEY_LINUX_X64).error(),
            "模型服务器暂无 Qwen3-TTS voice 组件。");
  user_text::set_translator(previous);
}

TEST_F(ManifestTest, the_apple_only_features_are_refused_before_any_request) {
  // The manifest is available on purpose: the empty request list at the end then shows that the
  // platform check came first, not that the server had nothing to offer.
  serve("{}");
  quillmar::testing::ScopedHome home;
  const auto app = app_runtime::AppHandleBuilder().build();
  JobSeams seams;
  seams.server = server_of(server_);
  for (const char* feature : {"voxcpm_mps", "qwen3tts", "indextts2", "qwen3-asr"}) {
    auto result = model_download_start(app, feature, control_, false, seams);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with(" 仅支持 Apple Silicon，当前设备无法使用")) << result.error();
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quillmar::model_download
