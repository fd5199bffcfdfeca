#include "core/dsp_rack/vst_realtime.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/file_handle.h"
#include "core/base/sample_cleanup.h"
#include "core/base/spsc_ring.h"
#include "core/base/system_errors.h"
#include "core/base/uuid.h"
#include "core/dsp_rack/helper_payload.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/runtime/process_utils.h"
#include "platform/realtime_priority.h"
#include "platform/thread_name.h"

namespace quillmar::dsp_rack_commands {

namespace fs = std::filesystem;

std::atomic<void (*)()> g_chain_step_probe{nullptr};

namespace {

using Ring = SpscRing<float>;

// Milliseconds since the Unix epoch; 0 when the clock reads before 1970.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string os_error_text(int error) { return system_errors::errno_text(error); }

}  // namespace

// Named rather than internal: a member of SidecarShared, which the header declares.
namespace vst_realtime_detail {

// The texts the helper is started with that were too long for its argument vector.
class PayloadFiles {
 public:
  void remove_all() { files_.clear(); }
  // The argument for `text`: itself, or "@" and a file of this user only holding it.
  Result<std::string> argument(std::string text) {
    const fs::path file = fs::temp_directory_path() / ("quillmar-vst-payload-" + uuid::random_v4());
    auto made = dsp_rack_commands::HelperPayloadArgument::make(std::move(text), file);
    if (!made) return err(made.error());
    std::string argument = made->argument();
    files_.push_back(std::move(*made));
    return argument;
  }

 private:
  std::vector<dsp_rack_commands::HelperPayloadArgument> files_;
};

}  // namespace vst_realtime_detail

using vst_realtime_detail::PayloadFiles;

// What one helper's audio side, IO thread, watchdog and owner share.
struct SidecarShared {
  SidecarShared(std::string name, std::size_t ring_samples, process_utils::ChildProcess process, PayloadFiles files)
      : label(std::move(name)),
        input(ring_samples),
        output(ring_samples),
        child(std::move(process)),
        payloads(std::move(files)) {
    ::sem_init(&block_ready, 0, 0);
  }
  ~SidecarShared() { ::sem_destroy(&block_ready); }
  SidecarShared(const SidecarShared&) = delete;
  SidecarShared& operator=(const SidecarShared&) = delete;

  const std::string label;
  Ring input;   // audio thread → IO thread
  Ring output;  // IO thread → audio thread
  std::atomic<std::uint64_t> last_progress_ms{now_ms()};
  // When the exchange in flight began; 0 while none is (the helper is idle, not late).
  std::atomic<std::uint64_t> exchange_started_ms{0};
  std::atomic<bool> busy{false};  // the IO thread holds a block it has not put back yet
  std::atomic<bool> started{false};  // the helper has answered its first block
  std::atomic<std::uint64_t> exchanges{0};
  std::atomic<std::uint64_t> cleaned_samples{0};  // non-finite zeroed or held to ±64
  std::atomic<bool> claimed{false};  // one failure is recorded; what it causes is not
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  // The audio side posts once a whole block waits in `input` (and a stop posts), so the IO
  // thread takes it at once instead of at its next look; `wake_pending` keeps it to one post
  // between two looks.
  sem_t block_ready{};
  std::atomic<bool> wake_pending{false};

  // Audio side and stop: safe on the audio thread (an atomic exchange, at most one sem_post).
  void wake() noexcept {
    if (!wake_pending.exchange(true)) ::sem_post(&block_ready);
  }

  mutable std::mutex error_mutex;
  std::optional<std::string> error;
  std::mutex child_mutex;
  std::optional<process_utils::ChildProcess> child;
  std::optional<process_utils::ExitStatus> exit_status;
  PayloadFiles payloads;

  // The helper's standard error, among what the plug-in prints there, carries its own
  // failure ({"ok":false,"error":"..."}) when it ends: read to its end by a thread of its
  // own, so a chatty plug-in never fills the pipe.
  std::mutex report_mutex;
  std::condition_variable report_read;
  bool report_ended = false;
  std::optional<std::string> helper_failure;

