// The test plug-ins: small VST3 classes built into bundles of their own, one bundle per
// QM_BUNDLE_* definition (CMakeLists.txt beside this file). With QM_TEST_PLUGIN_LOG set,
// the classes append what reached them (controller edits, parameter changes of each block,
// the first sample of every input channel, proposed arrangements) to that file, so a test
// sees from outside the helper in which order things arrived. With QM_TEST_PLUGIN_CUT set,
// the first process call cuts that file to length 0, as another program might cut the
// helper's input while it is being read. QM Print writes text to standard output when its
// factory is made and on every process call, as a chatty plug-in does. QM Mono has one
// channel a bus and, as many such plug-ins do, complains on standard error for every block
// that comes without an object for the parameter changes it reports; with
// QM_TEST_PLUGIN_ONE_INSTANCE set, a second live instance fails to initialise. QM Hard Left
// answers its left input on the left and silence on the right. QM Full Block inverts the
// polarity of blocks as long as its set-up's maximum and passes any other block through
// untouched, as some reverbs do.
// QM Slow Start is the gain that needs QM_TEST_PLUGIN_START_MS (1500 when unset) in
// setActive before its first block, as a reverb loading its tables does. QM Hang hangs in its first process call, or
// after QM_TEST_PLUGIN_HANG_AFTER blocks (logging "hang" as it does). QM Scribble is the gain that, on every process
// call, writes "QM Scribble was here" to every descriptor from 3 to 1023 that is neither a
// pipe nor a socket (as a plug-in with a stray file handle would), and logs its
// /proc/self/fd once, each descriptor with what it names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <chrono>
#include <string>
#include <thread>

#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/vst/vstcomponent.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace qm_test {

using namespace Steinberg;
using namespace Steinberg::Vst;

void scale_samples(const float* from, float* to, std::int32_t count, float gain);  // scale_samples.cpp
IPlugView* make_test_editor_view(EditController* controller);                   // test_editor_view.cpp

void log_line(const char* format, ...) {
  const char* path = std::getenv("QM_TEST_PLUGIN_LOG");
  if (!path || !*path) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n <= 0) return;
  std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 2);
  line[len++] = '\n';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, len);
  ::close(fd);
}

// What a chatty plug-in does: text on standard output, through stdio and straight to the
// descriptor, and QM_TEST_PLUGIN_PRINT_BYTES more bytes of it when that is set.
void print_to_stdout(const char* what) {
  std::printf("QM Print: %s\n", what);
  std::fflush(stdout);
  const std::string line = std::string("QM Print raw: ") + what + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
  const char* extra = std::getenv("QM_TEST_PLUGIN_PRINT_BYTES");
  if (!extra || !*extra) return;
  const std::string chunk(65536, 'x');
  for (long long left = std::atoll(extra); left > 0; left -= static_cast<long long>(chunk.size())) {
    const std::size_t n = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(left));
    if (::write(STDOUT_FILENO, chunk.data(), n) <= 0) return;
  }
}

// What QM Scribble does on each block: its text into every file it can reach.
void scribble_everywhere() {
  static const char kText[] = "QM Scribble was here\n";
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) continue;
    [[maybe_unused]] const ssize_t written = ::write(fd, kText, sizeof kText - 1);
  }
}

// The helper's open descriptors as "fds 0=pipe:[123] 1=/dev/null ...", the listing's own
// descriptor left out.
void log_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return;
  std::string text = "fds";
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    text += std::string(" ") + entry->d_name + "=" + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
  }
  ::closedir(folder);
  log_line("%s", text.c_str());
}

