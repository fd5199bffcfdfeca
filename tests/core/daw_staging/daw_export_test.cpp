#include "core/daw_staging/daw_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/resample.h"
#include "core/audio/wav_writer.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::daw_export {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;

fs::path documents_root() { return path_utils::default_quillmar_documents_root(); }
fs::path rewrite_folder() { return documents_root() / "Temp" / "quillmar_daw_import"; }

// The header fields and integer samples of a plain PCM WAV the rewrite wrote.
struct PlainWav {
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::vector<std::int64_t> values;
};

std::uint64_t le_at(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

PlainWav read_plain_wav(const fs::path& path) {
  const std::string bytes = af::read_bytes(path);
  PlainWav out;
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(36, 4) != "data") {
    ADD_FAILURE() << path << " is no plain WAV";
    return out;
  }
  EXPECT_EQ(le_at(bytes, 4, 4), bytes.size() - 8);
  out.format = static_cast<std::uint16_t>(le_at(bytes, 20, 2));
  out.channels = static_cast<std::uint16_t>(le_at(bytes, 22, 2));
  out.rate = static_cast<std::uint32_t>(le_at(bytes, 24, 4));
  out.bits = static_cast<std::uint16_t>(le_at(bytes, 34, 2));
  const std::uint64_t data = le_at(bytes, 40, 4);
  EXPECT_EQ(data, bytes.size() - 44);
  const int width = out.bits / 8;
  for (std::size_t at = 44; at + width <= bytes.size(); at += width) {
    const std::uint64_t raw = le_at(bytes, at, width);
    const std::uint64_t sign = std::uint64_t{1} << (out.bits - 1);
    out.values.push_back(static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign));
  }
  return out;
}

// A 32-bit float WAV of the given samples: values outside −1…1 and NaN survive in it.
void write_float_wav(const fs::path& path, const std::vector<double>& values, std::uint16_t channels,
                     std::uint32_t rate = 48000) {
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, channels, rate, 32)),
                                  af::chunk("data", af::float_bytes(values, 32))}));
}

std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> hidden;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return hidden;
  for (const std::string& name : af::folder_names(folder)) {
    if (name.starts_with(".")) hidden.push_back(name);
  }
  return hidden;
}