  // Records the first failure: its text, then the flag the audio thread looks at.
  bool claim_failure(std::string text) {
    if (stop.load() || claimed.exchange(true)) return false;
    {
      std::lock_guard lock(error_mutex);
      error = std::move(text);
    }
    failed.store(true, std::memory_order_release);
    return true;
  }

  // Under child_mutex: SIGKILL and reap, failures ignored.
  void kill_and_reap_locked() {
    if (!child) return;
    (void)child->kill();
    if (auto status = child->wait_status()) exit_status = *status;
  }
};

namespace {

// "; sidecar exited with <status>" once the helper has ended. A helper that just closed
// its pipes is given a moment to end, so its exit status is known.
std::string exit_suffix(SidecarShared& shared) {
  std::lock_guard lock(shared.child_mutex);
  if (!shared.exit_status && shared.child) {
    auto polled = shared.child->try_wait();
    if (polled && !*polled) {
      shared.child->await_end(std::chrono::milliseconds(50));
      polled = shared.child->try_wait();
    }
    if (polled && *polled) shared.exit_status = **polled;
  }
  return shared.exit_status ? "; sidecar exited with " + exit_status_text(*shared.exit_status) : std::string();
}

// The longest line of the helper's standard error that is kept: its failure answer is one
// short line; what a plug-in prints beyond this is dropped.
constexpr std::size_t kLongestReportLine = 16 * 1024;

// The helper's failure answer in `line`, or none.
std::optional<std::string> helper_failure_of(std::string_view line) {
  if (!line.starts_with("{\"ok\":false")) return std::nullopt;
  const auto answer = nlohmann::json::parse(line, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_string() || error->get<std::string>().empty()) return std::nullopt;
  return error->get<std::string>();
}

void read_helper_report(UniqueFd fd, std::shared_ptr<SidecarShared> shared) {
  platform::set_current_thread_name("vst-err-" + shared->label);
  std::string line;
  bool overlong = false;
  char buffer[4096];
  const auto end_line = [&] {
    if (!overlong) {
      if (auto failure = helper_failure_of(line)) {
        std::lock_guard lock(shared->report_mutex);
        shared->helper_failure = std::move(failure);
      }
    }
    line.clear();
    overlong = false;
  };
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
      if (c == '\n') {
        end_line();
      } else if (line.size() < kLongestReportLine) {
        line.push_back(c);
      } else {
        overlong = true;
      }
    }
  }
  end_line();
  {
    std::lock_guard lock(shared->report_mutex);
    shared->report_ended = true;
  }
  shared->report_read.notify_all();
}

// Once the helper has ended: the failure it reported, waiting briefly for its standard
// error to be read to the end (a plug-in's own child may hold it open: then without it).
std::optional<std::string> reported_failure(SidecarShared& shared) {
  std::unique_lock lock(shared.report_mutex);
  shared.report_read.wait_for(lock, std::chrono::seconds(1), [&] { return shared.report_ended; });
  return shared.helper_failure;
}

void fail_sidecar(SidecarShared& shared, std::string_view operation, std::string_view system_error) {
  if (shared.stop.load() || shared.claimed.load()) return;  // the drop's or the watchdog's kill ended it
  const std::string suffix = exit_suffix(shared);
  // A helper that ended saying why (its plug-in would not load or start) failed for that
  // reason, not for the pipe it left behind.
  if (!suffix.empty()) {
    if (auto failure = reported_failure(shared)) {
      shared.claim_failure(shared.started.load() ? fmt::format("插件「{}」已停止：{}", shared.label, *failure)
                                                 : fmt::format("插件「{}」启动失败：{}", shared.label, *failure));
      return;
    }
  }
  shared.claim_failure(
      fmt::format("realtime VST sidecar failed to {} for {}: {}{}", operation, shared.label, system_error, suffix));
}

