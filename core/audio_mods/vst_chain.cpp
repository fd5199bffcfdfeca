#include "core/audio_mods/vst_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/audio/dsp_rack_snapshot.h"
#include "core/audio_mods/render_support.h"
#include "core/base/file_handle.h"
#include "core/base/sample_cleanup.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/dsp_rack/helper_payload.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_mod_commands {

namespace fs = std::filesystem;
using audio_convert::SampleVector;
using dsp_rack_commands::HelperPayloadArgument;

// Raw exchange files are the samples' own bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

std::string errno_text() { return system_errors::errno_text(errno); }

bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float sample : samples) {
    if (!std::isnan(sample)) peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

Result<void> write_raw_input(const fs::path& path, std::span<const float> samples) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(fmt::format("failed to create raw DSP input: {}", errno_text()));
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  const std::size_t total = samples.size_bytes();
  std::size_t done = 0;
  while (done < total) {
    const std::size_t piece = std::min(RAW_INPUT_WRITE_BUFFER_BYTES, total - done);
    const ssize_t wrote = ::write(fd.get(), bytes + done, piece);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return err(fmt::format("failed to write raw DSP input: {}", errno_text()));
    done += static_cast<std::size_t>(wrote);
  }
  if (const int closed = fd.close(); closed != 0) {
    return err(fmt::format("failed to flush raw DSP input: {}", system_errors::errno_text(closed)));
  }
  return ok();
}

// The helper's output file holds exactly `expected` floats.
Result<void> check_raw_output(const fs::path& path, std::size_t expected) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return err(fmt::format("failed to read raw DSP output: {}", errno_text()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size % 4 != 0) return err("raw DSP output is not aligned to f32 samples");
  if (size / 4 != expected) return err(fmt::format("raw DSP output has {} samples, expected {}", size / 4, expected));
  return ok();
}

Result<SampleVector> read_raw_output(const fs::path& path, std::size_t expected) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(fmt::format("failed to read raw DSP output: {}", errno_text()));
  SampleVector samples;
  try {
    samples.resize(expected);
  } catch (const std::bad_alloc&) {
    return err("failed to read raw DSP output: out of memory");
  }
  auto* bytes = reinterpret_cast<char*>(samples.data());
  const std::size_t size = expected * sizeof(float);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd.get(), bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err(fmt::format("failed to read raw DSP output: {}", errno_text()));
    if (got == 0) return err(fmt::format("raw DSP output has {} samples, expected {}", done / 4, expected));
    done += static_cast<std::size_t>(got);
  }
  return samples;
}

// The built-in chain's clean-up over a raw output file, in place, a piece at a time; how
// many samples it changed. Pieces it did not change are not written back.
Result<std::uint64_t> clean_raw_output(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(fmt::format("failed to read raw DSP output: {}", errno_text()));
  std::vector<float> piece(RAW_INPUT_WRITE_BUFFER_BYTES / sizeof(float));
  std::uint64_t changed = 0;
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd.get(), piece.data(), piece.size() * sizeof(float), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err(fmt::format("failed to read raw DSP output: {}", errno_text()));
    if (got == 0) break;
    const std::size_t bytes = static_cast<std::size_t>(got) / sizeof(float) * sizeof(float);
    if (bytes == 0) break;  // the length check refuses a partial sample
    const std::size_t bad = sample_cleanup::hold_input_samples(std::span<float>(piece.data(), bytes / sizeof(float)));
    if (bad > 0) {
      for (std::size_t done = 0; done < bytes;) {
        const ssize_t wrote = ::pwrite(fd.get(), reinterpret_cast<const char*>(piece.data()) + done, bytes - done,
                                       at + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return err(fmt::format("failed to clean raw DSP output: {}", errno_text()));
        done += static_cast<std::size_t>(wrote);
      }
      changed += bad;
    }
    at += static_cast<off_t>(bytes);
  }
  return changed;
}

// The plug-in as the user knows it: its name, else its bundle's.
std::string plugin_name(const DspRackRenderPlugin& plugin) {
  if (!is_blank(plugin.display_name)) return std::string(text::trim_unicode_white_space(plugin.display_name));
  return utf8::to_valid(fs::path(plugin.plugin_path).stem().native());
}

std::string run_step_error(const dsp_rack_commands::PluginHostRunFailure& failure) {
  using Step = dsp_rack_commands::PluginHostRunStep;
  switch (failure.step) {
    case Step::Start: return "failed to start VST3 plugin host: " + failure.reason;
    case Step::Wait: return "failed to wait for VST3 plugin host: " + failure.reason;
    case Step::CollectTimedOut: return "failed to collect timed-out VST3 plugin host: " + failure.reason;
    case Step::ReadOutput: return "failed to read VST3 plugin host output: " + failure.reason;
  }
  return failure.reason;
}