TEST(DawExportSettings, ReadersTable) {
  struct Case {
    std::string text;
    std::optional<DawExportSettingsDto> read;
    std::string error;  // a part of the message
  };
  for (const Case& c : std::vector<Case>{
           {R"({"sampleRate":48000,"bitDepth":16,"transferPath":"/T"})", DawExportSettingsDto{48000, 16, "/T"}, ""},
           {R"({"transferPath":"/T","bitDepth":32,"sampleRate":44100})", DawExportSettingsDto{44100, 32, "/T"}, ""},
           {R"({"sampleRate":0,"bitDepth":null,"transferPath":"  "})", DawExportSettingsDto{0, std::nullopt, "  "}, ""},
           {R"({"bitDepth":20,"unknown":[1,{"x":2}]})", DawExportSettingsDto{std::nullopt, 20, std::nullopt}, ""},
           {R"({})", DawExportSettingsDto{}, ""},
           {R"([48000,24,null])", DawExportSettingsDto{48000, 24, std::nullopt}, ""},
           {R"([null,null,"/x"])", DawExportSettingsDto{std::nullopt, std::nullopt, "/x"}, ""},
           {R"([48000,24])", std::nullopt, "struct DawExportSettingsDto with 3 elements"},
           {R"([48000,24,null,1])", std::nullopt, "fewer elements in array"},
           {R"({"sampleRate":48000,"bitDepth":24,"sampleRate":44100})", std::nullopt, "duplicate field `sampleRate`"},
           {R"({"sampleRate":-1})", std::nullopt, "expected u32"},
           {R"({"sampleRate":48000.5})", std::nullopt, "expected u32"},
           {R"({"sampleRate":4294967296})", std::nullopt, "expected u32"},
           {R"({"bitDepth":65536})", std::nullopt, "expected u16"},
           {R"({"transferPath":5})", std::nullopt, "expected a string"},
           {R"("48000")", std::nullopt, "expected struct DawExportSettingsDto"},
           {R"({"sampleRate":)", std::nullopt, "parse error"},
       }) {
    SCOPED_TRACE(c.text);
    auto read = daw_export_settings_from_json(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  EXPECT_EQ(to_json_value(DawExportSettingsDto{48000, std::nullopt, "/T"}).dump(),
            R"({"sampleRate":48000,"bitDepth":null,"transferPath":"/T"})");
  EXPECT_EQ(to_json_value(DawExportSettingsDto{}).dump(), R"({"sampleRate":null,"bitDepth":null,"transferPath":null})");
}

TEST(DawExportSettings, PredicatesTable) {
  struct Case {
    DawExportSettingsDto settings;
    bool rewrite;
    bool noop;
    std::optional<std::string> transfer;
  };
  for (const Case& c : std::vector<Case>{
           {{}, false, true, std::nullopt},
           {{0, std::nullopt, std::nullopt}, false, true, std::nullopt},
           {{0, std::nullopt, " \t\u3000"}, false, true, std::nullopt},
           {{44100, std::nullopt, std::nullopt}, true, false, std::nullopt},
           {{std::nullopt, 24, std::nullopt}, true, false, std::nullopt},
           {{std::nullopt, 7, std::nullopt}, true, false, std::nullopt},
           {{0, std::nullopt, "\u3000/Transfer here \n"}, false, false, "/Transfer here"},
       }) {
    EXPECT_EQ(c.settings.needs_audio_rewrite(), c.rewrite);
    EXPECT_EQ(c.settings.is_noop(), c.noop);
    EXPECT_EQ(c.settings.resolved_transfer_path(), c.transfer);
  }
  EXPECT_EQ(resolved_transfer_path(std::nullopt), std::nullopt);
  EXPECT_EQ(resolved_transfer_path("  "), std::nullopt);
  EXPECT_EQ(resolved_transfer_path(" /a b "), "/a b");
}

TEST(DawExportSettings, TemporaryFolderAndStagingDirectoryTables) {
  testing::ScopedHome home;
  const fs::path root = documents_root();
  const std::string temp = (root / "Temp" / "quillmar_daw_drag").string();
  struct TempCase {
    fs::path path;
    bool temporary;
  };
  for (const TempCase& c : std::vector<TempCase>{
           {root / "Temp", true},
           {root / "Temp" / "quillmar_daw_drag" / "a.wav", true},
           {fs::path(root.string() + "//Temp/./x.wav"), true},
           {root / "Temporary" / "x.wav", false},
           {root / "Transfer" / "x.wav", false},
           {root, false},
           {"/elsewhere/Temp/x.wav", false},
       }) {
    EXPECT_EQ(is_quillmar_temp_path(c.path), c.temporary) << c.path;
  }
  struct StagingCase {
    std::optional<std::string> transfer;
    std::optional<std::string> fallback;
    fs::path folder;
  };
  for (const StagingCase& c : std::vector<StagingCase>{
           {"  ", "/library/out", "/library/out"},
           {std::nullopt, std::nullopt, root / "Transfer"},
           {" /picked ", "/library/out", "/picked"},
           {temp, "/library/out", "/library/out"},
           {temp, temp, root / "Transfer"},
           {"", " ", root / "Transfer"},
       }) {
    EXPECT_EQ(daw_import_staging_directory(c.transfer, c.fallback), c.folder)
        << c.transfer.value_or("<none>") << " / " << c.fallback.value_or("<none>");
  }
  EXPECT_FALSE(fs::exists(root / "Transfer")) << "the choice creates nothing";
}

TEST(DawExportRewrite, WhenNothingIsRewritten) {
  testing::ScopedHome home;
  testing::TempDir dir;
  const fs::path pcm16 = dir.path() / "Door.wav";
  af::write_pcm16_wav(pcm16, 480, 2);
  const fs::path mp3 = dir.path() / "Door.mp3";
  af::write_bytes(mp3, "ID3 not a wav");
  struct Case {
    fs::path source;
    DawExportSettingsDto settings;
    std::string error;  // empty: nothing, the source is sent
  };
  for (const Case& c : std::vector<Case>{
           {pcm16, {std::nullopt, 24, std::nullopt}, ""},  // 24-bit alone, on a 16-bit source
           {pcm16, {48000, 24, std::nullopt}, ""},         // the source's own rate
           {pcm16, {48000, std::nullopt, std::nullopt}, ""},
           {pcm16, {0, std::nullopt, "/T"}, ""},
           {dir.path() / "missing.wav", {0, std::nullopt, std::nullopt}, ""},  // never opened
           {mp3, {44100, std::nullopt, std::nullopt}, "无法读取待导出 WAV 的采样率。"},
           {dir.path() / "missing.wav", {std::nullopt, 16, std::nullopt}, "无法读取待导出 WAV 的采样率。"},
       }) {
    auto result = apply_daw_export_settings(c.source, c.settings);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, std::nullopt) << c.source;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(rewrite_folder())) << "nothing written";
}

TEST(DawExportRewrite, NamesNumberingAndFormats) {
  testing::ScopedHome home;
  testing::TempDir dir;
  const fs::path door = dir.path() / "Door.wav";
  std::vector<float> samples;
  for (int i = 0; i < 4800; ++i) {
    samples.push_back(0.5f * std::sin(i * 0.05f));
    samples.push_back(-0.25f * std::sin(i * 0.03f));
  }
  ASSERT_TRUE(audio_convert::write_wav(door, samples, 48000, 2));
  struct Case {
    DawExportSettingsDto settings;
    std::string name;
    std::uint32_t rate;
    std::uint16_t bits;
  };
  for (const Case& c : std::vector<Case>{
           {{std::nullopt, 16, std::nullopt}, "Door_48000Hz_16bit.wav", 48000, 16},
           {{std::nullopt, 16, "/ignored"}, "Door_48000Hz_16bit 2.wav", 48000, 16},
           {{44100, 20, std::nullopt}, "Door_44100Hz_24bit.wav", 44100, 24},  // 20 behaves like 24
           {{44100, 32, std::nullopt}, "Door_44100Hz_32bit.wav", 44100, 32},
           {{0, 32, std::nullopt}, "Door_48000Hz_32bit.wav", 48000, 32},
       }) {
    SCOPED_TRACE(c.name);
    auto result = apply_daw_export_settings(door, c.settings);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, rewrite_folder() / c.name);
    auto header = audio_convert::probe_audio_header(**result);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->sample_rate, c.rate);
    EXPECT_EQ(header->channels, 2);
    EXPECT_EQ(header->frames, audio_convert::resampled_frame_count(48000, 4800, c.rate));
    if (c.bits != 24) {
      const PlainWav wav = read_plain_wav(**result);
      EXPECT_EQ(wav.format, 1);
      EXPECT_EQ(wav.bits, c.bits);
    }
  }
  EXPECT_EQ(hidden_names(rewrite_folder()), std::vector<std::string>{}) << "no hidden step is left";
}