// The error text of a write or read that stopped short.
std::optional<std::string> write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) return std::string("write accepted no bytes");
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> read_exact(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) return std::string("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Waits until the input ring holds a whole exchange block, woken by the audio side (and
// looking again every SIDECAR_IO_WAKE_LIMIT at the latest); false once the process is stopping or
// has failed.
bool wait_for_block(SidecarShared& shared, std::size_t block) {
  for (;;) {
    shared.wake_pending.store(false);  // before the look, so a block completed after it posts
    if (shared.input.size() >= block) break;
    if (shared.stop.load() || shared.failed.load()) return false;
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec += static_cast<long>(std::chrono::nanoseconds(SIDECAR_IO_WAKE_LIMIT).count());
    if (at.tv_nsec >= 1'000'000'000L) {
      at.tv_sec += 1;
      at.tv_nsec -= 1'000'000'000L;
    }
    (void)::sem_clockwait(&shared.block_ready, CLOCK_MONOTONIC, &at);
  }
  shared.busy.store(true);
  return !shared.stop.load();
}

// One exchange: the block's frame count and samples to the helper, its answer back. An
// answer that is not kept is neither cleaned nor counted.
bool exchange_block(SidecarShared& shared, int in_fd, int out_fd, std::span<float> samples, bool keep = true) {
  static_assert(std::endian::native == std::endian::little, "the framed stream is little-endian");
  const std::uint32_t header = static_cast<std::uint32_t>(EXCHANGE_FRAMES);
  shared.exchange_started_ms.store(std::max<std::uint64_t>(now_ms(), 1));
  if (auto failure = write_all(in_fd, &header, sizeof header)) {
    fail_sidecar(shared, "写入数据头", *failure);
    return false;
  }
  if (auto failure = write_all(in_fd, samples.data(), samples.size_bytes())) {
    fail_sidecar(shared, "写入采样数据", *failure);
    return false;
  }
  if (auto failure = read_exact(out_fd, samples.data(), samples.size_bytes())) {
    fail_sidecar(shared, "读取采样数据", *failure);
    return false;
  }
  // In lock-step the helper has written nothing beyond the block it was asked for; bytes
  // waiting behind it mean something else writes on the channel, and no frame read from
  // it can be trusted any more.
  int pending = 0;
  if (::ioctl(out_fd, FIONREAD, &pending) == 0 && pending > 0) {
    fail_sidecar(shared, "读取采样数据",
                 fmt::format("{} bytes arrived beyond the {}-byte frame", pending, samples.size_bytes()));
    return false;
  }
  // A helper's samples get the built-in chain's clean-up before anything plays them.
  if (keep) shared.cleaned_samples.fetch_add(sample_cleanup::hold_input_samples(samples), std::memory_order_relaxed);
  shared.exchange_started_ms.store(0);
  shared.last_progress_ms.store(now_ms());
  return true;
}

void run_sidecar_io(UniqueFd in_fd, UniqueFd out_fd, std::shared_ptr<SidecarShared> shared, std::uint16_t channels) {
  platform::set_current_thread_name("vst-io-" + shared->label);
  const std::size_t block = EXCHANGE_FRAMES * channels;
  std::vector<float> samples(block);
  // A block of silence of our own first, its answer dropped: a plug-in that takes long to
  // get going (a reverb loading its tables) does so before the chain is handed out, so no
  // sound waits in a full ring meanwhile and is lost.
  shared->busy.store(true);
  const bool answered = exchange_block(*shared, in_fd.get(), out_fd.get(), samples, false);
  shared->busy.store(false);
  if (!answered) return;
  shared->started.store(true, std::memory_order_release);
  // From here every block is heard: a wake that waits behind busy threads is a gap. Where
  // the system refuses, the thread plays on at its normal priority.
  (void)platform::request_realtime_priority();
  while (wait_for_block(*shared, block)) {
    (void)shared->input.pop(samples);
    if (!exchange_block(*shared, in_fd.get(), out_fd.get(), samples)) break;
    shared->exchanges.fetch_add(1);
    // A block the audio side has no room for is lost rather than waited for.
    if (shared->output.capacity() - shared->output.size() >= block) (void)shared->output.push(samples);
    shared->busy.store(false);
  }
  shared->busy.store(false);
  // Closing the pipes ends the helper's stream: it reads the end of its input.
}

void run_watchdog(std::shared_ptr<SidecarShared> shared) {
  platform::set_current_thread_name("vst-watchdog-" + shared->label);
  const auto limit = static_cast<std::uint64_t>(SIDECAR_EXCHANGE_LIMIT.count());
  while (true) {
    std::this_thread::sleep_for(WATCHDOG_PERIOD);
    if (shared->stop.load() || shared->failed.load()) return;
    const std::uint64_t now = now_ms();
    const std::uint64_t started = shared->exchange_started_ms.load();
    // Only an exchange in flight is timed: a pause in feeding leaves a healthy helper alone.
    if (now == 0 || started == 0) continue;
    if ((now > started ? now - started : 0) <= limit) continue;
    if (!shared->claim_failure(fmt::format("realtime VST sidecar {} 无响应超过 {} 秒，已强制终止", shared->label,
                                           SIDECAR_EXCHANGE_LIMIT.count() / 1000))) {
      return;
    }
    std::lock_guard lock(shared->child_mutex);
    shared->kill_and_reap_locked();
    return;
  }
}

// Starts one detached thread running `body`; the system's reason when it cannot start.
template <typename Body>
std::optional<std::string> start_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
}

