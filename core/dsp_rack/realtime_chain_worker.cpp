#include "core/dsp_rack/realtime_chain_worker.h"

#include <semaphore.h>
#include <time.h>

#include <fmt/format.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/thread_name.h"

namespace quillmar::dsp_rack_commands {

using Clock = std::chrono::steady_clock;

// Named rather than internal: LinkShared, which the header declares, holds them.
namespace chain_worker_detail {

// What the audio side hands back: a chain or a list to free, a chain with its fault.
struct Retired {
  enum class Kind : std::uint8_t { Chain, FaultedChain, PanickedChain, Specs };
  Kind kind = Kind::Chain;
  VstRealtimeChain* chain = nullptr;
  const RealtimeSpecList* specs = nullptr;
  ChainFault fault{};
  std::uint64_t generation = 0;
  bool has_text = false;
  std::array<char, 160> text{};  // a panic's message, cut at a whole character
};

enum class Answer : std::uint8_t { None, Built, Failed, Superseded };

constexpr std::size_t kRetiredCapacity = 64;

}  // namespace chain_worker_detail

using chain_worker_detail::Answer;
using chain_worker_detail::kRetiredCapacity;
using chain_worker_detail::Retired;

struct LinkShared {
  LinkShared(ChainRecipe r, RealtimeChainLink::Hooks h) : recipe(std::move(r)), hooks(std::move(h)) {}

  const ChainRecipe recipe;
  const RealtimeChainLink::Hooks hooks;
  moodycamel::ReaderWriterQueue<Retired> retired{kRetiredCapacity};

  // The request: written by the audio side before its ticket, read by the worker after it.
  const RealtimeSpecList* request_specs = nullptr;
  std::uint32_t request_rate = 0;
  std::uint16_t request_channels = 0;
  std::uint64_t request_generation = 0;
  std::atomic<std::uint64_t> request_ticket{0};
  // The generation of the list the audio side holds now.
  std::atomic<std::uint64_t> latest_generation{0};

  // The answer: the chain (when one was built), then its kind, then its ticket.
  std::atomic<VstRealtimeChain*> delivered{nullptr};
  std::atomic<Answer> answer{Answer::None};
  std::atomic<std::uint64_t> answered_ticket{0};
  std::atomic<bool> closed{false};

  // The worker's own.
  std::uint64_t served_ticket = 0;
  bool has_failure = false;
  std::uint64_t failed_generation = 0;
  std::chrono::milliseconds delay{0};
  Clock::time_point next_allowed{};
};

namespace {

// The process's one realtime worker; never destroyed (it serves streams until the end).
class Worker {
 public:
  static Worker& shared() {
    static Worker* worker = new Worker();
    return *worker;
  }

  void add(std::shared_ptr<LinkShared> link) {
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
  }

  // Safe on the audio thread: an atomic exchange and, at most, one sem_post.
  void wake() noexcept {
    if (!wake_pending_.exchange(true)) ::sem_post(&semaphore_);
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(pass_mutex_);
    // A pass begun after this call: the next one, or the one after the pass running now.
    const std::uint64_t target = passes_ + (in_pass_ ? 2 : 1);
    lock.unlock();
    wake();
    lock.lock();
    return pass_done_.wait_for(lock, limit, [&] { return passes_ >= target; });
  }

 private:
  Worker() {
    ::sem_init(&semaphore_, 0, 0);
    std::thread([this] { run(); }).detach();
  }

  void run();
  void wait_until(Clock::time_point deadline);
  void serve(LinkShared& link, Clock::time_point& next_deadline);

