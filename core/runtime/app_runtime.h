#pragma once
// The application handle: shared state objects looked up by their type, and the sink
// through which named JSON events reach the GUI. Also the two shims that run command
// bodies synchronously on the calling thread (block_on, spawn_blocking).
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base/channel.h"
#include "core/base/fatal_error.h"
#include "core/base/result.h"

namespace quillmar::app_runtime {

// One event on its way to the GUI: the event name and a ready JSON value.
struct CoreEvent {
  std::string name;
  nlohmann::json payload;
};

using EventSender = Sender<CoreEvent>;
using EventReceiver = Receiver<CoreEvent>;

// Every event the core emits.
inline constexpr std::string_view EVENT_DB_MAINTENANCE_PROGRESS = "quillmar-db-maintenance-progress";
inline constexpr std::string_view EVENT_IMPORT_PROGRESS = "quillmar-import-progress";
inline constexpr std::string_view EVENT_ASSETS_CHANGED = "quillmar-assets-changed";
inline constexpr std::string_view EVENT_ARTWORK_CHANGED = "quillmar-artwork-changed";
inline constexpr std::string_view EVENT_FOLDER_WATCH_CHANGED = "quillmar-folder-watch-changed";
inline constexpr std::string_view EVENT_PLAYBACK_POSITION = "quillmar-playback-position";
inline constexpr std::string_view EVENT_RESOLVE_RUNTIME_PROGRESS = "quillmar-resolve-runtime-progress";
inline constexpr std::string_view EVENT_PLUGIN_SCAN_PROGRESS = "quillmar-plugin-scan-progress";
inline constexpr std::string_view EVENT_PLUGIN_SCAN_FINISHED = "quillmar-plugin-scan-finished";
inline constexpr std::string_view EVENT_VST_EDITOR_EVENT = "quillmar-vst-editor-event";
inline constexpr std::string_view EVENT_MODEL_DOWNLOAD_PROGRESS = "quillmar-model-download-progress";
inline constexpr std::string_view EVENT_AI_VOICE_PROGRESS = "quillmar-ai-voice-progress";
inline constexpr std::string_view EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN =
    "quillmar-ai-voice-worker-idle-shutdown";
inline constexpr std::string_view EVENT_TRANSLATION_PROGRESS = "quillmar-translation-progress";

// A managed object, type-erased, with the type it was registered as so that a lookup
// can confirm the concrete type before handing it out.
struct ManagedState {
  std::shared_ptr<void> object;
  std::type_index type;
};

// The shared record behind every handle; never changed once built.
struct AppHandleInner {
  std::optional<EventSender> event_sink;
  std::unordered_map<std::type_index, ManagedState> managed_states;
};

class AppHandleBuilder;

// Copies share one inner record; copying and releasing are safe from any thread, and
// lookups and emits take no lock of the handle's own.
class AppHandle {
 public:
  // A handle with no event sink and no state objects.
  AppHandle() = default;

  static AppHandleBuilder builder();

  // The object registered under T, or null.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    const ManagedState* entry = find_state(std::type_index(typeid(T)));
    if (entry == nullptr || entry->type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(entry->object);
  }

  // The object registered under T; a type that was never registered is a programming
  // error and ends the process.
  template <typename T>
  std::shared_ptr<T> state() const {
    std::shared_ptr<T> found = try_state<T>();
    if (!found) fatal_error("requested state type not managed");
    return found;
  }

  bool has_event_sink() const { return inner_ && inner_->event_sink.has_value(); }

  // A reference that keeps nothing alive: a timer that outlives the program's parts holds
  // this, so their event sink and state go when their owners drop them.
  class Weak {
   public:
    Weak() = default;
    // The handle while any copy of it lives; an empty handle afterwards.
    AppHandle lock() const { return AppHandle(inner_.lock()); }

   private:
    friend class AppHandle;
    explicit Weak(std::weak_ptr<const AppHandleInner> inner) : inner_(std::move(inner)) {}
    std::weak_ptr<const AppHandleInner> inner_;
  };
  Weak weak() const { return Weak(inner_); }

  // Sends (name, payload as JSON) to the GUI. Never blocks. Without a sink nothing is
  // converted or sent; a receiving end that is gone is not an error either. A payload
  // that cannot be converted gives "emit serialize failed: <reason>" and sends nothing.
  template <typename Payload>
    requires std::constructible_from<nlohmann::json, Payload>
  Result<void> emit(std::string_view name, Payload payload) const {
    if (!has_event_sink()) return ok();
    nlohmann::json value;
    try {
      value = nlohmann::json(std::move(payload));
    } catch (const std::exception& e) {
      return err(std::string("emit serialize failed: ") + e.what());
    } catch (...) {
      return err("emit serialize failed: unknown error");
    }
    send_event(name, std::move(value));
    return ok();
  }

