// The real-time broker asked over D-Bus, against a stand-in for it on a bus of the test's
// own (a dbus-daemon with the test's configuration), never the machine's system bus.
#include "platform/realtime_priority.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.RealtimeKit1">
  <method name="MakeThreadRealtime"><arg type="t" direction="in"/><arg type="u" direction="in"/></method>
  <method name="MakeThreadHighPriority"><arg type="t" direction="in"/><arg type="i" direction="in"/></method>
  <property name="MaxRealtimePriority" type="i" access="read"/>
  <property name="MinNiceLevel" type="i" access="read"/>
  <property name="RTTimeUSecMax" type="x" access="read"/>
</interface></node>)";

// A D-Bus address of the socket at `path`: a value's bytes other than [-0-9A-Za-z_/.\*]
// are escaped as %XX, since the temporary folder's name may hold a space or a letter past
// ASCII.
std::string unix_bus_address(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string address = "unix:path=";
  for (const unsigned char c : path.native()) {
    if (std::isalnum(c) || std::string_view("-_/.\\*").find(static_cast<char>(c)) != std::string_view::npos) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0x0f];
    }
  }
  return address;
}

// A message bus of the test's own, listening on an abstract socket named after the test's
// temporary folder: a socket's path has room for 107 bytes, which a long temporary folder
// fills, and an abstract socket leaves no file behind.
class PrivateBus {
 public:
  PrivateBus() {
    const auto config = dir_.path() / "bus.conf";
    testing::write_file(config, "<busconfig><type>session</type><listen>unix:abstract=quillmar-bus-" +
                                    dir_.path().filename().string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>");
    int out[2];
    if (::pipe(out) != 0) return;
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string config_arg = "--config-file=" + config.string();
      ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  testing::TempDir dir_;
  pid_t daemon_ = -1;
  std::string address_;
};

struct BrokerCall {
  std::string method;
  std::uint64_t thread = 0;
  std::int64_t value = 0;
};

// Answers as rtkit does, with the given ceilings, and grants real time or refuses it.
class FakeBroker {
 public:
  FakeBroker(const std::string& address, bool grants_realtime) : grants_realtime_(grants_realtime) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    serving_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.has_value(); });
  }
  ~FakeBroker() {
    g_main_loop_quit(loop_);
    serving_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ready() const { return ready_.value_or(false); }
  std::vector<BrokerCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  static constexpr std::int32_t kCeiling = 5;
  static constexpr std::int32_t kMinNice = -7;
  static constexpr std::int64_t kTimeLimitUs = 123'456;

 private:
  void serve(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    bool ok = bus != nullptr && node != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable{&FakeBroker::on_call, &FakeBroker::on_property, nullptr, {}};
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", node->interfaces[0], &vtable, this,
                                             nullptr, nullptr) != 0;
    }
    if (ok) {
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      ok = owned != nullptr;
      if (owned != nullptr) g_variant_unref(owned);
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = ok;
    }
    changed_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeBroker*>(self_pointer);
    BrokerCall call{.method = method};
    const bool realtime = call.method == "MakeThreadRealtime";
    if (realtime) {
      guint64 thread = 0;
      guint32 priority = 0;
      g_variant_get(parameters, "(tu)", &thread, &priority);
      call.thread = thread;
      call.value = priority;
    } else {
      guint64 thread = 0;
      gint32 nice = 0;
      g_variant_get(parameters, "(ti)", &thread, &nice);
      call.thread = thread;
      call.value = nice;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    if (realtime && !self->grants_realtime_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    const std::string property = name;
    if (property == "MaxRealtimePriority") return g_variant_new_int32(kCeiling);
    if (property == "MinNiceLevel") return g_variant_new_int32(kMinNice);
    return g_variant_new_int64(kTimeLimitUs);
  }

  bool grants_realtime_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread serving_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> ready_;
  std::vector<BrokerCall> calls_;
};

// The broker lowers the process's real-time time limit only ever; it is put back where
// the test may (raising it again needs privileges), and nothing the later tests do runs
// real-time long enough to meet it.
class RealtimeTimeLimit {
 public:
  RealtimeTimeLimit() { (void)::getrlimit(RLIMIT_RTTIME, &before_); }
  ~RealtimeTimeLimit() { (void)::setrlimit(RLIMIT_RTTIME, &before_); }

 private:
  rlimit before_{};
};

pid_t own_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A broker that answers is asked for the calling thread by its kernel id, at the priority
// asked for held to the broker's ceiling, after the process's real-time time limit was
// held to the broker's; where it refuses real time, the thread's highest fair priority.
TEST(RealtimeBrokerTest, TheBrokerIsAskedForTheThreadWithinItsCeilings) {
  struct Case {
    bool grants_realtime;
    BrokerAnswer answer;
    std::vector<std::pair<std::string, std::int64_t>> calls;
  };
  const std::vector<Case> cases{
      {true, BrokerAnswer::realtime, {{"MakeThreadRealtime", FakeBroker::kCeiling}}},
      {false,
       BrokerAnswer::high_priority,
       {{"MakeThreadRealtime", FakeBroker::kCeiling}, {"MakeThreadHighPriority", FakeBroker::kMinNice}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grants_realtime ? "grants real time" : "refuses real time");
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeBroker broker(bus.address(), c.grants_realtime);
    ASSERT_TRUE(broker.ready());
    const RealtimeTimeLimit restore;
    const pid_t thread = own_thread();
    EXPECT_EQ(ask_realtime_broker(bus.address(), thread, kAudioRealtimePriority), c.answer);
    const auto calls = broker.calls();
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].method, c.calls[i].first);
      EXPECT_EQ(calls[i].thread, static_cast<std::uint64_t>(thread));
      EXPECT_EQ(calls[i].value, c.calls[i].second);
    }
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_EQ(limit.rlim_max, static_cast<rlim_t>(FakeBroker::kTimeLimitUs));
    EXPECT_LE(limit.rlim_cur, static_cast<rlim_t>(FakeBroker::kTimeLimitUs));
  }
}

// No broker on the bus, or no bus at the address: nothing to ask, said as such.
TEST(RealtimeBrokerTest, WithoutABrokerTheAnswerIsThatThereIsNone) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  EXPECT_EQ(ask_realtime_broker(bus.address(), own_thread(), kAudioRealtimePriority), BrokerAnswer::absent);
  const testing::TempDir nowhere;
  EXPECT_EQ(ask_realtime_broker(unix_bus_address(nowhere.path() / "no-bus"), own_thread(),
                                kAudioRealtimePriority),
            BrokerAnswer::absent);
}

}  // namespace
}  // namespace quillmar::platform
