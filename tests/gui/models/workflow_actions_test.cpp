/*
 * Runs the batch edit actions on small in-memory rows and checks the changes, status and error
 * that come back for each row. Most cases go through two helpers: one builds a row from a file
 * name and description, the other applies an action to that single row and reads one field of the
 * result. The multi-row and skip tests call apply_action directly, because they need the row order
 * or the whole result. The later tests cover the parameter readers, control visibility and file
 * name splitting. No state is shared between tests.
 */
#include "gui/models/workflow_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::workflow_actions {
namespace {

// The path has to be built before the file name is moved into the row, since the moved-from string
// can no longer be relied on.
db::AssetRowDto asset(std::string filename, std::optional<std::string> description = std::nullopt) {
  db::AssetRowDto row;
  row.path = "/lib/" + filename;
  row.filename = std::move(filename);
  row.description = std::move(description);
  return row;
}

// The new value of `field` for one row, or "=" when the row does not change it.
std::string new_value(std::string_view action, const ParamMap& params, const db::AssetRowDto& row,
                      std::string_view field = "filename") {
  // One row in gives one result out, which is why front() is enough here.
  const auto results = apply_action(action, params, std::vector<db::AssetRowDto>{row});
  const auto it = results.front().changes.find(field);
  // The "=" marker cannot be told apart from a real new value of "=", so no case should expect
  // that text as a result.
  return it == results.front().changes.end() ? "=" : it->second;
}

struct Case {
  // The views point at string literals in the table, which outlive every case.
  std::string_view action;
  ParamMap params;
  std::string filename;
  // An empty optional is a row without a description, which differs from a description holding an
  // empty string.
  std::optional<std::string> description;
  std::string_view field;
  std::string expected;  // "=": unchanged
};

// On file names the actions edit only the stem. Replacing "wav" in "wav.wav" gives "x.wav", and a
// suffix of ".wav" in either case is dropped as a repeated extension, leaving no change. Migrating
// into the file name trims "  Rain Loop " and adds the row's own ".wav", while migrating out of it
// copies the full name, extension included.
TEST(WorkflowActionsTest, EachActionOnOneRow) {
  // Replacement goes once through the text without rescanning what it inserted: "banana" with a to
  // aa gives "baanaanaa". Matching ignores case by default, but not for É and é. Numbering falls
  // back to start 1 and two digits when the start is not a number, hence "a01.wav"; a minus sign
  // counts towards the width, so -5 padded to three is "0-5". In clean-text, head or tail with n
  // limits which characters may be deleted: the first 2 of "12ab34" leave "ab34", and n of 0
  // deletes nothing. The "after" and "before" cuts work from the last "_".
  const std::vector<Case> cases = {
      // find-replace
      {"find-replace", {{"field", "description"}, {"find", "a"}, {"to", "aa"}}, "x.wav", "banana", "description", "baanaanaa"},
      {"find-replace", {{"field", "description"}, {"find", ""}, {"to", "z"}}, "x.wav", "banana", "description", "="},
      {"find-replace", {{"field", "description"}, {"find", "KICK"}, {"to", "k"}}, "x.wav", "kick Kick", "description", "k k"},
      {"find-replace", {{"field", "description"}, {"find", "É"}, {"to", "e"}}, "x.wav", "é", "description", "="},
      {"find-replace", {{"field", "description"}, {"find", "kick"}, {"to", "k"}, {"caseSensitive", "true"}}, "x.wav",
       "kick Kick", "description", "k Kick"},
      {"find-replace", {{"field", "filename"}, {"find", "slam"}, {"to", "Hit"}}, "Door Slam.WAV", {}, "filename", "Door Hit.WAV"},
      {"find-replace", {{"field", "filename"}, {"find", "wav"}, {"to", "x"}}, "wav.wav", {}, "filename", "x.wav"},
      // affix
      {"affix", {{"field", "filename"}}, "kick.wav", {}, "filename", "="},
      {"affix", {{"field", "filename"}, {"suffix", ".wav"}}, "kick.wav", {}, "filename", "="},
      {"affix", {{"field", "filename"}, {"suffix", ".WAV"}}, "kick.wav", {}, "filename", "="},
      {"affix", {{"field", "filename"}, {"prefix", "A "}, {"suffix", " B"}}, "kick.wav", {}, "filename", "A kick B.wav"},
      // number (start 9 on a single row)
      {"number", {{"field", "filename"}, {"start", "9"}, {"padding", "00"}, {"separator", "_"}}, "a.wav", {}, "filename", "a_09.wav"},
      {"number", {{"field", "filename"}, {"start", "x"}}, "a.wav", {}, "filename", "a01.wav"},
      {"number", {{"field", "filename"}, {"start", "-5"}, {"padding", "000"}}, "a.wav", {}, "filename", "a0-5.wav"},
      {"number", {{"field", "filename"}, {"position", "prepend"}, {"separator", "-"}, {"padding", "0"}}, "a.wav", {},
       "filename", "1-a.wav"},
      // clean-text
      {"clean-text", {{"field", "description"}, {"position", "head"}, {"n", "0"}, {"deleteEnglish", "true"}}, "x.wav", "take",
       "description", "="},
      {"clean-text", {{"field", "description"}, {"position", "tail"}, {"n", "3"}, {"deleteDigits", "true"}}, "x.wav", "take123",
       "description", "take"},
      {"clean-text", {{"field", "description"}, {"position", "head"}, {"n", "2"}, {"deleteDigits", "true"}}, "x.wav", "12ab34",
       "description", "ab34"},
      {"clean-text", {{"field", "description"}, {"advanced", "after"}, {"x", "_"}}, "x.wav", "door_slam_01", "description", "door_slam_"},
      {"clean-text", {{"field", "description"}, {"advanced", "after"}, {"x", "_"}, {"includeX", "true"}}, "x.wav", "door_slam_01",
       "description", "door_slam"},
      {"clean-text", {{"field", "description"}, {"advanced", "before"}, {"x", "_"}}, "x.wav", "door_slam_01", "description", "_01"},
      {"clean-text", {{"field", "description"}, {"advanced", "before"}, {"x", "_"}, {"includeX", "true"}}, "x.wav", "door_slam_01",
       "description", "01"},
      {"clean-text", {{"field", "description"}, {"advanced", "range"}, {"x", "["}, {"y", "]"}}, "x.wav", "kick [old] hit",
       "description", "kick [] hit"},
      {"clean-text", {{"field", "description"}, {"advanced", "range"}, {"x", "["}, {"y", "]"}, {"includeX", "true"}, {"includeY", "true"}},
       "x.wav", "kick [old] hit", "description", "kick  hit"},
      {"clean-text", {{"field", "description"}, {"deleteSymbols", "true"}}, "x.wav", "a-b. c_d 门（é）9", "description", "ab c_d 门9"},
      {"clean-text", {{"field", "description"}, {"deleteChinese", "true"}, {"manual", " "}}, "x.wav", "门 door 撞", "description", "door"},
      // metadata-migrate
      {"metadata-migrate", {}, "Door Slam.wav", {}, "fx_name", "Door Slam.wav"},
      {"metadata-migrate", {{"sourceField", "description"}, {"targetField", "filename"}, {"replaceTarget", "true"}}, "a.wav", "  Rain Loop ", "filename",
       "Rain Loop.wav"},
      {"metadata-migrate", {{"sourceField", "description"}, {"targetField", "keywords"}, {"clearSource", "true"}}, "a.wav", "rain",
       "description", ""},
  };
  // Every case gets a fresh row, so no case depends on the outcome of an earlier one.
  for (const Case& c : cases) {
    EXPECT_EQ(new_value(c.action, c.params, asset(c.filename, c.description), c.field), c.expected)
        << c.action << " on " << c.filename << " / " << c.description.value_or("");
  }
}

TEST(WorkflowActionsTest, NumberingFollowsTheRowOrder) {
  const std::vector<db::AssetRowDto> rows{asset("a.wav"), asset("b.wav"), asset("c.wav")};
  // The number rises by one per row in the order given: 9, 10, 11. Padding "00" is a minimum
  // width, so 9 becomes "09" while 10 and 11 stay as they are.
  const auto results =
      apply_action("number", {{"field", "filename"}, {"start", "9"}, {"padding", "00"}, {"separator", "_"}}, rows);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].changes.at("filename"), "a_09.wav");
  EXPECT_EQ(results[1].changes.at("filename"), "b_10.wav");
  EXPECT_EQ(results[2].changes.at("filename"), "c_11.wav");
}

