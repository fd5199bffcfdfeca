#pragma once
// The helper's operations and the records they answer with. Every record starts zeroed;
// a failed operation sets ok false and a non-empty error, and keeps what it had filled in.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct Vst3ClassInfo {
  std::string classId;
  std::string name;
  std::string vendor;
  std::string category;
  std::string version;
  std::string sdkVersion;
  std::string subcategories;
  std::int32_t inputChannels = 0;
  std::int32_t outputChannels = 0;
  bool hasEditor = false;
};

struct Vst3ScanResult {
  bool ok = false;
  std::string error;
  std::string path;
  std::string factoryVendor;
  std::string factoryUrl;
  std::vector<Vst3ClassInfo> classes;
};

struct Vst3ProbeResult {
  bool ok = false;
  std::string error;
  Vst3ClassInfo plugin;
  std::int32_t latencySamples = 0;
  std::int32_t tailSamples = 0;
  bool processed = false;
  float outputPeak = 0.0f;
};

struct Vst3ProcessFileResult {
  bool ok = false;
  std::string error;
  Vst3ClassInfo plugin;
  std::int64_t framesProcessed = 0;
  float outputPeak = 0.0f;
};

struct Vst3EditorResult {
  bool ok = false;
  std::string error;
  Vst3ClassInfo plugin;
};

struct ParameterEdit {
  std::uint32_t id = 0;
  double value = 0.0;
};

Vst3ScanResult scan_vst3(const std::string& path);
Vst3ProbeResult probe_vst3(const std::string& path, const std::string& class_id, bool render);
Vst3ProcessFileResult process_vst3_raw_file(const std::string& path, const std::string& class_id,
                                            double sample_rate, std::int32_t channels, std::int32_t block_size,
                                            const std::string& input_path, const std::string& output_path,
                                            const std::string& state, const std::string& edits);
// True when the stream ended in order (a zero frame count or the end of the input).
bool stream_vst3_raw_frames(const std::string& path, const std::string& class_id, double sample_rate,
                            std::int32_t channels, std::int32_t max_block_size, int input_fd, int output_fd,
                            std::string& error, const std::string& state, const std::string& edits);
// The plug-in's own editor in a window of this process, until the window closes (editor_session.cpp).
Vst3EditorResult open_vst3_editor(const std::string& path, const std::string& class_id,
                                  const std::string& target_audio, const std::string& state,
                                  const std::string& edits);

// Base64 of the standard alphabet; "=", blanks and line breaks are skipped anywhere.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& bytes, std::string& error);
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// The edits of an edit text (base64 of 12-byte records), values made finite and held to 0..1.
bool decode_parameter_edits_base64(const std::string& text, std::vector<ParameterEdit>& edits, std::string& error);

// A state or edits argument as base64 text: itself, or for "@PATH" the text of that private
// file (owned by this user, no access for others), for payloads too large for argv.
bool payload_argument_text(const std::string& argument, std::string& text, std::string& error);

}  // namespace quillmar