  std::mutex mutex_;
  std::vector<std::shared_ptr<LinkShared>> links_;
  sem_t semaphore_{};
  std::atomic<bool> wake_pending_{false};
  std::mutex pass_mutex_;
  std::condition_variable pass_done_;
  std::uint64_t passes_ = 0;
  bool in_pass_ = false;
};

void Worker::wait_until(Clock::time_point deadline) {
  const auto since = deadline.time_since_epoch();
  timespec at{};
  at.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  at.tv_nsec = static_cast<long>((since - std::chrono::seconds(at.tv_sec)).count() % 1'000'000'000);
  // steady_clock is CLOCK_MONOTONIC on Linux.
  while (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &at) != 0 && errno == EINTR) {
  }
}

void record(const LinkShared& link, const std::string& text, std::uint64_t generation,
            std::optional<std::size_t> failed_plugin = std::nullopt) {
  if (link.hooks.record_error) link.hooks.record_error(text, generation, failed_plugin);
}

// The helper a fault names, when it names one.
std::optional<std::size_t> failed_plugin_of(const Retired& item) {
  if (item.kind != Retired::Kind::FaultedChain || item.fault.kind == ChainFault::Kind::BlockShape) return std::nullopt;
  return item.fault.process;
}

// The wait before the next build for the same list: 250 ms, doubled after each failure up
// to 8 s; a chain that ran longer than the longest wait before failing starts it over.
void note_failure(LinkShared& link, std::uint64_t generation, Clock::duration ran_for) {
  const bool again = link.has_failure && generation == link.failed_generation && ran_for <= REBUILD_LONGEST_DELAY;
  link.delay = again ? std::min(link.delay * 2, REBUILD_LONGEST_DELAY) : REBUILD_FIRST_DELAY;
  link.has_failure = true;
  link.failed_generation = generation;
  link.next_allowed = Clock::now() + link.delay;
}

void answer(LinkShared& link, std::uint64_t ticket, Answer kind) {
  link.answer.store(kind, std::memory_order_release);
  link.served_ticket = ticket;
  link.answered_ticket.store(ticket, std::memory_order_release);
}

// A pending request for a list the audio side has let go of is answered without a build.
void supersede_request_on(LinkShared& link, const RealtimeSpecList* specs) {
  const std::uint64_t ticket = link.request_ticket.load(std::memory_order_acquire);
  if (ticket != link.served_ticket && link.request_specs == specs) answer(link, ticket, Answer::Superseded);
}

std::string panic_text(const Retired& item) {
  return fmt::format("audio thread panic: {}", item.has_text ? std::string(item.text.data()) : "unknown panic");
}

// `reap_later`: a healthy chain handed back is kept there rather than stopped at once, so a
// request waiting behind it is answered before its helpers are killed and reaped.
void handle_retired(LinkShared& link, Retired& item, std::vector<std::unique_ptr<VstRealtimeChain>>* reap_later) {
  switch (item.kind) {
    case Retired::Kind::Specs:
      supersede_request_on(link, item.specs);
      delete item.specs;
      return;
    case Retired::Kind::FaultedChain:
    case Retired::Kind::PanickedChain: {
      const std::string text =
          item.kind == Retired::Kind::PanickedChain ? panic_text(item) : item.chain->fault_text(item.fault);
      record(link, text, item.generation, failed_plugin_of(item));
      note_failure(link, item.generation, Clock::now() - item.chain->created_at());
      break;
    }
    case Retired::Kind::Chain:
      if (reap_later != nullptr && item.chain != nullptr) {
        reap_later->emplace_back(item.chain);
        return;
      }
      break;
  }
  delete item.chain;  // kills and reaps its helpers
}

void drain_retired(LinkShared& link, std::vector<std::unique_ptr<VstRealtimeChain>>* reap_later = nullptr) {
  Retired item;
  while (link.retired.try_dequeue(item)) handle_retired(link, item, reap_later);
}

void serve_request(LinkShared& link, Clock::time_point& next_deadline) {
  const std::uint64_t ticket = link.request_ticket.load(std::memory_order_acquire);
  if (ticket == link.served_ticket) return;
  // What the audio side handed back before asking (a failed chain) counts for this request;
  // the chains it merely let go of are stopped once it is answered (on leaving).
  std::vector<std::unique_ptr<VstRealtimeChain>> reap_later;
  drain_retired(link, &reap_later);
  if (link.served_ticket == ticket) return;  // superseded by a list handed back meanwhile
  if (link.closed.load(std::memory_order_acquire)) return answer(link, ticket, Answer::Superseded);
  const std::uint64_t generation = link.request_generation;
  if (link.has_failure && generation == link.failed_generation && Clock::now() < link.next_allowed) {
    // A newer list ends the wait: the audio side asks again for that one.
    if (link.latest_generation.load(std::memory_order_acquire) != generation) {
      return answer(link, ticket, Answer::Superseded);
    }
    next_deadline = std::min(next_deadline, link.next_allowed);
    return;
  }
  std::unique_ptr<VstRealtimeChain> ready;
  if (link.recipe.take_ready) ready = link.recipe.take_ready(link.request_specs->specs, link.request_rate, link.request_channels);
  auto built = ready ? Result<std::unique_ptr<VstRealtimeChain>>(std::move(ready))
                     : build_realtime_chain(link.recipe, link.request_specs->specs, link.request_rate,
                                            link.request_channels);
  if (!built) {
    record(link, built.error(), generation);
    note_failure(link, generation, Clock::duration::zero());
    return answer(link, ticket, Answer::Failed);
  }
  if (link.hooks.built) link.hooks.built(**built, generation);
  delete link.delivered.exchange(built->release(), std::memory_order_acq_rel);
  answer(link, ticket, Answer::Built);
}

void Worker::serve(LinkShared& link, Clock::time_point& next_deadline) {
  // A waiting request first: a play may be holding its start for it.
  serve_request(link, next_deadline);
  drain_retired(link);
  if (link.closed.load(std::memory_order_acquire)) {
    drain_retired(link);
    delete link.delivered.exchange(nullptr, std::memory_order_acq_rel);
  }
}

void Worker::run() {
  platform::set_current_thread_name("vst-rack-worker");
  Clock::time_point deadline = Clock::now();
  for (;;) {
    wait_until(deadline);
    {
      std::lock_guard lock(pass_mutex_);
      in_pass_ = true;
    }
    wake_pending_.store(false);
    std::vector<std::shared_ptr<LinkShared>> links;
    {
      std::lock_guard lock(mutex_);
      links = links_;
    }
    deadline = Clock::now() + std::chrono::seconds(1);
    for (const auto& link : links) {
      try {
        serve(*link, deadline);
      } catch (const std::exception& e) {
        record(*link, fmt::format("realtime VST worker failed: {}", e.what()), link->request_generation);
      }
    }
    {
      std::lock_guard lock(mutex_);
      std::erase_if(links_, [](const std::shared_ptr<LinkShared>& link) {
        return link->closed.load(std::memory_order_acquire) && link->retired.size_approx() == 0 &&
               link->delivered.load() == nullptr;
      });
    }
    {
      std::lock_guard lock(pass_mutex_);
      in_pass_ = false;
      ++passes_;
    }
    pass_done_.notify_all();
  }
}

// Copies a message into the fixed buffer, cut back to a whole UTF-8 character.
void copy_text(std::array<char, 160>& into, const char* text) {
  std::size_t length = std::min(std::strlen(text), into.size() - 1);
  if (length == into.size() - 1) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(into.data(), text, length);
  into[length] = '\0';
}

}  // namespace

Result<std::unique_ptr<VstRealtimeChain>> build_realtime_chain(const ChainRecipe& recipe,
                                                               const std::vector<RealtimePluginSpec>& specs,
                                                               std::uint32_t sample_rate, std::uint16_t channels) {
  const auto helper = locate_plugin_host(recipe.locate_helper);
  if (!helper) return err(std::string(HELPER_NOT_AVAILABLE));
  if (recipe.verify_bundles) {
    for (const RealtimePluginSpec& spec : specs) {
      if (auto verified = verify_vst3_signature(spec.plugin_path); !verified) return err(verified.error());
    }
  }
  return VstRealtimeChain::create(*helper, specs, sample_rate, channels);
}

bool flush_realtime_chain_worker(std::chrono::milliseconds limit) { return Worker::shared().flush(limit); }

// ---- the link -----------------------------------------------------------------------------

namespace {

void hand_back(LinkShared& link, const Retired& item) noexcept {
  // The queue holds 64; beyond that (a worker that fell far behind) it grows.
  if (!link.retired.try_enqueue(item)) {
    try {
      link.retired.enqueue(item);
    } catch (...) {
      // Out of memory: the item is lost rather than the audio thread ended.
    }
  }
  Worker::shared().wake();
}

}  // namespace

RealtimeChainLink::RealtimeChainLink(ChainRecipe recipe, Hooks hooks)
    : shared_(std::make_shared<LinkShared>(std::move(recipe), std::move(hooks))) {
  Worker::shared().add(shared_);
}

RealtimeChainLink::~RealtimeChainLink() {
  if (chain_) hand_back(*shared_, Retired{.kind = Retired::Kind::Chain, .chain = chain_});
  chain_ = nullptr;
  shared_->closed.store(true, std::memory_order_release);
  Worker::shared().wake();
}

bool RealtimeChainLink::fits(const VstRealtimeChain& chain, const RealtimeSpecList& specs, std::uint32_t sample_rate,
                             std::uint16_t channels) noexcept {
  if (chain.sample_rate() != sample_rate || chain.channels() != channels) return false;
  if (fitted_generation_ == specs.generation) return true;
  // Compared once per new list; an equal list keeps the chain.
  if (chain.specs() != specs.specs) return false;
  fitted_generation_ = specs.generation;
  return true;
}

void RealtimeChainLink::take_delivery(const RealtimeSpecList& specs, std::uint32_t sample_rate,
                                      std::uint16_t channels) noexcept {
  if (!building_ || shared_->answered_ticket.load(std::memory_order_acquire) != ticket_) return;
  building_ = false;
  if (shared_->answer.load(std::memory_order_acquire) == Answer::Failed) faulted_ = true;
  VstRealtimeChain* got = shared_->delivered.exchange(nullptr, std::memory_order_acq_rel);
  if (!got) return;
  if (chain_) hand_back(*shared_, Retired{.kind = Retired::Kind::Chain, .chain = chain_});
  chain_ = got;
  fitted_generation_ = 0;
  if (fits(*got, specs, sample_rate, channels)) faulted_ = false;
}

void RealtimeChainLink::request(const RealtimeSpecList& specs, std::uint32_t sample_rate,
                                std::uint16_t channels) noexcept {
  shared_->request_specs = &specs;
  shared_->request_rate = sample_rate;
  shared_->request_channels = channels;
  shared_->request_generation = specs.generation;
  shared_->latest_generation.store(specs.generation, std::memory_order_release);
  building_ = true;
  shared_->request_ticket.store(++ticket_, std::memory_order_release);
  Worker::shared().wake();
}

VstRealtimeChain* RealtimeChainLink::chain_for(const RealtimeSpecList& specs, std::uint32_t sample_rate,
                                               std::uint16_t channels) noexcept {
  take_delivery(specs, sample_rate, channels);
  if (chain_) {
    if (fits(*chain_, specs, sample_rate, channels)) return chain_;
    drop_chain();
  }
  if (!building_) request(specs, sample_rate, channels);
  return nullptr;
}

void RealtimeChainLink::drop_chain() noexcept {
  if (chain_) hand_back(*shared_, Retired{.kind = Retired::Kind::Chain, .chain = chain_});
  chain_ = nullptr;
  // A chain that arrived for a list given up meanwhile goes straight back.
  if (building_ && shared_->answered_ticket.load(std::memory_order_acquire) == ticket_) {
    building_ = false;
    if (VstRealtimeChain* got = shared_->delivered.exchange(nullptr, std::memory_order_acq_rel)) {
      hand_back(*shared_, Retired{.kind = Retired::Kind::Chain, .chain = got});
    }
  }
}

void RealtimeChainLink::fail_chain(const ChainFault& fault) noexcept {
  if (!chain_) return;
  hand_back(*shared_, Retired{.kind = Retired::Kind::FaultedChain, .chain = chain_, .fault = fault,
                              .generation = fitted_generation_});
  chain_ = nullptr;
  faulted_ = true;
}

void RealtimeChainLink::fail_chain_panic(const char* what) noexcept {
  Retired item{.kind = Retired::Kind::PanickedChain, .chain = chain_, .generation = fitted_generation_};
  if (what != nullptr && *what != '\0') {
    item.has_text = true;
    copy_text(item.text, what);
  }
  chain_ = nullptr;
  faulted_ = true;
  if (item.chain) hand_back(*shared_, item);
}

void RealtimeChainLink::replace_specs(const RealtimeSpecList* retired, const RealtimeSpecList& latest) noexcept {
  shared_->latest_generation.store(latest.generation, std::memory_order_release);
  faulted_ = false;
  retire_specs(retired);
}

void RealtimeChainLink::retire_specs(const RealtimeSpecList* retired) noexcept {
  if (retired) hand_back(*shared_, Retired{.kind = Retired::Kind::Specs, .specs = retired});
  else Worker::shared().wake();
}

Result<void> RealtimeChainLink::build_now(const RealtimeSpecList& specs, std::uint32_t sample_rate,
                                          std::uint16_t channels, std::unique_ptr<VstRealtimeChain> ready) {
  take_delivery(specs, sample_rate, channels);
  if (chain_ && fits(*chain_, specs, sample_rate, channels)) return ok();
  Result<std::unique_ptr<VstRealtimeChain>> built =
      ready ? Result<std::unique_ptr<VstRealtimeChain>>(std::move(ready))
            : build_realtime_chain(shared_->recipe, specs.specs, sample_rate, channels);
  if (!built) {
    if (shared_->hooks.record_error) shared_->hooks.record_error(built.error(), specs.generation, std::nullopt);
    faulted_ = true;
    return err(built.error());
  }
  if (shared_->hooks.built) shared_->hooks.built(**built, specs.generation);
  if (chain_) hand_back(*shared_, Retired{.kind = Retired::Kind::Chain, .chain = chain_});
  chain_ = built->release();
  fitted_generation_ = specs.generation;
  faulted_ = false;
  return ok();
}

}  // namespace quillmar::dsp_rack_commands