TEST(DawExportRewrite, ALongNameIsShortenedToWhatTheFileSystemTakes) {
  testing::ScopedHome home;
  testing::TempDir dir;
  // 242 bytes, legal; "_48000Hz_16bit" takes the rewrite's name to 256.
  std::string stem;
  for (int i = 0; i < 79; ++i) stem += "雨";
  stem += "a";
  const fs::path source = dir.path() / (stem + ".wav");
  af::write_pcm16_wav(source, 480, 2);
  // The rate and depth stay in the name; the stem gives way, whole characters at a time.
  const std::string first = stem.substr(0, stem.size() - 1) + "_48000Hz_16bit.wav";
  const std::string second = stem.substr(0, stem.size() - 4) + "_48000Hz_16bit 2.wav";
  for (const std::string& name : {first, second}) {
    auto result = apply_daw_export_settings(source, {std::nullopt, 16, std::nullopt});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, rewrite_folder() / name);
    EXPECT_EQ(read_plain_wav(**result).bits, 16);
  }
}

TEST(DawExportRewrite, IntegerRoundingOfTheStoredSamples) {
  testing::ScopedHome home;
  testing::TempDir dir;
  const fs::path source = dir.path() / "Edge.wav";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  write_float_wav(source, {1.5, 0.5, -1.0, nan, -1.5, 0.25, 0.0, -0.5}, 2);
  auto pcm16 = apply_daw_export_settings(source, {std::nullopt, 16, std::nullopt});
  ASSERT_TRUE(pcm16 && *pcm16) << (pcm16 ? "nothing" : pcm16.error());
  EXPECT_EQ(read_plain_wav(**pcm16).values,
            (std::vector<std::int64_t>{32767, 16384, -32767, 0, -32767, 8192, 0, -16384}));
  auto pcm32 = apply_daw_export_settings(source, {std::nullopt, 32, std::nullopt});
  ASSERT_TRUE(pcm32 && *pcm32) << (pcm32 ? "nothing" : pcm32.error());
  EXPECT_EQ(read_plain_wav(**pcm32).values, (std::vector<std::int64_t>{2147483647, 1073741824, -2147483647, 0,
                                                                       -2147483647, 536870912, 0, -1073741824}));
}