// The verdict of one finished run: its parsed answer when the run succeeded, else the error
// the user sees (the helper's own text whenever it gave one).
Result<audio_convert::SidecarProcessFileResult> judge_run(const dsp_rack_commands::PluginHostOutcome& run,
                                                          std::string_view name) {
  const std::string out = utf8::to_valid(run.stdout_bytes);
  auto parsed = audio_convert::parse_sidecar_process_file_result(out);
  const bool exited_ok = !run.status.signaled && run.status.code == 0;
  if (exited_ok) {
    if (!parsed) return err(fmt::format("failed to parse VST3 plugin host render JSON for {}: {}: {}", name, parsed.error(), out));
    if (parsed->ok) return parsed;
    if (!is_blank(parsed->error)) return err(parsed->error);
    return err(fmt::format("VST3 plugin render failed for {}", name));
  }
  if (parsed && !is_blank(parsed->error)) return err(parsed->error);
  const std::string error_text = utf8::to_valid(run.stderr_bytes);
  const std::string_view out_trimmed = text::trim_unicode_white_space(out);
  const std::string_view err_trimmed = text::trim_unicode_white_space(error_text);
  // A helper that died without a word (a crashing plug-in) is named by how it ended.
  const std::string status = dsp_rack_commands::exit_status_text(run.status);
  if (out_trimmed.empty() && err_trimmed.empty()) return err(fmt::format("VST3 plugin render failed for {}: {}", name, status));
  return err(fmt::format("VST3 plugin render failed for {}: {}{}{} ({})", name, out_trimmed,
                         !out_trimmed.empty() && !err_trimmed.empty() ? " / " : "", err_trimmed, status));
}

// A state or edit text as the helper's argument; a long one in its own private file.
Result<std::optional<HelperPayloadArgument>> payload_argument(const std::optional<std::string>& text,
                                                              const fs::path& mods, std::string_view kind,
                                                              std::size_t position) {
  if (!text || is_blank(*text)) return std::optional<HelperPayloadArgument>();
  auto made = HelperPayloadArgument::make(
      text::trimmed(*text), mods / process_unique_name(fmt::format(".quillmar-dsp-vst-{}-", kind), fmt::format("-{}.b64", position)));
  if (!made) return err(made.error());
  return std::optional<HelperPayloadArgument>(std::move(*made));
}

struct ChainRun {
  const fs::path& helper;
  const fs::path& mods;
  std::uint32_t sample_rate;
  std::uint16_t channels;
  std::size_t samples;
  std::chrono::nanoseconds time_limit;
  const std::atomic<bool>* cancel;
};

fs::path exchange_path(const ChainRun& chain, std::string_view direction, std::size_t position) {
  return chain.mods / process_unique_name(fmt::format(".quillmar-dsp-vst-{}-", direction), fmt::format("-{}.f32le", position));
}

struct PluginRun {
  float reported_peak = 0.0f;
  std::uint64_t cleaned = 0;
};

// One helper run from the raw file `input` to `output`: the reported peak once the verdict
// and the output file's length say the file may be used, and the file cleaned.
Result<PluginRun> run_plugin(const ChainRun& chain, const DspRackRenderPlugin& plugin, std::size_t position,
                         const fs::path& input, const fs::path& output) {
  auto state = payload_argument(plugin.state_base64, chain.mods, "state", position);
  if (!state) return err(state.error());
  auto edits = payload_argument(plugin.parameter_edits_base64, chain.mods, "edits", position);
  if (!edits) return err(edits.error());
  const auto text_of = [](const std::optional<HelperPayloadArgument>& a) {
    return a ? std::optional<std::string>(a->argument()) : std::nullopt;
  };
  const auto arguments =
      process_file_arguments(plugin, chain.sample_rate, chain.channels, input, output, text_of(*state), text_of(*edits));
  auto run = dsp_rack_commands::run_plugin_host_outcome(chain.helper, arguments, chain.time_limit,
                                                        VST_CHAIN_POLL_INTERVAL, chain.cancel);
  if (!run) return err(run_step_error(run.error()));
  if (run->cancelled) return err(std::string(VST_CHAIN_CANCELLED));
  if (run->timed_out) {
    const std::string seconds = fmt::format("{}", std::chrono::duration<double>(chain.time_limit).count());
    const std::string said = utf8::to_valid(run->stderr_bytes);
    const std::string_view reason = text::trim_unicode_white_space(said);
    const std::string name = plugin_name(plugin);
    if (reason.empty()) return err(user_text::fill(PLUGIN_STOPPED_ANSWERING, {name, seconds}));
    return err(user_text::fill(PLUGIN_STOPPED_ANSWERING_SAID, {name, seconds, reason}));
  }
  auto verdict = judge_run(*run, plugin.display_name);
  if (!verdict) return err(verdict.error());
  std::uint64_t returned = 0;
  if (__builtin_mul_overflow(verdict->frames_processed, std::uint64_t{chain.channels}, &returned)) {
    return err("VST3 render output is too large");
  }
  if (returned != chain.samples) return err(fmt::format("VST3 render returned {} samples, expected {}", returned, chain.samples));
  if (auto checked = check_raw_output(output, chain.samples); !checked) return err(checked.error());
  auto cleaned = clean_raw_output(output);
  if (!cleaned) return err(cleaned.error());
  return PluginRun{verdict->output_peak, *cleaned};
}