const FUID kGainId(0x514D0001, 0x00000000, 0x00000000, 0x00000001);
const FUID kLatencyId(0x514D0002, 0x00000000, 0x00000000, 0x00000002);
const FUID kSideChainId(0x514D0003, 0x00000000, 0x00000000, 0x00000003);
const FUID kInstrumentId(0x514D0004, 0x00000000, 0x00000000, 0x00000004);
const FUID kPassId(0x514D0005, 0x00000000, 0x00000000, 0x00000005);
const FUID kMonoOutId(0x514D0006, 0x00000000, 0x00000000, 0x00000006);
const FUID kCrashId(0x514D0007, 0x00000000, 0x00000000, 0x00000007);
const FUID kHangId(0x514D0008, 0x00000000, 0x00000000, 0x00000008);
const FUID kFailInitId(0x514D0009, 0x00000000, 0x00000000, 0x00000009);
const FUID kNanId(0x514D000A, 0x00000000, 0x00000000, 0x0000000A);
const FUID kWideId(0x514D000B, 0x00000000, 0x00000000, 0x0000000B);
const FUID kPrintId(0x514D000C, 0x00000000, 0x00000000, 0x0000000C);
const FUID kMonoId(0x514D0020, 0x00000000, 0x00000000, 0x00000020);
const FUID kHardLeftId(0x514D0021, 0x00000000, 0x00000000, 0x00000021);
const FUID kFullBlockId(0x514D0022, 0x00000000, 0x00000000, 0x00000022);
const FUID kSlowStartId(0x514D000D, 0x00000000, 0x00000000, 0x0000000D);
const FUID kScribbleId(0x514D000E, 0x00000000, 0x00000000, 0x0000000E);
const FUID kControllerId(0x514D00C0, 0x00000000, 0x00000000, 0x000000C0);

constexpr ParamID kGainParam = 0;
constexpr ParamID kMeterParam = 1;  // what QM Mono reports back every block

int g_live_mono = 0;  // QM Mono instances initialised and not yet terminated

enum class Kind {
  Gain, Latency, SideChain, Instrument, Pass, MonoOut, Mono, HardLeft, FullBlock, Crash, Hang, FailInit, Nan, Wide,
  Print, SlowStart, Scribble
};

// Ten channels a bus: no arrangement of the host's table fits, so the proposal is refused.
constexpr SpeakerArrangement kTenChannels = 0x3ff;

// One audio class; what it does follows its kind. The gain (and every kind that carries
// it) multiplies by 2 x its normalized parameter, so the default 0.5 is unity.
class TestProcessor : public Component, public IAudioProcessor {
 public:
  explicit TestProcessor(Kind kind) : kind_(kind) { setControllerClass(kControllerId); }

  tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE {
    if (kind_ == Kind::FailInit) return kResultFalse;
    if (kind_ == Kind::Mono) {
      const char* one = std::getenv("QM_TEST_PLUGIN_ONE_INSTANCE");
      if (one && *one && g_live_mono > 0) return kResultFalse;
    }
    const tresult result = Component::initialize(context);
    if (result != kResultOk) return result;
    if (kind_ == Kind::Mono) {
      ++g_live_mono;
      counted_ = true;
    }
    const char* log = std::getenv("QM_TEST_PLUGIN_LOG");
    logging_ = log && *log;
    const SpeakerArrangement main = kind_ == Kind::Wide   ? kTenChannels
                                    : kind_ == Kind::Mono ? SpeakerArr::kMono
                                                          : SpeakerArr::kStereo;
    if (kind_ != Kind::Instrument) add_audio(audioInputs, u"In", kMain, main);
    if (kind_ == Kind::SideChain) add_audio(audioInputs, u"Side", kAux, SpeakerArr::kStereo);
    if (kind_ == Kind::Instrument) {
      eventInputs.push_back(IPtr<Bus>(owned(new EventBus(u"Events", kMain, BusInfo::kDefaultActive, 16))));
    }
    add_audio(audioOutputs, u"Out", kMain, kind_ == Kind::MonoOut ? SpeakerArr::kMono : main);
    return kResultOk;
  }

  tresult PLUGIN_API terminate() SMTG_OVERRIDE {
    if (counted_) --g_live_mono;
    counted_ = false;
    return Component::terminate();
  }

  tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE {
    double value = 0;
    int32 got = 0;
    if (state && state->read(&value, sizeof value, &got) == kResultOk && got == sizeof value) gain_ = value;
    log_line("component setState %g", gain_);
    return kResultOk;
  }
  tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE {
    if (!state) return kInvalidArgument;
    double value = gain_;
    return state->write(&value, sizeof value, nullptr);
  }

  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts) SMTG_OVERRIDE {
    std::string text = "arrangements in";
    for (int32 i = 0; i < numIns; ++i) text += " " + std::to_string(inputs[i]);
    text += " out";
    for (int32 i = 0; i < numOuts; ++i) text += " " + std::to_string(outputs[i]);
    log_line("%s", text.c_str());
    if (numIns != static_cast<int32>(audioInputs.size()) || numOuts != static_cast<int32>(audioOutputs.size())) {
      return kResultFalse;
    }
    for (int32 i = 0; i < numIns; ++i) {
      if (static_cast<AudioBus*>(audioInputs[i].get())->getArrangement() != inputs[i]) return kResultFalse;
    }
    for (int32 i = 0; i < numOuts; ++i) {
      if (static_cast<AudioBus*>(audioOutputs[i].get())->getArrangement() != outputs[i]) return kResultFalse;
    }
    return kResultTrue;
  }
  tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) SMTG_OVERRIDE {
    BusList& list = dir == kInput ? audioInputs : audioOutputs;
    if (index < 0 || index >= static_cast<int32>(list.size())) return kInvalidArgument;
    arr = static_cast<AudioBus*>(list[index].get())->getArrangement();
    return kResultTrue;
  }
  tresult PLUGIN_API canProcessSampleSize(int32 size) SMTG_OVERRIDE {
    return size == kSample32 ? kResultTrue : kResultFalse;
  }
  uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE { return kind_ == Kind::Latency ? 64 : 0; }
  uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE { return kind_ == Kind::Latency ? kInfiniteTail : kNoTail; }
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE {
    log_line("setup mode %d block %d rate %g", setup.processMode, setup.maxSamplesPerBlock, setup.sampleRate);
    max_block_ = setup.maxSamplesPerBlock;
    return kResultOk;
  }
  tresult PLUGIN_API setProcessing(TBool) SMTG_OVERRIDE { return kResultOk; }
  tresult PLUGIN_API setActive(TBool state) SMTG_OVERRIDE {
    if (kind_ == Kind::SlowStart && state) {
      const char* wait = std::getenv("QM_TEST_PLUGIN_START_MS");
      const long long ms = wait && *wait ? std::atoll(wait) : 1500;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return Component::setActive(state);
  }

  tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE {
    ++blocks_;
    if (blocks_ == 1) {
      const char* cut = std::getenv("QM_TEST_PLUGIN_CUT");
      if (cut && *cut) {
        [[maybe_unused]] const int cut_status = ::truncate(cut, 0);
      }
    }
    if (kind_ == Kind::Crash && blocks_ > 3) std::raise(SIGSEGV);
    if (kind_ == Kind::Hang && blocks_ > hang_after()) {
      log_line("hang");
      while (true) ::pause();
    }
    if (kind_ == Kind::Print) print_to_stdout("process");
    if (kind_ == Kind::Scribble) {
      if (blocks_ == 1) log_descriptors();
      scribble_everywhere();
    }
    if (kind_ == Kind::Mono) report_meter(data);
    if (logging_) log_block(data);
    render(data);
    return kResultOk;
  }

  // QM Hang answers QM_TEST_PLUGIN_HANG_AFTER blocks (none when unset) before it hangs.
  static int hang_after() {
    const char* after = std::getenv("QM_TEST_PLUGIN_HANG_AFTER");
    return after && *after ? std::atoi(after) : 0;
  }

  void log_block(ProcessData& data) {
    std::string text = "process n " + std::to_string(data.numSamples) + " changes";
    if (IParameterChanges* changes = data.inputParameterChanges) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        for (int32 p = 0; p < queue->getPointCount(); ++p) {
          int32 offset = 0;
          ParamValue value = 0;
          queue->getPoint(p, offset, value);
          char point[64];
          std::snprintf(point, sizeof point, " %u=%g@%d", queue->getParameterId(), value, offset);
          text += point;
        }
      }
    }
    text += " inputs";
    for (int32 b = 0; b < data.numInputs; ++b) {
      for (int32 c = 0; c < data.inputs[b].numChannels; ++c) {
        char first[32];
        std::snprintf(first, sizeof first, " %g", data.numSamples > 0 ? data.inputs[b].channelBuffers32[c][0] : 0.0f);
        text += first;
      }
    }
    text += " context " + std::to_string(data.processContext ? data.processContext->state : -1) + " mode " +
            std::to_string(data.processMode);
    log_line("%s", text.c_str());
  }

  void report_meter(ProcessData& data) {
    if (!data.outputParameterChanges) {
      std::fprintf(stderr, "QM Mono: assertion failed: outputParameterChanges != nullptr\n");
      return;
    }
    int32 index = 0;
    if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kMeterParam, index)) {
      queue->addPoint(0, 0.5, index);
    }
  }

  void render(ProcessData& data) {
    read_gain(data);
    float gain = static_cast<float>(2.0 * gain_);
    if (kind_ == Kind::FullBlock) gain = data.numSamples == max_block_ ? -gain : 1.0f;
    for (int32 b = 0; b < data.numOutputs; ++b) {
      AudioBusBuffers& out = data.outputs[b];
      for (int32 c = 0; c < out.numChannels; ++c) {
        float* samples = out.channelBuffers32[c];
        const float* source = nullptr;
        if (data.numInputs > 0 && c < data.inputs[0].numChannels) source = data.inputs[0].channelBuffers32[c];
        if (kind_ == Kind::HardLeft && c > 0) {
          std::fill_n(samples, data.numSamples, 0.0f);
        } else if (kind_ == Kind::Nan) {
          const float bad = c == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
          std::fill_n(samples, data.numSamples, bad);
        } else if (source) {
          scale_samples(source, samples, data.numSamples, gain);
        } else {
          std::fill_n(samples, data.numSamples, 0.0f);
        }
      }
    }
  }

  // The last point of the gain's queue, when the block brings one.
  void read_gain(ProcessData& data) {
    IParameterChanges* changes = data.inputParameterChanges;
    for (int32 i = 0; changes && i < changes->getParameterCount(); ++i) {
      IParamValueQueue* queue = changes->getParameterData(i);
      if (!queue || queue->getParameterId() != kGainParam || queue->getPointCount() == 0) continue;
      int32 offset = 0;
      ParamValue value = 0;
      if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultTrue) gain_ = value;
    }
  }

  OBJ_METHODS(TestProcessor, Component)
  DEFINE_INTERFACES
    DEF_INTERFACE(IAudioProcessor)
  END_DEFINE_INTERFACES(Component)
  REFCOUNT_METHODS(Component)

 private:
  static void add_audio(BusList& list, const char16_t* name, BusType type, SpeakerArrangement arrangement) {
    list.push_back(IPtr<Bus>(owned(new AudioBus(reinterpret_cast<const TChar*>(name), type,
                                                 BusInfo::kDefaultActive, arrangement))));
  }

  Kind kind_;
  bool logging_ = false;
  bool counted_ = false;  // among g_live_mono
  int32 max_block_ = 0;
  double gain_ = 0.5;
  int blocks_ = 0;
};