Result<std::vector<std::string>> spilled_arguments(const RealtimePluginSpec& spec, std::uint32_t rate,
                                                   std::uint16_t channels, PayloadFiles& payloads) {
  std::vector<std::string> arguments = stream_arguments(spec, rate, channels);
  constexpr std::size_t kFirstPayload = 6;
  for (std::size_t i = kFirstPayload; i < arguments.size(); ++i) {
    auto argument = payloads.argument(std::move(arguments[i]));
    if (!argument) return err(argument.error());
    arguments[i] = std::move(*argument);
  }
  return arguments;
}

}  // namespace

std::vector<std::string> stream_arguments(const RealtimePluginSpec& spec, std::uint32_t sample_rate,
                                          std::uint16_t channels) {
  std::vector<std::string> arguments = {"stream",
                                        spec.plugin_path,
                                        spec.class_id.value_or("-"),
                                        std::to_string(sample_rate),
                                        std::to_string(channels),
                                        std::to_string(EXCHANGE_FRAMES)};
  if (spec.state_base64) {
    arguments.push_back(*spec.state_base64);
    if (spec.parameter_edits_base64) arguments.push_back(*spec.parameter_edits_base64);
  } else if (spec.parameter_edits_base64) {
    arguments.emplace_back("-");
    arguments.push_back(*spec.parameter_edits_base64);
  }
  return arguments;
}

// ---- one helper -------------------------------------------------------------------------

VstStreamProcess::VstStreamProcess(std::string label, std::shared_ptr<SidecarShared> shared, pid_t pid,
                                   std::uint16_t channels)
    : label_(std::move(label)), shared_(std::move(shared)), pid_(pid), channels_(channels) {}

