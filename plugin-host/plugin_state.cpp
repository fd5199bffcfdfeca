/*
 * Turns the text forms of plug-in state and parameter edits into calls on a loaded instance. Both
 * kinds take the same path: an empty or "-" argument ends it early with success, otherwise the
 * argument or the file it names gives base64 text, which is decoded to bytes. State bytes go to
 * the component and controller as streams; edit bytes become id and value pairs that are later
 * queued as parameter changes. Failures in reading or decoding return false with the error text
 * set.
 */
#include "plugin-host/plugin_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace quillmar {

namespace {

constexpr std::string_view kInvalidBase64 = "invalid base64 state payload";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_no_payload(const std::string& text) { return text.empty() || text == "-"; }

}  // namespace

// Collects six bits per character and emits a byte whenever eight are there. For "TWFu", T is 19
// and W is 22, giving 1238 in 12 bits: the top eight are 77 and the low four, 6, wait for F. Bits
// left over at the end are dropped, so a lone character decodes to nothing.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  std::uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = base64_value(c);
    if (value < 0) {
      bytes.clear();
      error = kInvalidBase64;
      return false;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return true;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // A short last group is padded: the single byte 77 gives T, Q and two "=".
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

bool payload_argument_text(const std::string& argument, std::string& text, std::string& error) {
  if (argument.empty() || argument[0] != '@') {
    text = argument;
    return true;
  }
  const std::string path = argument.substr(1);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "failed to read payload file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info{};
  // Checked on the open descriptor, so the file tested is the one read even if the path is
  // replaced meanwhile. Mode 0640 fails the mask, 0600 and 0400 pass.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    ::close(fd);
    error = "payload file is not a private file of this user (mode 0600): " + path;
    return false;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before the close, which may change errno.
      error = "failed to read payload file " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool apply_state_base64(Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller,
                        const std::string& state, std::string& error) {
  if (is_no_payload(state)) return true;
  std::string text;
  if (!payload_argument_text(state, text, error)) return false;
  std::vector<std::uint8_t> bytes;
  if (!base64_decode(text, bytes, error)) return false;
  if (bytes.empty()) return true;
  // Each recipient gets its own stream at position zero, since reading one moves its position on.
  const auto stream_of = [&bytes] {
    Steinberg::IPtr<Steinberg::ResizableMemoryIBStream> stream = Steinberg::owned(new Steinberg::ResizableMemoryIBStream);
    stream->write(bytes.data(), static_cast<Steinberg::int32>(bytes.size()), nullptr);
    stream->rewind();
    return stream;
  };
  if (component) component->setState(stream_of());
  if (controller) {
    controller->setComponentState(stream_of());
    controller->setState(stream_of());
  }
  return true;
}

bool decode_parameter_edits_base64(const std::string& argument, std::vector<ParameterEdit>& edits,
                                   std::string& error) {
  edits.clear();
  if (is_no_payload(argument)) return true;
  std::string text;
  if (!payload_argument_text(argument, text, error)) return false;
  std::vector<std::uint8_t> bytes;
  if (!base64_decode(text, bytes, error)) return false;
  if (bytes.size() % 12 != 0) {
    error = "invalid parameter edit payload size";
    return false;
  }
  edits.reserve(bytes.size() / 12);
  for (std::size_t at = 0; at < bytes.size(); at += 12) {
    ParameterEdit edit;
    std::uint64_t raw = 0;
    // Assembled from the highest byte down, so the record is little-endian on any host: 2A 01 00
    // 00 gives 298.
    for (int i = 3; i >= 0; --i) edit.id = (edit.id << 8) | bytes[at + static_cast<std::size_t>(i)];
    for (int i = 7; i >= 0; --i) raw = (raw << 8) | bytes[at + 4 + static_cast<std::size_t>(i)];
    std::memcpy(&edit.value, &raw, sizeof raw);
    // NaN compares false with both bounds, so isfinite has to catch it. Infinity becomes 0 as
    // well, while 7.5 is held to 1.
    if (!std::isfinite(edit.value) || edit.value < 0.0) edit.value = 0.0;
    if (edit.value > 1.0) edit.value = 1.0;
    edits.push_back(edit);
  }
  return true;
}

void fill_parameter_changes(Steinberg::Vst::ParameterChanges& changes, const std::vector<ParameterEdit>& edits) {
  changes.clearQueue();
  for (const ParameterEdit& edit : edits) {
    Steinberg::int32 index = 0;
    // An edit that gets no queue is left out without an error; the others still go in.
    if (Steinberg::Vst::IParamValueQueue* queue = changes.addParameterData(edit.id, index)) {
      Steinberg::int32 point = 0;
      queue->addPoint(0, edit.value, point);
    }
  }
}

}  // namespace quillmar