TEST(DawExportRewrite, BlocksGiveTheSamplesOfAWholeDecode) {
  testing::ScopedHome home;
  testing::TempDir dir;
  // Longer than one block of the rewrite, and not a whole number of blocks.
  const fs::path source = dir.path() / "Long.wav";
  af::write_pcm16_wav(source, 40'000, 3);
  auto rewritten = apply_daw_export_settings(source, {std::nullopt, 32, std::nullopt});
  ASSERT_TRUE(rewritten && *rewritten) << (rewritten ? "nothing" : rewritten.error());
  auto decoded = audio_convert::decode_to_f32_interleaved(source);
  ASSERT_TRUE(decoded) << decoded.error();
  std::vector<std::int64_t> expected;
  for (float s : decoded->samples) expected.push_back(pcm32_value(s));
  const PlainWav wav = read_plain_wav(**rewritten);
  EXPECT_EQ(wav.channels, 3);
  EXPECT_EQ(wav.values, expected);
}

TEST(DawStaging, StagingTable) {
  testing::ScopedHome home;
  testing::TempDir library;
  testing::TempDir picked;
  const fs::path root = documents_root();
  const fs::path drag_temp = root / "Temp" / "quillmar_daw_drag";
  fs::create_directories(drag_temp);
  const fs::path in_library = library.path() / "Door.wav";
  const fs::path render = drag_temp / "Door_rev.wav";
  testing::write_file(in_library, "library bytes");
  testing::write_file(render, "render bytes");
  testing::write_file(picked.path() / "Taken.wav", "someone else's");
  testing::write_file(drag_temp / "Taken.wav", "render taken");

  struct Case {
    fs::path file;
    std::optional<fs::path> folder;
    fs::path staged;
  };
  for (const Case& c : std::vector<Case>{
           {in_library, picked.path(), in_library},  // library files in place, a folder set or not
           {in_library, std::nullopt, in_library},
           {render, picked.path(), picked.path() / "Door_rev.wav"},
           {render, picked.path(), picked.path() / "Door_rev 2.wav"},
           {drag_temp / "Taken.wav", picked.path(), picked.path() / "Taken 2.wav"},
           {render, drag_temp, root / "Transfer" / "Door_rev.wav"},  // a folder inside Temp: Transfer
           {render, fs::path(), root / "Transfer" / "Door_rev 2.wav"},
       }) {
    auto staged = stage_daw_import_file(c.file, c.folder);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(*staged, c.staged);
    EXPECT_EQ(testing::read_file(*staged), testing::read_file(c.file));
  }
  EXPECT_EQ(testing::read_file(picked.path() / "Taken.wav"), "someone else's") << "never written over";
  EXPECT_TRUE(fs::exists(render)) << "the temporary render stays";

  const fs::path missing = drag_temp / "gone.wav";
  auto refused = stage_daw_import_file(missing, picked.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "待导入文件不存在：" + missing.string());
  auto folder_itself = stage_daw_import_file(drag_temp, picked.path());
  ASSERT_FALSE(folder_itself);
  EXPECT_EQ(folder_itself.error(), "待导入文件不存在：" + drag_temp.string());

  // A render of the longest legal name, taken in the transfer folder: the next name is
  // shortened, not counted on without end.
  const std::string longest = std::string(251, 'x') + ".wav";
  testing::write_file(drag_temp / longest, "long render");
  testing::write_file(picked.path() / longest, "taken");
  auto shortened = stage_daw_import_file(drag_temp / longest, picked.path());
  ASSERT_TRUE(shortened) << shortened.error();
  EXPECT_EQ(*shortened, picked.path() / (std::string(249, 'x') + " 2.wav"));
  EXPECT_EQ(testing::read_file(*shortened), "long render");

  const fs::path blocker = picked.path() / "blocker";
  testing::write_file(blocker, "a file");
  auto uncreatable = stage_daw_import_file(render, blocker / "sub");
  ASSERT_FALSE(uncreatable);
  EXPECT_TRUE(uncreatable.error().starts_with("创建传输路径失败：")) << uncreatable.error();
}

}  // namespace
}  // namespace quillmar::daw_export