Result<std::unique_ptr<VstStreamProcess>> VstStreamProcess::spawn(const fs::path& helper,
                                                                  const RealtimePluginSpec& spec,
                                                                  std::uint32_t sample_rate, std::uint16_t channels) {
  const std::string& label = spec.display_name;
  const auto start_error = [&](std::string_view reason) {
    return err(fmt::format("failed to start realtime VST sidecar for {}: {}", label, reason));
  };
  PayloadFiles payloads;
  auto arguments = spilled_arguments(spec, sample_rate, channels, payloads);
  if (!arguments) return start_error(arguments.error());
  // The file that passed the trust check is the file that runs.
  auto executable = open_trusted_plugin_host(helper);
  if (!executable) return start_error(executable.error());
  process_utils::Command command(helper);
  command.args(*arguments).executable_fd(executable->get());
  process_utils::strip_sensitive_helper_env(command);
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Pipe);
  executable->reset();
  if (!child) return start_error(child.error());
  UniqueFd in_fd(child->take_stdin());
  UniqueFd out_fd(child->take_stdout());
  UniqueFd report_fd(child->take_stderr());
  const pid_t pid = child->pid();
  auto shared = std::make_shared<SidecarShared>(label, RING_FRAMES * channels, std::move(*child), std::move(payloads));
  // From here on a failure drops the process, which kills and reaps the helper.
  std::unique_ptr<VstStreamProcess> process(new VstStreamProcess(label, shared, pid, channels));
  if (!in_fd.valid()) return err(std::string("无法打开 VST 实时处理程序的输入通道"));
  if (!out_fd.valid()) return err(std::string("无法打开 VST 实时处理程序的输出通道"));
  if (!report_fd.valid()) return err(std::string("无法打开 VST 实时处理程序的输出通道"));
  if (auto failure = start_detached([fd = std::move(report_fd), shared]() mutable {
        read_helper_report(std::move(fd), std::move(shared));
      })) {
    return err(fmt::format("无法启动 VST 实时 IO 线程: {}", *failure));
  }
  if (auto failure = start_detached([in = std::move(in_fd), out = std::move(out_fd), shared, channels]() mutable {
        run_sidecar_io(std::move(in), std::move(out), std::move(shared), channels);
      })) {
    return err(fmt::format("无法启动 VST 实时 IO 线程: {}", *failure));
  }
  if (auto failure = start_detached([shared] { run_watchdog(shared); })) {
    return err(fmt::format("无法启动 VST 看门狗线程: {}", *failure));
  }
  return process;
}

VstStreamProcess::~VstStreamProcess() {
  stop_and_kill();
  std::lock_guard lock(shared_->child_mutex);
  if (shared_->child) {
    (void)shared_->child->wait_status();
    shared_->child.reset();
  }
  // The helper has ended, so the texts it was started with can go.
  shared_->payloads.remove_all();
}

void VstStreamProcess::stop_and_kill() noexcept {
  shared_->stop.store(true);
  shared_->wake();
  std::lock_guard lock(shared_->child_mutex);
  if (shared_->child) (void)shared_->child->kill();
}

bool VstStreamProcess::process_interleaved(std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t channels = channels_;
  if (input.size() != output.size() || channels == 0 || input.size() % channels != 0) return false;
  if (shared_->failed.load(std::memory_order_acquire)) return false;
  const std::size_t frames = input.size() / channels;
  // Whole frames only, so both rings always hold whole frames; what does not fit is lost.
  const std::size_t room = (shared_->input.capacity() - shared_->input.size()) / channels;
  const std::size_t in_count = std::min(frames, room) * channels;
  (void)shared_->input.push(input.first(in_count));
  if (shared_->input.size() >= EXCHANGE_FRAMES * channels) shared_->wake();
  // Until the helper has sounded, its answers wait behind the silence of its first
  // `answer_lead_frames` frames, so none of them is needed before it could have come.
  std::size_t held = 0;
  if (!sounded_) {
    const std::uint64_t lead = answer_lead_frames(frames);
    held = frames_out_ < lead ? static_cast<std::size_t>(std::min<std::uint64_t>(lead - frames_out_, frames)) : 0;
  }
  const std::size_t ready = shared_->output.size() / channels;
  const std::size_t taken = std::min(frames - held, ready);
  std::fill_n(output.begin(), held * channels, 0.0f);
  (void)shared_->output.pop(output.subspan(held * channels, taken * channels));
  std::fill(output.begin() + static_cast<std::ptrdiff_t>((held + taken) * channels), output.end(), 0.0f);
  if (!sounded_ && taken > 0) {
    sounded_ = true;
    lead_frames_ = frames_out_ + held;
  }
  owed_frames_ += in_count / channels;
  // An answer later than the lead allows (of frames the helper was given, not ones lost to a
  // full ring): its sound comes that much later from now on, none of it lost, and the lead
  // holds the longer wait for the rest of the helper's run.
  const std::uint64_t missing = sounded_ ? std::min<std::uint64_t>(frames - held - taken, owed_frames_ - taken) : 0;
  lead_frames_ += missing;
  late_frames_ += missing;
  frames_out_ += frames;
  owed_frames_ -= taken;
  return true;
}

