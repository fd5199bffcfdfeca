#include "platform/realtime_priority.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <type_traits>

namespace quillmar::platform {

bool request_realtime_priority_of(int thread_id, int priority) noexcept {
  const int lowest = ::sched_get_priority_min(SCHED_FIFO);
  const int highest = ::sched_get_priority_max(SCHED_FIFO);
  if (lowest < 0 || highest < lowest) return false;
  sched_param param{};
  param.sched_priority = std::clamp(priority, lowest, highest);
  return ::sched_setscheduler(thread_id, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Zero is the calling thread on Linux, not the whole process.
bool request_realtime_priority(int priority) noexcept {
  if (request_realtime_priority_of(0, priority)) return true;
  const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
  try {
    // The answer may take a round trip through the bus daemon and the broker; the caller
    // (an audio callback, a stream's first block) goes on meanwhile.
    std::thread([thread, priority] { (void)ask_realtime_broker(system_bus_address(), thread, priority); }).detach();
  } catch (...) {
    // No thread to ask with: the thread plays on at its normal priority.
  }
  return false;
}

bool has_realtime_priority() noexcept {
  const int policy = ::sched_getscheduler(0);
  if (policy < 0) return false;
  const int base = policy & ~SCHED_RESET_ON_FORK;
  return base == SCHED_FIFO || base == SCHED_RR;
}

namespace {

// GIO is looked up when a broker is first asked (only where the kernel refused), so a
// process that never needs it (the plug-in helper run as root, the tests) never maps it.
struct GDBusApi {
  decltype(&::g_dbus_connection_new_for_address_sync) connect = nullptr;
  decltype(&::g_dbus_connection_call_sync) call = nullptr;
  decltype(&::g_dbus_connection_close_sync) close = nullptr;
  decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;
  decltype(&::g_variant_new) variant_new = nullptr;
  decltype(&::g_variant_get_child_value) child_value = nullptr;
  decltype(&::g_variant_get_variant) unbox = nullptr;
  decltype(&::g_variant_is_of_type) is_of_type = nullptr;
  decltype(&::g_variant_get_int32) get_int32 = nullptr;
  decltype(&::g_variant_get_int64) get_int64 = nullptr;
  decltype(&::g_variant_unref) variant_unref = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  bool complete = false;
};

GDBusApi load_gdbus_api() {
  GDBusApi api;
  void* handle = ::dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return api;
  bool found = true;
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    found = found && slot != nullptr;
  };
  find(api.connect, "g_dbus_connection_new_for_address_sync");
  find(api.call, "g_dbus_connection_call_sync");
  find(api.close, "g_dbus_connection_close_sync");
  find(api.dbus_error_quark, "g_dbus_error_quark");
  find(api.variant_new, "g_variant_new");
  find(api.child_value, "g_variant_get_child_value");
  find(api.unbox, "g_variant_get_variant");
  find(api.is_of_type, "g_variant_is_of_type");
  find(api.get_int32, "g_variant_get_int32");
  find(api.get_int64, "g_variant_get_int64");
  find(api.variant_unref, "g_variant_unref");
  find(api.object_unref, "g_object_unref");
  find(api.error_free, "g_error_free");
  api.complete = found;
  return api;
}

const GDBusApi& gdbus() {
  static const GDBusApi api = load_gdbus_api();
  return api;
}

constexpr const char* kBrokerName = "org.freedesktop.RealtimeKit1";
constexpr const char* kBrokerPath = "/org/freedesktop/RealtimeKit1";
constexpr int kCallTimeoutMs = 2'000;

enum class CallOutcome { answered, refused, absent };

// One call to the broker; its reply (to unref) when answered.
CallOutcome call_broker(const GDBusApi& api, GDBusConnection* bus, const char* interface_name, const char* method,
                        GVariant* parameters, GVariant** reply) {
  GError* error = nullptr;
  GVariant* answer = api.call(bus, kBrokerName, kBrokerPath, interface_name, method, parameters, nullptr,
                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (answer != nullptr) {
    if (reply != nullptr) *reply = answer;
    else api.variant_unref(answer);
    return CallOutcome::answered;
  }
  CallOutcome outcome = CallOutcome::refused;
  if (error != nullptr) {
    // No one owns the name (or the bus went away): there is no broker to ask.
    if (error->domain == api.dbus_error_quark() &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_REPLY ||
         error->code == G_DBUS_ERROR_TIMEOUT)) {
      outcome = CallOutcome::absent;
    }
    api.error_free(error);
  }
  return outcome;
}

// One of the broker's integer properties; nullopt when it does not tell.
std::optional<std::int64_t> broker_property(const GDBusApi& api, GDBusConnection* bus, const char* name,
                                            bool& absent) {
  GVariant* reply = nullptr;
  const CallOutcome outcome = call_broker(api, bus, "org.freedesktop.DBus.Properties", "Get",
                                          api.variant_new("(ss)", kBrokerName, name), &reply);
  if (outcome == CallOutcome::absent) absent = true;
  if (outcome != CallOutcome::answered) return std::nullopt;
  std::optional<std::int64_t> value;
  GVariant* boxed = api.child_value(reply, 0);
  GVariant* inner = api.unbox(boxed);
  if (api.is_of_type(inner, G_VARIANT_TYPE_INT64)) value = api.get_int64(inner);
  else if (api.is_of_type(inner, G_VARIANT_TYPE_INT32)) value = api.get_int32(inner);
  api.variant_unref(inner);
  api.variant_unref(boxed);
  api.variant_unref(reply);
  return value;
}

// The broker's ceiling on the time a real-time thread may run without sleeping; it grants
// nothing to a process whose limit is higher. A limit already below it stays.
void hold_realtime_time_limit(std::int64_t ceiling_us) noexcept {
  if (ceiling_us <= 0) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  const auto ceiling = static_cast<rlim_t>(ceiling_us);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= ceiling) return;
  limit.rlim_cur = std::min(limit.rlim_cur, ceiling);
  limit.rlim_max = ceiling;
  (void)::setrlimit(RLIMIT_RTTIME, &limit);
}

}  // namespace

std::string system_bus_address() {
  const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (set != nullptr && *set != '\0') return set;
  return "unix:path=/run/dbus/system_bus_socket";
}

BrokerAnswer ask_realtime_broker(const std::string& bus_address, pid_t thread_id, int priority) noexcept {
  const GDBusApi& api = gdbus();
  if (!api.complete) return BrokerAnswer::absent;
  GError* error = nullptr;
  GDBusConnection* bus = api.connect(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) api.error_free(error);
    return BrokerAnswer::absent;
  }
  BrokerAnswer answer = BrokerAnswer::refused;
  bool absent = false;
  // rtkit's own defaults stand for what it does not tell.
  const std::int64_t ceiling = broker_property(api, bus, "MaxRealtimePriority", absent).value_or(20);
  if (absent) {
    answer = BrokerAnswer::absent;
  } else {
    hold_realtime_time_limit(broker_property(api, bus, "RTTimeUSecMax", absent).value_or(200'000));
    const auto asked = static_cast<guint32>(std::clamp<std::int64_t>(priority, 1, std::max<std::int64_t>(ceiling, 1)));
    const auto thread = static_cast<guint64>(thread_id);
    if (call_broker(api, bus, kBrokerName, "MakeThreadRealtime", api.variant_new("(tu)", thread, asked), nullptr) ==
        CallOutcome::answered) {
      answer = BrokerAnswer::realtime;
    } else {
      const auto nice = static_cast<gint32>(broker_property(api, bus, "MinNiceLevel", absent).value_or(-15));
      if (call_broker(api, bus, kBrokerName, "MakeThreadHighPriority", api.variant_new("(ti)", thread, nice),
                      nullptr) == CallOutcome::answered) {
        answer = BrokerAnswer::high_priority;
      }
    }
  }
  (void)api.close(bus, nullptr, nullptr);
  api.object_unref(bus);
  return answer;
}

}  // namespace quillmar::platform
