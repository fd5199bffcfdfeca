/*
 * Checks how application metadata is read from JSON, both from the document embedded in the binary
 * and from texts built here. The embedded one is reached through accessors that must parse it once
 * per process and give every thread the same object. Most of the bad texts are one valid document
 * altered in a single place, so a rejection can be traced to that change. A bad text comes back as
 * an error value, while a bad embedded document ends the process.
 */
#include "core/runtime/app_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quillmar_resources/embedded.h"

namespace quillmar::app_metadata {
namespace {

// The number is the largest unsigned 32-bit value, so 4294967296, one more, is enough to overflow
// the field. The release_channel object is the key the parser does not know.
constexpr std::string_view kValidWithExtraKey = R"({
  "schema_version": 4294967295,
  "product_name": "P",
  "bundle_name": "P.app",
  "identifier": "com.example.p",
  "version": "1.0",
  "main_executable": "P",
  "minimum_macos_version": "11.0",
  "release_channel": {"name": "beta", "name2": "x"}
})";

TEST(AppMetadataTest, EmbeddedDocumentIsTheExpectedBytes) {
  auto text = resources::find("app_metadata.json");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 215u);
  EXPECT_EQ(text->back(), '\n');
}

TEST(AppMetadataTest, VersionIsTheSameOnEveryThreadAndParsedOnce) {
  constexpr int kThreads = 8;
  // Sized up front because the threads hold references to its elements, which growth would
  // invalidate.
  std::vector<const std::string*> seen(kThreads);
  {
    // The threads join when this scope ends, so the pointers are read only after all of them were
    // written.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&slot = seen[i]] { slot = &app_version(); });
    }
  }
  for (const auto* version : seen) {
    EXPECT_EQ(version, &app_version());
    EXPECT_EQ(*version, "6.1.9");
  }
  EXPECT_EQ(detail::bundled_parse_count(), 1u);

  const AppMetadata& metadata = app_metadata();
  EXPECT_EQ(metadata.schema_version, 1u);
  EXPECT_EQ(metadata.product_name, "Quillmar");
  EXPECT_EQ(metadata.bundle_name, "Quillmar.app");
  EXPECT_EQ(metadata.identifier, "com.quillmar.app");
  EXPECT_EQ(metadata.main_executable, "Quillmar");
  EXPECT_EQ(metadata.minimum_macos_version, "11.0");
  EXPECT_EQ(detail::bundled_parse_count(), 1u);
}

TEST(AppMetadataTest, ExtraKeysAreIgnored) {
  auto parsed = parse_app_metadata(kValidWithExtraKey);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->schema_version, 4294967295u);
  EXPECT_EQ(parsed->identifier, "com.example.p");
}

// Changes the first match only. A missing match is reported as a failure, since the unaltered
// document would no longer stand for the intended case.
std::string replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(AppMetadataTest, BadDocumentsFail) {
  struct Case {
    const char* what;
    std::string text;
    const char* error_part;
  };
  // The opening quote in "version" keeps the match off schema_version, which comes earlier in the
  // text and ends with the same word.
  const Case cases[] = {
      {"missing key", replace(kValidWithExtraKey, R"("version": "1.0",)", ""), "missing field \"version\""},
      {"schema_version as text", replace(kValidWithExtraKey, "4294967295", R"("1")"), "schema_version"},
      {"schema_version negative", replace(kValidWithExtraKey, "4294967295", "-1"), "negative"},
      {"schema_version too large", replace(kValidWithExtraKey, "4294967295", "4294967296"), "does not fit"},
      {"schema_version fractional", replace(kValidWithExtraKey, "4294967295", "1.5"), "schema_version"},
      {"text value not a string", replace(kValidWithExtraKey, R"("P.app")", "7"), "bundle_name"},
      {"duplicate key", replace(kValidWithExtraKey, R"("version": "1.0",)", R"("version": "1.0", "version": "2.0",)"),
       "duplicate field \"version\""},
      {"duplicate key in a nested object", replace(kValidWithExtraKey, "name2", "name"), "duplicate field \"name\""},
      {"top level is an array", "[]", "object"},
      {"top level is a string", R"("6.1.9")", "object"},
      {"not JSON", "{\"schema_version\": 1,", "parse error"},
      {"trailing text", std::string(kValidWithExtraKey) + "x", "parse error"},
      {"empty", "", "parse error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_app_metadata(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.what << ": " << parsed.error();
  }
}

TEST(AppMetadataDeathTest, BadBundledDocumentIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(detail::parse_bundled_or_die(R"({"schema_version": -1})"),
               "bundled app metadata should be valid JSON: .*negative");
}

}  // namespace
}  // namespace quillmar::app_metadata