bool VstStreamProcess::failed() const noexcept { return shared_->failed.load(std::memory_order_acquire); }

bool VstStreamProcess::started() const noexcept { return shared_->started.load(std::memory_order_acquire); }

std::string VstStreamProcess::error_text() const {
  std::lock_guard lock(shared_->error_mutex);
  if (shared_->error) return *shared_->error;
  return fmt::format("realtime VST sidecar {} 已停止响应", label_);
}

std::uint64_t VstStreamProcess::exchanges() const noexcept { return shared_->exchanges.load(); }

std::uint64_t VstStreamProcess::cleaned_samples() const noexcept { return shared_->cleaned_samples.load(); }

bool VstStreamProcess::settled() const noexcept {
  // The ring first: a block taken out of it is marked busy before it leaves.
  const bool whole_block_waiting = shared_->input.size() >= EXCHANGE_FRAMES * channels_;
  return !whole_block_waiting && !shared_->busy.load();
}

// ---- the chain --------------------------------------------------------------------------

Result<std::unique_ptr<VstRealtimeChain>> VstRealtimeChain::create(const fs::path& helper,
                                                                   std::vector<RealtimePluginSpec> specs,
                                                                   std::uint32_t sample_rate, std::uint16_t channels) {
  if (sample_rate == 0 || channels == 0) return err(std::string("invalid realtime VST sample rate or channel count"));
  std::unique_ptr<VstRealtimeChain> chain(new VstRealtimeChain());
  chain->sample_rate_ = sample_rate;
  chain->channels_ = channels;
  chain->created_at_ = std::chrono::steady_clock::now();
  for (const RealtimePluginSpec& spec : specs) {
    auto process = VstStreamProcess::spawn(helper, spec, sample_rate, channels);
    if (!process) return err(process.error());  // the chain's drop stops the ones started
    chain->processes_.push_back(std::move(*process));
  }
  if (auto waited = chain->wait_for_start(); !waited) return err(waited.error());
  chain->specs_ = std::move(specs);
  // Sized for the longest block the output stream renders at once, so the callback grows
  // them only for longer blocks.
  chain->scratch_a_.assign(std::size_t{REALTIME_MAX_BLOCK_FRAMES} * channels, 0.0f);
  chain->scratch_b_.assign(std::size_t{REALTIME_MAX_BLOCK_FRAMES} * channels, 0.0f);
  return chain;
}

Result<void> VstRealtimeChain::wait_for_start() const {
  // The watchdog ends a helper stuck in its first block after SIDECAR_EXCHANGE_LIMIT; the
  // extra second only covers a watchdog that could not act.
  const auto deadline = std::chrono::steady_clock::now() + SIDECAR_EXCHANGE_LIMIT + std::chrono::seconds(1);
  for (;;) {
    bool all_started = true;
    for (const auto& process : processes_) {
      if (process->failed()) return err(process->error_text());
      all_started = all_started && process->started();
    }
    if (all_started) return ok();
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto late = std::find_if(processes_.begin(), processes_.end(), [](const auto& p) { return !p->started(); });
      return err(fmt::format("realtime VST sidecar {} 已停止响应", (*late)->label()));
    }
    std::this_thread::sleep_for(SIDECAR_IO_POLL);
  }
}

