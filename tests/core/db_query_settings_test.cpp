/*
 * Runs two small helpers over tables of cases: one picks the asset query backend from an
 * environment variable, the other cuts a path down to its parent folder. Each row becomes one
 * parameterized test, and the PrintTo overloads describe it, escaping raw values first.
 */
#include "core/db/query_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

// Test names carry the case: only plain ASCII letters, digits and a few marks are
// kept, every other byte is written as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Plain char may be signed. As unsigned, byte 0xFF is 255 and gives the digits 15 and 15,
    // written \xff; as a negative number, the shift below would produce a negative index.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        byte == ' ' || byte == '.' || byte == '_' || byte == '/' || byte == '-' || byte == '+' || byte == ':') {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}


struct BackendCase {
  std::optional<std::string> value;  // nullopt: unset
  AssetQueryBackendMode expected;
};

void PrintTo(const BackendCase& c, std::ostream* out) { *out << "value=" << (c.value ? printable(*c.value) : "unset"); }

// The leading :: matters: inside quillmar, plain testing names the project's own test namespace.
class BackendModeTest : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendModeTest, ReadsTheVariable) {
  testing::ScopedEnv env;
  // The unset case clears the variable explicitly, since the environment running the tests may
  // already define it.
  if (GetParam().value) env.set("QUILLMAR_ASSET_QUERY_BACKEND", *GetParam().value);
  else env.unset("QUILLMAR_ASSET_QUERY_BACKEND");
  EXPECT_EQ(asset_query_backend_mode(), GetParam().expected);
}

// Whole words count, after trimming blanks and ignoring case: RAM between a space and a tab
// selects Memory, while memory-index, an empty value and ram followed by byte 0xFF fall back to
// Sql.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackendModeTest,
    ::testing::Values(BackendCase{std::nullopt, AssetQueryBackendMode::Sql},
                      BackendCase{" RAM\t", AssetQueryBackendMode::Memory},
                      BackendCase{"memory", AssetQueryBackendMode::Memory},
                      BackendCase{"Auto", AssetQueryBackendMode::Auto},
                      BackendCase{"memory-index", AssetQueryBackendMode::Sql},
                      BackendCase{"sql", AssetQueryBackendMode::Sql}, BackendCase{"off", AssetQueryBackendMode::Sql},
                      BackendCase{"", AssetQueryBackendMode::Sql},
                      BackendCase{"ram\xFF", AssetQueryBackendMode::Sql}));

struct ParentCase {
  std::string path;
  std::string parent;
};

void PrintTo(const ParentCase& c, std::ostream* out) { *out << "path=" << printable(c.path); }

class ParentDirectoryTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectoryTest, GivesTheParentFolder) {
  EXPECT_EQ(parent_directory_path(GetParam().path), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentDirectoryTest,
                         ::testing::Values(ParentCase{"/Lib/Drums/kick.wav", "/Lib/Drums"},
                                           ParentCase{"/Lib/Drums/", "/Lib"}, ParentCase{"/Lib/Drums///", "/Lib"},
                                           ParentCase{"/kick.wav", ""}, ParentCase{"C:\\Sounds\\kick.wav", "C:\\Sounds"},
                                           ParentCase{"C:\\kick.wav", "C:\\"}, ParentCase{"C:\\", ""},
                                           ParentCase{"Lib/kick.wav", "/Lib"}, ParentCase{"Lib\\kick.wav", "Lib"},
                                           ParentCase{"kick.wav", ""}, ParentCase{"", ""}, ParentCase{"///", ""},
                                           ParentCase{"/Lib\\Sub/\u97F3.wav", "/Lib\\Sub"}));

}  // namespace
}  // namespace quillmar::db
