// The helper's own writers and codecs: quoting, the peak's notation, base64 and the
// parameter-edit records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin-host/command_line.h"
#include "plugin-host/host_json.h"
#include "plugin-host/plugin_host.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

TEST(PluginHostJson, QuotingEscapesControlBytesAndPassesUtf8) {
  // The NUL case needs the explicit length of 1: built from the bare literal, the string would end
  // at its first byte and repeat the empty case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"a\tb", "\"a\\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\x1b", "\"\\u001b\""},
      {std::string("\x00", 1), "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"/\x7f", "\"/\x7f\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(host_json::q(text), quoted) << text;
}

TEST(PluginHostJson, PeakIsWrittenInTheGeneralNotationOfSixDigits) {
  // The cases sit on both sides of the two switches to an exponent. 123456 has six digits before
  // the point and stays plain, while 1234567 has seven and becomes 1.23457e+06; 0.0001 stays
  // plain, while 0.000012 becomes 1.2e-05. Infinity and NaN are written as 0, since JSON has no
  // number for them.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0"},
      {0.25f, "0.25"},
      {1.0f, "1"},
      {0.123456789f, "0.123457"},
      {0.000012f, "1.2e-05"},
      {1234567.0f, "1.23457e+06"},
      {0.0001f, "0.0001"},
      {123456.0f, "123456"},
      {std::numeric_limits<float>::infinity(), "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(host_json::format_peak(value), text) << value;
}

TEST(PluginHostJson, ProbeAnswerKeepsItsKeyOrderAndPrintsAnInfiniteTailAsMinusOne) {
  Vst3ProbeResult result;
  // All 32 bits set turn into -1 as a signed value, which is the number expected in the text.
  result.tailSamples = static_cast<std::int32_t>(0xffffffffu);
  result.latencySamples = 64;
  result.plugin.classId = "AB";
  // The whole text is compared, so a moved key, a new field or a lost line feed at the end fails
  // here.
  EXPECT_EQ(host_json::write_probe_json(result),
            "{\"ok\":false,\"error\":\"\",\"latencySamples\":64,\"tailSamples\":-1,\"processed\":false,"
            "\"outputPeak\":0,\"plugin\":{\"classId\":\"AB\",\"name\":\"\",\"vendor\":\"\",\"category\":\"\","
            "\"version\":\"\",\"sdkVersion\":\"\",\"subcategories\":\"\",\"inputChannels\":0,\"outputChannels\":0,"
            "\"hasEditor\":false}}\n");
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(PluginHostBase64, DecodingSkipsPaddingAndBreaksAndRefusesOtherAlphabets) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  const std::string line76(76, 'A');
  // Bits that do not fill a byte are dropped: AAA carries 18 bits and gives two bytes, a lone A
  // carries 6 and gives none, yet both are accepted. Two lines of 76 characters carry 912 bits,
  // hence 114 bytes. Space, tab, CR and LF are skipped, but a form feed is refused, as are the -
  // and _ of the URL alphabet.
  const std::vector<Case> cases = {
      {"", true, {}},
      {"AAAA", true, bytes({0, 0, 0})},
      {"AAA", true, bytes({0, 0})},
      {"A", true, {}},
      {"====", true, {}},
      {"TWE=", true, bytes({'M', 'a'})},
      {"TWE", true, bytes({'M', 'a'})},
      {"T W\tE\r\n=", true, bytes({'M', 'a'})},
      {line76 + "\n" + line76, true, std::vector<std::uint8_t>(114, 0)},
      {"+/+/", true, bytes({0xfb, 0xff, 0xbf})},
      {"-_-_", false, {}},
      {"AA-A", false, {}},
      {"AA\fA", false, {}},
      {"AA\xc3\xa9", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_EQ(base64_decode(c.text, out, error), c.ok);
    // The output is compared only after a success; what a refused text leaves in it is not laid
    // down here.
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    } else {
      EXPECT_EQ(error, "invalid base64 state payload");
    }
  }
}

TEST(PluginHostBase64, EncodingPadsTheLastGroup) {
  EXPECT_EQ(base64_encode({}), "");
  EXPECT_EQ(base64_encode(bytes({'M'})), "TQ==");
  EXPECT_EQ(base64_encode(bytes({'M', 'a'})), "TWE=");
  EXPECT_EQ(base64_encode(bytes({'M', 'a', 'n'})), "TWFu");
  // Every byte value goes there and back. 256 is 85 groups of three and one byte over, so the
  // round trip also passes through a padded last group.
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint8_t> back;
  std::string error;
  ASSERT_TRUE(base64_decode(base64_encode(all), back, error));
  EXPECT_EQ(back, all);
}

TEST(PluginHostEdits, RecordsAreTwelveBytesWithValuesHeldToTheUnitRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ParameterEdit> edits;
  std::string error;
  // Values outside 0 to 1 are held to the nearer end, so 1.5 gives 1 and -0.2 gives 0, but NaN and
  // infinity both give 0. The id 0x01020304 has four different bytes, so a wrong byte order would
  // show.
  ASSERT_TRUE(decode_parameter_edits_base64(
      base64_encode(edit_bytes({{1, 1.5}, {2, -0.2}, {3, nan}, {4, inf}, {0x01020304, 0.25}})), edits, error));
  ASSERT_EQ(edits.size(), 5u);
  const std::vector<std::pair<std::uint32_t, double>> expected = {{1, 1.0}, {2, 0.0}, {3, 0.0}, {4, 0.0},
                                                                  {0x01020304, 0.25}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(edits[i].id, expected[i].first);
    EXPECT_EQ(edits[i].value, expected[i].second);
  }
  // Thirteen bytes are one whole record and one byte over, and the size must be a multiple of
  // twelve. The second text already fails in the base64 step, whose message is passed on as it is.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {base64_encode(std::vector<std::uint8_t>(13, 0)), "invalid parameter edit payload size"},
      {"-_", "invalid base64 state payload"},
  };
  for (const auto& [text, message] : failures) {
    EXPECT_FALSE(decode_parameter_edits_base64(text, edits, error)) << text;
    EXPECT_EQ(error, message);
  }
  // A lone dash stands for no edits, like the empty text, although base64 decoding refuses that
  // character.
  for (const char* none : {"", "-"}) {
    EXPECT_TRUE(decode_parameter_edits_base64(none, edits, error));
    EXPECT_TRUE(edits.empty());
  }
  // Both records have id 0, and both are kept: equal ids are not merged.
  ASSERT_TRUE(decode_parameter_edits_base64(base64_encode(std::vector<std::uint8_t>(24, 0)), edits, error));
  EXPECT_EQ(edits.size(), 2u);
}

TEST(PluginHostCommandLine, LenientNumbersTakeTheLongestNumericPrefix) {
  // Leading spaces and a sign are accepted, text without digits gives 0, and values too large for
  // 32 bits stop at the nearest limit.
  const std::vector<std::pair<std::string, std::int32_t>> ints = {
      {"512", 512}, {"  64x", 64}, {"-3", -3}, {"+7", 7}, {"x", 0}, {"", 0}, {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1}};
  for (const auto& [text, value] : ints) EXPECT_EQ(command_line::lenient_int32(text), value) << text;
  // An exponent without digits is left out, so 1e reads as 1, and 0x10 stops after its 0. Unlike
  // the integers, a real that overflows gives 0 and not the limit.
  const std::vector<std::pair<std::string, double>> reals = {
      {"48000", 48000.0}, {" 44.1e3", 44100.0}, {"1e", 1.0}, {".5", 0.5}, {"-2", -2.0},
      {"inf", 0.0},       {"nan", 0.0},         {"0x10", 0.0}, {"1e999", 0.0}};
  for (const auto& [text, value] : reals) EXPECT_EQ(command_line::lenient_double(text), value) << text;
}

}  // namespace
}  // namespace quillmar::plugin_host_test
