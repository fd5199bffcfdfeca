/*
 * Carries blocks of interleaved audio through one plug-in session, or through one session per
 * stream channel, depending on how the main output count compares with the stream's channels.
 * fit() makes that choice before the first block; each block then goes through load(), process()
 * and store() in that order. The chosen fit steers load() and store() alike, while process()
 * simply runs the sessions there are, and the audio waits in the sessions' own buffers between the
 * steps.
 */
#include "plugin-host/channel_fit.h"

#include "plugin-host/interleave.h"

namespace quillmar {

using namespace Steinberg;

namespace {

// One more instance of the first one's class, with the same state and edits, processing as
// the first does and answering on one main output; none when any step fails.
std::unique_ptr<ProcessingSession> extra_instance(LoadedPlugin& first, LoadedPlugin& more, int32 mode,
                                                  int32 max_block, double sample_rate, const std::string& state,
                                                  const std::string& edits_text) {
  more.module = first.module;
  more.info = first.info;
  // Failure texts are dropped because the caller answers a null session by changing the fit, not
  // by reporting an error.
  std::string ignored;
  std::vector<ParameterEdit> edits;
  if (!create_instance(more, ignored) || !apply_state_and_edits(more, state, edits_text, edits, ignored) ||
      !obtain_processor(more, ignored)) {
    return nullptr;
  }
  auto session = std::make_unique<ProcessingSession>(more.component, more.processor);
  if (!session->start(mode, max_block, sample_rate, ignored)) return nullptr;
  if (!session->assign_channel_buffers(true, ignored) || session->main_output_channels() != 1) return nullptr;
  return session;
}

}  // namespace

void FittedProcessing::fit(int32 mode, int32 max_block, double sample_rate, const std::string& state,
                           const std::string& edits_text) {
  const std::size_t outputs = sessions_.front()->main_output_channels();
  if (channels_ == 1 && outputs >= 2) {
    fit_ = ChannelFit::MixedDown;
    return;
  }
  // Everything else stays Direct, even when the counts differ: a six-channel stream on a
  // two-output plug-in also returns here.
  if (channels_ < 2 || outputs != 1) return;
  fit_ = ChannelFit::PerChannel;
  // The session given to the constructor serves channel 0, so six channels need five more. A
  // session's index is its channel's index, which load() and store() rely on.
  for (int32 c = 1; c < channels_; ++c) {
    auto more = std::make_unique<LoadedPlugin>();
    auto session = extra_instance(first_, *more, mode, max_block, sample_rate, state, edits_text);
    if (!session) {
      // Sessions stop before their instances go.
      sessions_.resize(1);
      extra_.clear();
      fit_ = ChannelFit::CopiedMono;
      return;
    }
    extra_.push_back(std::move(more));
    sessions_.push_back(std::move(session));
  }
}

void FittedProcessing::load(const float* interleaved, int32 n) {
  switch (fit_) {
    case ChannelFit::Direct:
    case ChannelFit::MixedDown:
      sessions_.front()->load_interleaved(interleaved, n, channels_);
      return;
    case ChannelFit::PerChannel:
      for (std::size_t c = 0; c < sessions_.size(); ++c) {
        sessions_[c]->load_channel(interleaved, n, channels_, static_cast<int32>(c));
      }
      return;
    case ChannelFit::CopiedMono:
      sessions_.front()->load_mixed(interleaved, n, channels_);
      return;
  }
}

bool FittedProcessing::process(int32 n, const std::vector<ParameterEdit>* edits) {
  for (auto& session : sessions_) {
    // The same edits go to each session, which keeps the per-channel instances alike. The first
    // failure ends the block with the later sessions not run.
    if (!session->process(n, edits)) return false;
  }
  return true;
}

void FittedProcessing::store(float* interleaved, int32 n, float& peak) const {
  const std::size_t frames = static_cast<std::size_t>(n);
  const std::size_t channels = static_cast<std::size_t>(channels_);
  switch (fit_) {
    case ChannelFit::Direct:
      sessions_.front()->store_interleaved(interleaved, n, channels_, peak);
      return;
    case ChannelFit::PerChannel:
      for (std::size_t c = 0; c < sessions_.size(); ++c) {
        interleave::place(interleaved, frames, channels, c, sessions_[c]->outputs()[0]);
      }
      break;
    case ChannelFit::CopiedMono:
      interleave::spread(interleaved, frames, channels, sessions_.front()->outputs()[0]);
      break;
    case ChannelFit::MixedDown: {
      // The main bus's channels lead the flat list of outputs.
      const ProcessingSession& session = *sessions_.front();
      interleave::mix_out(interleaved, frames, session.outputs(), session.main_output_channels());
      break;
    }
  }
  // Direct has returned by now, its peak handled by store_interleaved; the other fits measure the
  // finished block here, starting from the peak so far.
  peak = interleave::peak(interleaved, frames * channels, peak);
}

}  // namespace quillmar