 private:
  friend class AppHandleBuilder;
  explicit AppHandle(std::shared_ptr<const AppHandleInner> inner) : inner_(std::move(inner)) {}
  const ManagedState* find_state(std::type_index type) const;
  void send_event(std::string_view name, nlohmann::json payload) const;

  std::shared_ptr<const AppHandleInner> inner_;
};

// Assembles a handle on one thread; the built handle never changes.
class AppHandleBuilder {
 public:
  AppHandleBuilder() = default;

  // Sets the event sink, replacing (and releasing) one set earlier.
  AppHandleBuilder& event_sink(EventSender sender);

  // Registers `object` under T, replacing (and releasing) an object registered earlier
  // under the same type. A null pointer registers nothing.
  template <typename T>
  AppHandleBuilder& manage(std::shared_ptr<T> object) {
    static_assert(!std::is_const_v<T> && !std::is_volatile_v<T>,
                  "register state objects under their plain type");
    static_assert(!std::is_void_v<T>, "state objects need a concrete type");
    if (!object) return *this;
    std::type_index type(typeid(T));
    managed_states_.insert_or_assign(type, ManagedState{std::move(object), type});
    return *this;
  }

  // Hands the sink and the registered objects to a new handle; the builder is left
  // empty.
  AppHandle build();

 private:
  std::optional<EventSender> event_sink_;
  std::unordered_map<std::type_index, ManagedState> managed_states_;
};

inline AppHandleBuilder AppHandle::builder() { return AppHandleBuilder(); }

// ---- Async shims -----------------------------------------------------------------
//
// Command bodies are plain calls. An operation that could have to wait is written as a
// callable returning Poll<R>: block_on gives it exactly one step and never waits, so
// an operation that answers "pending" is a programming error. A callable that returns
// anything else is an operation that never waits.

template <typename R>
class Poll {
 public:
  static Poll ready(R value) { return Poll(std::optional<R>(std::move(value))); }
  static Poll pending() { return Poll(std::nullopt); }
  bool is_ready() const { return value_.has_value(); }
  R take() { return std::move(*value_); }

 private:
  explicit Poll(std::optional<R> value) : value_(std::move(value)) {}
  std::optional<R> value_;
};

template <>
class Poll<void> {
 public:
  static Poll ready() { return Poll(true); }
  static Poll pending() { return Poll(false); }
  bool is_ready() const { return ready_; }
  void take() {}

 private:
  explicit Poll(bool ready) : ready_(ready) {}
  bool ready_;
};

namespace detail {
template <typename T>
struct is_poll : std::false_type {};
template <typename R>
struct is_poll<Poll<R>> : std::true_type {
  using value_type = R;
};
}  // namespace detail

// Runs `operation` once on the calling thread and returns its result.
template <typename Operation>
  requires std::invocable<Operation&>
auto block_on(Operation&& operation) {
  using Step = std::invoke_result_t<Operation&>;
  if constexpr (detail::is_poll<Step>::value) {
    Step step = std::invoke(operation);
    if (!step.is_ready()) fatal_error("block_on: future unexpectedly pending (skeleton assumes ready)");
    return step.take();
  } else {
    return std::invoke(operation);
  }
}

namespace async_runtime {

// The finished handle of a job that has already run: its value can be awaited once.
template <typename R>
class ReadyJoin {
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

 public:
  explicit ReadyJoin(Stored value) : value_(std::move(value)) {}
  ReadyJoin(const ReadyJoin&) = delete;
  ReadyJoin& operator=(const ReadyJoin&) = delete;
  // A moved-from join is empty, so the value can still be awaited only once.
  ReadyJoin(ReadyJoin&& other) noexcept(std::is_nothrow_move_constructible_v<Stored>)
      : value_(std::exchange(other.value_, std::nullopt)) {}
  ReadyJoin& operator=(ReadyJoin&& other) noexcept(std::is_nothrow_move_assignable_v<Stored>) {
    if (this != &other) value_ = std::exchange(other.value_, std::nullopt);
    return *this;
  }

  // The job's value; awaiting a second time is a programming error.
  R await_result() {
    if (!value_) fatal_error("polled after completion");
    Stored value = std::move(*value_);
    value_.reset();
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return value;
    }
  }

  // One step, for use inside a Poll-returning operation: always ready the first time.
  Poll<R> poll() {
    if constexpr (std::is_void_v<R>) {
      await_result();
      return Poll<void>::ready();
    } else {
      return Poll<R>::ready(await_result());
    }
  }

 private:
  std::optional<Stored> value_;
};

// Calls `job` now, on the calling thread, and returns its finished handle.
template <typename Job>
  requires std::invocable<Job&>
auto spawn_blocking(Job&& job) {
  // A job that hands back a reference is stored by value: the join outlives the call.
  using R = std::remove_cvref_t<std::invoke_result_t<Job&>>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(job);
    return ReadyJoin<void>(std::monostate{});
  } else {
    return ReadyJoin<R>(std::invoke(job));
  }
}

}  // namespace async_runtime
}  // namespace quillmar::app_runtime