VstRealtimeChain::~VstRealtimeChain() {
  // Every helper is killed before the first is waited for, so they end side by side.
  for (auto& process : processes_) process->stop_and_kill();
  processes_.clear();
}

std::expected<void, ChainFault> VstRealtimeChain::process_interleaved(std::span<float> block) {
  if (auto* probe = g_chain_step_probe.load(std::memory_order_relaxed)) probe();
  if (block.empty() || processes_.empty()) return {};
  if (channels_ == 0 || block.size() % channels_ != 0) return std::unexpected(ChainFault{ChainFault::Kind::BlockShape, 0});
  if (scratch_a_.size() < block.size()) {
    scratch_a_.resize(block.size(), 0.0f);
    scratch_b_.resize(block.size(), 0.0f);
  }
  std::span<float> from(scratch_a_.data(), block.size());
  std::span<float> to(scratch_b_.data(), block.size());
  std::copy(block.begin(), block.end(), from.begin());
  for (std::size_t i = 0; i < processes_.size(); ++i) {
    const bool sounded = processes_[i]->sounded();
    if (!processes_[i]->process_interleaved(from, to)) {
      const bool shape = from.size() % channels_ != 0;
      return std::unexpected(ChainFault{shape ? ChainFault::Kind::ProcessShape : ChainFault::Kind::SidecarFailed, i});
    }
    // What a helper gives from its lead on is what it was given from the chain's first frame on.
    if (!sounded && processes_[i]->sounded()) ++helpers_sounding_;
    std::swap(from, to);
  }
  // Each delays what the one before it gives; a late answer lengthens its helper's lead.
  if (helpers_sounding_ == processes_.size()) {
    std::uint64_t lead = 0;
    for (const auto& process : processes_) lead += process->lead_frames();
    lead_frames_ = lead;
  }
  frames_processed_ += block.size() / channels_;
  // Every helper's samples were cleaned on its IO thread; the silence in between is clean.
  std::copy(from.begin(), from.end(), block.begin());
  return {};
}

std::uint64_t VstRealtimeChain::owed_frames() const noexcept {
  // Each helper's sound comes out behind the frames it still owes, and the next one's
  // behind its own: the chain's sound lags by their sum.
  std::uint64_t owed = 0;
  for (const auto& process : processes_) owed += process->owed_frames();
  return owed;
}

std::uint64_t VstRealtimeChain::late_frames() const noexcept {
  std::uint64_t late = 0;
  for (const auto& process : processes_) late += process->late_frames();
  return late;
}

std::string VstRealtimeChain::fault_text(const ChainFault& fault) const {
  switch (fault.kind) {
    case ChainFault::Kind::BlockShape:
      return std::string(REALTIME_BLOCK_MISMATCH);
    case ChainFault::Kind::ProcessShape:
      return fmt::format("realtime VST block shape is invalid for {}",
                         fault.process < processes_.size() ? processes_[fault.process]->label() : "");
    case ChainFault::Kind::SidecarFailed:
      break;
  }
  if (fault.process >= processes_.size()) return "realtime VST sidecar failed";
  return processes_[fault.process]->error_text();
}

std::vector<pid_t> VstRealtimeChain::helper_pids() const {
  std::vector<pid_t> pids;
  for (const auto& process : processes_) pids.push_back(process->pid());
  return pids;
}

bool VstRealtimeChain::settled() const noexcept {
  return std::all_of(processes_.begin(), processes_.end(), [](const auto& process) { return process->settled(); });
}

std::uint64_t VstRealtimeChain::exchanges(std::size_t process) const noexcept {
  return process < processes_.size() ? processes_[process]->exchanges() : 0;
}

std::uint64_t VstRealtimeChain::cleaned_samples(std::size_t process) const noexcept {
  return process < processes_.size() ? processes_[process]->cleaned_samples() : 0;
}

}  // namespace quillmar::dsp_rack_commands