TEST(WorkflowActionsTest, MigrateLeavesAFilledTargetUnlessToldToReplace) {
  db::AssetRowDto row = asset("Door Slam.wav");
  // The target must already hold a value here, because an empty one would be filled even without
  // replaceTarget.
  row.fx_name = "Old";
  EXPECT_EQ(new_value("metadata-migrate", {}, row, "fx_name"), "=");
  EXPECT_EQ(new_value("metadata-migrate", {{"replaceTarget", "true"}}, row, "fx_name"), "Door Slam.wav");
  // The file name is never cleared as a source.
  const auto results = apply_action("metadata-migrate", {{"clearSource", "true"}, {"replaceTarget", "true"}},
                                    std::vector<db::AssetRowDto>{row});
  // Clearing would leave the row with no file name, so clearSource has no effect when the source
  // is the file name, even though the copy itself goes ahead.
  EXPECT_FALSE(results.front().changes.contains("filename"));
  // An empty source is skipped by default.
  EXPECT_EQ(new_value("metadata-migrate", {{"sourceField", "keywords"}}, row, "fx_name"), "=");
}

TEST(WorkflowActionsTest, ANewFileNameWithAnEmptyStemIsSkippedAndMarked) {
  // Three routes to a blank stem: copying an empty description with skipEmptySource turned off,
  // deleting every letter of "kick", and replacing "kick" with a space. The last shows that a stem
  // of blanks counts as empty.
  const std::vector<std::pair<std::string, ParamMap>> cases = {
      {"metadata-migrate",
       {{"sourceField", "description"}, {"targetField", "filename"}, {"skipEmptySource", "false"}, {"replaceTarget", "true"}}},
      {"clean-text", {{"field", "filename"}, {"deleteEnglish", "true"}}},
      {"find-replace", {{"field", "filename"}, {"find", "kick"}, {"to", " "}}},
  };
  for (const auto& [action, params] : cases) {
    // The description is present but empty, which the migrate case needs as its source. The other
    // two cases do not read it.
    const auto results = apply_action(action, params, std::vector<db::AssetRowDto>{asset("kick.wav", "")});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, ActionStatus::Skipped) << action;
    // A skipped row carries no changes at all, so a caller applying the changes cannot write a
    // bare ".wav".
    EXPECT_TRUE(results[0].changes.empty()) << action;
    EXPECT_EQ(results[0].error, std::string(kEmptyStemSkip)) << action;
  }
}