// The plug-ins one after another. A plug-in's checked output file is the next one's input
// as it stands (renamed, not read back and written again); only the last is read.
Result<VstChainOutput> run_chain(const ChainRun& chain, std::span<const float> samples,
                                 const std::vector<DspRackRenderPlugin>& plugins) {
  auto input = std::make_unique<TempFileGuard>(exchange_path(chain, "in", 0));
  if (auto wrote = write_raw_input(input->path(), samples); !wrote) return err(wrote.error());
  std::uint64_t cleaned = 0;
  for (std::size_t position = 0;; ++position) {
    TempFileGuard output(exchange_path(chain, "out", position));
    auto run = run_plugin(chain, plugins[position], position, input->path(), output.path());
    if (!run) return err(run.error());
    cleaned += run->cleaned;
    if (position + 1 == plugins.size()) {
      auto processed = read_raw_output(output.path(), chain.samples);
      if (!processed) return err(processed.error());
      // A report made over samples that were then changed describes none that are kept.
      const float peak = cleaned > 0 ? peak_of(*processed) : run->reported_peak;
      return VstChainOutput{std::move(*processed), peak, cleaned};
    }
    auto next = std::make_unique<TempFileGuard>(exchange_path(chain, "in", position + 1));
    if (auto moved = replace_file(output.path(), next->path()); !moved) {
      return err(fmt::format("failed to read raw DSP output: {}", moved.error()));
    }
    input = std::move(next);
  }
}

}  // namespace

std::chrono::nanoseconds vst_chain_time_limit(std::uint64_t frames, std::uint32_t sample_rate) {
  const double audio_seconds = sample_rate > 0 ? static_cast<double>(frames) / sample_rate : 0.0;
  const std::chrono::duration<double> bound(audio_seconds * VST_CHAIN_TIME_PER_AUDIO_SECOND);
  if (bound <= VST_CHAIN_TIME_FLOOR) return VST_CHAIN_TIME_FLOOR;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(bound);
}

nlohmann::ordered_json plugin_json(const DspRackRenderPlugin& plugin) {
  const auto optional = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pluginId"] = optional(plugin.plugin_id);
  out["pluginPath"] = plugin.plugin_path;
  out["classId"] = optional(plugin.class_id);
  out["displayName"] = plugin.display_name;
  out["stateBase64"] = optional(plugin.state_base64);
  out["parameterEditsBase64"] = optional(plugin.parameter_edits_base64);
  return out;
}

std::vector<std::string> process_file_arguments(const DspRackRenderPlugin& plugin, std::uint32_t sample_rate,
                                                std::uint16_t channels, const fs::path& input, const fs::path& output,
                                                const std::optional<std::string>& state_argument,
                                                const std::optional<std::string>& edits_argument) {
  std::vector<std::string> args = {"process-file",
                                   plugin.plugin_path,
                                   plugin.class_id ? *plugin.class_id : std::string("-"),
                                   std::to_string(sample_rate),
                                   std::to_string(channels),
                                   std::to_string(VST_CHAIN_BLOCK_SIZE),
                                   path_text(input),
                                   path_text(output)};
  if (state_argument) {
    args.push_back(*state_argument);
  } else if (edits_argument) {
    args.emplace_back("-");
  }
  if (edits_argument) args.push_back(*edits_argument);
  return args;
}

Result<VstChainOutput> process_samples_with_vst_chain(std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels,
                                                      const std::vector<DspRackRenderPlugin>& plugins,
                                                      const VstChainOptions& options) {
  if (plugins.empty()) return VstChainOutput{SampleVector(samples.begin(), samples.end()), peak_of(samples)};
  if (sample_rate == 0 || channels == 0) return err("invalid DSP Rack render sample rate or channel count");
  if (samples.empty() || samples.size() % channels != 0) return err("DSP Rack render samples do not match the channel count");
  const auto helper = options.locate_helper ? options.locate_helper() : dsp_rack_commands::plugin_host_executable_path();
  if (!helper) return err("VST3 plugin host sidecar is not available");
  auto mods = path_utils::quillmar_documents_subdir("Mods");
  if (!mods) return err(mods.error());
  remove_scratch_of_ended_renders(*mods);
  const auto limit = options.time_limit ? *options.time_limit : vst_chain_time_limit(samples.size() / channels, sample_rate);
  if (options.cancel && options.cancel->load()) return err(std::string(VST_CHAIN_CANCELLED));
  return run_chain(ChainRun{*helper, *mods, sample_rate, channels, samples.size(), limit, options.cancel.get()}, samples,
                   plugins);
}

}  // namespace quillmar::audio_mod_commands
