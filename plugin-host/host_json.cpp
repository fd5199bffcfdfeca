/*
 * Builds each answer by appending literal keys and formatted values to one string, with no state
 * kept between calls. Texts go through one quoting function and peaks through one number
 * formatter, so a change of escaping or notation is made in one place. The class object is nested
 * in the other answers, once per entry in a scan and under "plugin" elsewhere, so it has no
 * newline, while the complete answers end in one.
 */
#include "plugin-host/host_json.h"

#include <cmath>
#include <cstdio>

namespace quillmar::host_json {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string q(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fall into
  // the control-character branch.
  for (unsigned char c : text) {
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      case 0x22: out += "\\\""; break;
      case 0x5c: out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string format_peak(float value) {
  if (!std::isfinite(value)) return "0";
  char buffer[32];
  // 0.123456789 is written as 0.123457 and 1.0 as 1.
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  return buffer;
}

std::string write_class_json(const Vst3ClassInfo& c) {
  std::string out = "{\"classId\":" + q(c.classId);
  out += ",\"name\":" + q(c.name);
  out += ",\"vendor\":" + q(c.vendor);
  out += ",\"category\":" + q(c.category);
  out += ",\"version\":" + q(c.version);
  out += ",\"sdkVersion\":" + q(c.sdkVersion);
  out += ",\"subcategories\":" + q(c.subcategories);
  out += ",\"inputChannels\":" + std::to_string(c.inputChannels);
  out += ",\"outputChannels\":" + std::to_string(c.outputChannels);
  out += ",\"hasEditor\":";
  out += flag(c.hasEditor);
  out += '}';
  return out;
}

std::string scan_json(const Vst3ScanResult& r) {
  std::string out = "{\"ok\":";
  out += flag(r.ok);
  out += ",\"error\":" + q(r.error);
  out += ",\"path\":" + q(r.path);
  out += ",\"factoryVendor\":" + q(r.factoryVendor);
  out += ",\"factoryUrl\":" + q(r.factoryUrl);
  out += ",\"classes\":[";
  for (std::size_t i = 0; i < r.classes.size(); ++i) {
    // The comma precedes every entry but the first, so an empty list stays [].
    if (i > 0) out += ',';
    out += write_class_json(r.classes[i]);
  }
  out += "]}\n";
  return out;
}

// A failed result has the same keys as a good one; the numbers and the class object are written as
// they stand.
std::string write_probe_json(const Vst3ProbeResult& r) {
  std::string out = "{\"ok\":";
  out += flag(r.ok);
  out += ",\"error\":" + q(r.error);
  out += ",\"latencySamples\":" + std::to_string(r.latencySamples);
  out += ",\"tailSamples\":" + std::to_string(r.tailSamples);
  out += ",\"processed\":";
  out += flag(r.processed);
  out += ",\"outputPeak\":" + format_peak(r.outputPeak);
  out += ",\"plugin\":" + write_class_json(r.plugin);
  out += "}\n";
  return out;
}

std::string write_process_file_json(const Vst3ProcessFileResult& r) {
  std::string out = "{\"ok\":";
  out += flag(r.ok);
  out += ",\"error\":" + q(r.error);
  out += ",\"framesProcessed\":" + std::to_string(r.framesProcessed);
  out += ",\"outputPeak\":" + format_peak(r.outputPeak);
  out += ",\"plugin\":" + write_class_json(r.plugin);
  out += "}\n";
  return out;
}

std::string editor_json(const Vst3EditorResult& r) {
  std::string out = "{\"ok\":";
  out += flag(r.ok);
  out += ",\"error\":" + q(r.error);
  out += ",\"plugin\":" + write_class_json(r.plugin);
  out += "}\n";
  return out;
}

}  // namespace quillmar::host_json