TEST(WorkflowActionsTest, ResultsCarryEveryFieldBeforeAndTheStatus) {
  // An action name that is not known does not fail. Each row still yields a result, marked
  // unchanged.
  const auto results = apply_action("unknown", {}, std::vector<db::AssetRowDto>{asset("a.wav", "d")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, ActionStatus::Unchanged);
  // The snapshot has an entry for every workflow field, including those this row never set.
  EXPECT_EQ(results[0].before.size(), workflow_fields().size());
  EXPECT_EQ(results[0].before.at("description"), "d");
  EXPECT_EQ(results[0].path, "/lib/a.wav");
}

TEST(WorkflowActionsTest, ParameterAndFieldReading) {
  struct Num {
    std::string text;
    std::int64_t expected;
  };
  // The whole text must be a number once outer blanks are trimmed: "4x" and a lone sign give the
  // fallback 3. So does a value too large for 64 bits, while the smallest 64-bit integer is still
  // read exactly.
  for (const Num& n : std::vector<Num>{{" 42 ", 42}, {"+7", 7}, {"-5", -5}, {"+", 3}, {"-", 3}, {"4x", 3}, {"", 3},
                                        {"99999999999999999999", 3}, {"-9223372036854775808", INT64_MIN}}) {
    EXPECT_EQ(num_pref({{"v", n.text}}, "v", 3), n.expected) << n.text;
  }
  EXPECT_EQ(num_pref({}, "v", 3), 3);
  EXPECT_TRUE(bool_pref({{"b", "true"}}, "b"));
  // Only the exact text "true" counts. Unlike num_pref, this reader neither trims nor ignores
  // case.
  EXPECT_FALSE(bool_pref({{"b", "True"}}, "b"));
  EXPECT_FALSE(bool_pref({{"b", " true"}}, "b"));
  EXPECT_FALSE(bool_pref({}, "b"));
  // An empty field name produces no change, so an unset field choice writes nothing.
  EXPECT_TRUE(change("", "x").empty());
  EXPECT_EQ(field_label("category"), "Category");
  // An unknown field shows the prompt to choose a field instead of its raw name, whereas
  // option_label below returns an unknown value as it stands.
  EXPECT_EQ(field_label("nope"), "请选择字段");
  // Actions and their parameters are looked up by position, so reordering either list changes what
  // these two lines check.
  EXPECT_EQ(option_label(workflow_actions()[3].params[1].options, "prepend"), "前置");
  EXPECT_EQ(option_label(workflow_actions()[3].params[1].options, "other"), "other");
  db::AssetRowDto row = asset("a.wav");
  // The repeated "notes" entry is deliberate: the first one wins.
  row.metadata_fields = {{"Mood", "calm"}, {"notes", "first"}, {"notes", "second"}};
  row.category = "";
  // This entry shares its name with the row's own category column, and that column takes
  // precedence even when empty.
  row.metadata_fields.push_back({"category", "hidden"});
  EXPECT_EQ(record_value(row, "notes"), "first");
  EXPECT_EQ(record_value(row, "category"), "") << "an empty own column counts as a value";
  // Metadata names are matched by case, so "mood" does not find "Mood".
  EXPECT_EQ(record_value(row, "mood"), "");
  EXPECT_EQ(default_params(1).at("targetField"), "fx_name");
  EXPECT_TRUE(default_params(5).empty());
}

TEST(WorkflowActionsTest, CleanTextShowsItsControlsByChoice) {
  // The x box appears once an advanced mode is chosen, y and its include switch belong to "range",
  // and n needs a non-empty position.
  EXPECT_FALSE(param_visible("clean-text", "x", {}));
  EXPECT_TRUE(param_visible("clean-text", "x", {{"advanced", "after"}}));
  EXPECT_FALSE(param_visible("clean-text", "y", {{"advanced", "after"}}));
  EXPECT_TRUE(param_visible("clean-text", "includeY", {{"advanced", "range"}}));
  EXPECT_FALSE(param_visible("clean-text", "n", {{"position", ""}}));
  EXPECT_TRUE(param_visible("clean-text", "n", {{"position", "tail"}}));
  // Hiding by choice applies to clean-text; the same name under another action stays visible.
  EXPECT_TRUE(param_visible("number", "x", {}));
}

TEST(WorkflowActionsTest, FileNameStemRules) {
  // The last dot splits the name. A leading dot leaves an empty stem, a trailing dot is no
  // extension, and a dot before a slash belongs to a folder.
  EXPECT_EQ(split_filename_extension("take.1.wav"), (std::pair<std::string, std::string>{"take.1", ".wav"}));
  EXPECT_EQ(split_filename_extension(".wav"), (std::pair<std::string, std::string>{"", ".wav"}));
  EXPECT_EQ(split_filename_extension("take."), (std::pair<std::string, std::string>{"take.", ""}));
  EXPECT_EQ(split_filename_extension("a.b/c"), (std::pair<std::string, std::string>{"a.b/c", ""}));
  EXPECT_EQ(strip_matching_extension("snare.WAV", ".wav"), "snare");
  // A name shorter than the extension comes back whole.
  EXPECT_EQ(strip_matching_extension("av", ".wav"), "av");
  // A typed file name is trimmed and given the row's old extension, so "snare.WAV" becomes
  // "snare.wav" and not "snare.WAV.wav". A blank entry keeps the old name, and other fields are
  // stored exactly as typed, blanks included.
  EXPECT_EQ(commit_edited_field("filename", "kick.wav", " snare "), "snare.wav");
  EXPECT_EQ(commit_edited_field("filename", "kick.wav", "snare.WAV"), "snare.wav");
  EXPECT_EQ(commit_edited_field("filename", "kick.wav", "  "), "kick.wav");
  EXPECT_EQ(commit_edited_field("notes", "kick.wav", " x "), " x ");
}

}  // namespace
}  // namespace quillmar::workflow_actions