class TestController : public EditController {
 public:
  tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE {
    const tresult result = EditController::initialize(context);
    if (result != kResultOk) return result;
    parameters.addParameter(reinterpret_cast<const TChar*>(u"Gain"), nullptr, 0, 0.5, ParameterInfo::kCanAutomate,
                            kGainParam);
    return kResultOk;
  }
  tresult PLUGIN_API setComponentState(IBStream* state) SMTG_OVERRIDE {
    double value = 0;
    int32 got = 0;
    if (state && state->read(&value, sizeof value, &got) == kResultOk && got == sizeof value) {
      EditController::setParamNormalized(kGainParam, value);
      log_line("controller setComponentState %g", value);
    }
    return kResultOk;
  }
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) SMTG_OVERRIDE {
    log_line("controller setParamNormalized %u=%g", id, value);
    return EditController::setParamNormalized(id, value);
  }
  // Only the gain and the slow start (a gain too) have an editor; the other bundles share
  // this controller without one.
  IPlugView* PLUGIN_API createView(FIDString name) SMTG_OVERRIDE {
#if defined(QM_BUNDLE_GAIN) || defined(QM_BUNDLE_SLOW_START)
    if (name && std::strcmp(name, ViewType::kEditor) == 0) return make_test_editor_view(this);
#else
    (void)name;
#endif
    return nullptr;
  }
};

struct ClassEntry {
  const FUID* id;
  const char* category;
  const char* name;
  const char* vendor;
  const char* subcategories;
  FUnknown* (*create)();
};

template <Kind K>
FUnknown* make_processor() {
  return static_cast<IAudioProcessor*>(new TestProcessor(K));
}
FUnknown* make_controller() { return static_cast<IEditController*>(new TestController); }

#define QM_AUDIO(id, name, kind) {&id, kVstAudioEffectClass, name, "Quillmar Tests", "Fx", &make_processor<Kind::kind>}
#define QM_CONTROLLER {&kControllerId, kVstComponentControllerClass, "QM Controller", "Quillmar Tests", "", &make_controller}

#if defined(QM_BUNDLE_GAIN)
const ClassEntry kClasses[] = {QM_AUDIO(kGainId, "QM Gain", Gain), QM_CONTROLLER};
#elif defined(QM_BUNDLE_LATENCY)
const ClassEntry kClasses[] = {QM_AUDIO(kLatencyId, "QM Latency", Latency), QM_CONTROLLER};
#elif defined(QM_BUNDLE_SIDECHAIN)
const ClassEntry kClasses[] = {QM_AUDIO(kSideChainId, "QM Side Chain", SideChain), QM_CONTROLLER};
#elif defined(QM_BUNDLE_INSTRUMENT)
const ClassEntry kClasses[] = {
    {&kInstrumentId, kVstAudioEffectClass, "QM Instrument", "Quillmar Tests", "Instrument|Synth",
     &make_processor<Kind::Instrument>},
    QM_CONTROLLER};
#elif defined(QM_BUNDLE_MULTI)
// The controller comes first, so a scan has to skip it; the vendor carries the bytes
// the answer's quoting must escape.
const ClassEntry kClasses[] = {
    QM_CONTROLLER,
    {&kPassId, kVstAudioEffectClass, "QM Pass", "Tab\there \"quoted\" \x01\x1b caf\xc3\xa9 /\x7f", "Fx|Tools",
     &make_processor<Kind::Pass>},
    QM_AUDIO(kMonoOutId, "QM Mono Out", MonoOut)};
#elif defined(QM_BUNDLE_MONO)
const ClassEntry kClasses[] = {QM_AUDIO(kMonoId, "QM Mono", Mono), QM_AUDIO(kHardLeftId, "QM Hard Left", HardLeft),
                               QM_CONTROLLER};
#elif defined(QM_BUNDLE_FULL_BLOCK)
const ClassEntry kClasses[] = {QM_AUDIO(kFullBlockId, "QM Full Block", FullBlock), QM_CONTROLLER};
#elif defined(QM_BUNDLE_CONTROLLER_ONLY)
const ClassEntry kClasses[] = {QM_CONTROLLER};
#elif defined(QM_BUNDLE_CRASH)
const ClassEntry kClasses[] = {QM_AUDIO(kCrashId, "QM Crash", Crash), QM_CONTROLLER};
#elif defined(QM_BUNDLE_HANG)
const ClassEntry kClasses[] = {QM_AUDIO(kHangId, "QM Hang", Hang), QM_CONTROLLER};
#elif defined(QM_BUNDLE_FAIL_INIT)
const ClassEntry kClasses[] = {QM_AUDIO(kFailInitId, "QM Fail Init", FailInit), QM_CONTROLLER};
#elif defined(QM_BUNDLE_NAN)
const ClassEntry kClasses[] = {QM_AUDIO(kNanId, "QM NaN", Nan), QM_CONTROLLER};
#elif defined(QM_BUNDLE_WIDE)
const ClassEntry kClasses[] = {QM_AUDIO(kWideId, "QM Wide", Wide), QM_CONTROLLER};
#elif defined(QM_BUNDLE_PRINT)
const ClassEntry kClasses[] = {QM_AUDIO(kPrintId, "QM Print", Print), QM_CONTROLLER};
#elif defined(QM_BUNDLE_SCRIBBLE)
const ClassEntry kClasses[] = {QM_AUDIO(kScribbleId, "QM Scribble", Scribble), QM_CONTROLLER};
#elif defined(QM_BUNDLE_SLOW_START)
const ClassEntry kClasses[] = {QM_AUDIO(kSlowStartId, "QM Slow Start", SlowStart), QM_CONTROLLER};
#else
#error "one QM_BUNDLE_* must be defined"
#endif

constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

void copy_text(char8* to, std::size_t size, const char* from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = 0;
}

void copy_text16(char16* to, std::size_t size, const char* from) {
  std::size_t i = 0;
  // The test texts are ASCII apart from one two-byte UTF-8 letter.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(from); *p && i + 1 < size; ++p) {
    if ((p[0] & 0xe0) == 0xc0 && p[1]) {
      to[i++] = static_cast<char16>(((p[0] & 0x1f) << 6) | (p[1] & 0x3f));
      ++p;
    } else {
      to[i++] = static_cast<char16>(*p);
    }
  }
  to[i] = 0;
}

class TestFactory : public IPluginFactory3 {
 public:
  TestFactory() { FUNKNOWN_CTOR }
  virtual ~TestFactory() = default;

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE {
    if (!info) return kInvalidArgument;
    *info = {};
    copy_text(info->vendor, sizeof info->vendor, "Quillmar Tests");
    copy_text(info->url, sizeof info->url, "https://example.invalid/quillmar-tests");
    copy_text(info->email, sizeof info->email, "tests@example.invalid");
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() SMTG_OVERRIDE { return kClassCount; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    const ClassEntry& entry = kClasses[index];
    *info = {};
    entry.id->toTUID(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, sizeof info->category, entry.category);
    copy_text(info->name, sizeof info->name, entry.name);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    const ClassEntry& entry = kClasses[index];
    *info = {};
    entry.id->toTUID(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, sizeof info->category, entry.category);
    copy_text(info->name, sizeof info->name, entry.name);
    copy_text(info->subCategories, sizeof info->subCategories, entry.subcategories);
    copy_text(info->vendor, sizeof info->vendor, entry.vendor);
    copy_text(info->version, sizeof info->version, "1.0.0");
    copy_text(info->sdkVersion, sizeof info->sdkVersion, kVstVersionString);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    const ClassEntry& entry = kClasses[index];
    *info = {};
    entry.id->toTUID(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, sizeof info->category, entry.category);
    copy_text16(info->name, sizeof info->name / sizeof(char16), entry.name);
    copy_text(info->subCategories, sizeof info->subCategories, entry.subcategories);
    copy_text16(info->vendor, sizeof info->vendor / sizeof(char16), entry.vendor);
    copy_text16(info->version, sizeof info->version / sizeof(char16), "1.0.0");
    copy_text16(info->sdkVersion, sizeof info->sdkVersion / sizeof(char16), kVstVersionString);
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    for (const ClassEntry& entry : kClasses) {
      if (FUnknownPrivate::iidEqual(entry.id->toTUID(), cid)) {
        FUnknown* instance = entry.create();
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        return result == kResultOk ? kResultOk : kNoInterface;
      }
    }
    return kResultFalse;
  }
  tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE {
    host_context_ = context;
    return kResultOk;
  }

  DECLARE_FUNKNOWN_METHODS

 private:
  FUnknown* host_context_ = nullptr;
};

IMPLEMENT_REFCOUNT(TestFactory)

tresult PLUGIN_API TestFactory::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory3)
  QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory3)
  QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory3)
  QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
  *obj = nullptr;
  return kNoInterface;
}

bool g_entered = false;

}  // namespace qm_test

QM_EXPORT bool ModuleEntry(void*) {
  qm_test::g_entered = true;
  qm_test::log_line("ModuleEntry");
  return true;
}

QM_EXPORT bool ModuleExit() {
  qm_test::log_line("ModuleExit");
  qm_test::g_entered = false;
  return true;
}

QM_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  qm_test::log_line(qm_test::g_entered ? "GetPluginFactory after entry" : "GetPluginFactory before entry");
#if defined(QM_BUNDLE_PRINT)
  qm_test::print_to_stdout("factory");
#endif
  return new qm_test::TestFactory;
}
