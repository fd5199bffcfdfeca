/*
 * Exercises the asset query layer from request preparation to answer and log. The page tests call
 * prepare_query_page, which numbers the request, fixes its generation and writes search.start,
 * then run_query_page, which answers and writes the outcome events. The tests tie the two together
 * by looking up log events by request id. Other cases go through the spawning functions and wait
 * on a receiver, or call the helpers for error classification, scope summaries and index warming
 * directly with tables of inputs. The generation counter is shared state: advancing it turns
 * requests prepared earlier stale, so the order of calls inside a test matters.
 */
#include "gui/backend/backend_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/memory_index_seam.h"
#include "gui/backend/request.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/query_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using diagnostic_log_commands::hash_sensitive_value;
using quillmar::testing::AppEventFields;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::QueryFixture;
using quillmar::testing::wait_until;

// The events of `name` written for one request, in log order.
std::vector<AppEventFields> request_events(std::string_view name, std::uint64_t request_id) {
  // Works on parsed fields, where the id appears without quotes, unlike the raw lines that
  // request_event_names searches. An empty result means the request wrote no such event, so
  // callers check the size before they index.
  std::vector<AppEventFields> found;
  for (auto& fields : quillmar::testing::app_events(name)) {
    for (const auto& [key, value] : fields) {
      if (key == "request_id" && value == std::to_string(request_id)) found.push_back(fields);
    }
  }
  return found;
}

// The event names of one request, in log order.
std::vector<std::string> request_event_names(std::uint64_t request_id) {
  // Reads raw log lines instead of parsed events because the order across different event names is
  // what the callers compare.
  std::vector<std::string> names;
  // The leading space and the closing quote make the match exact: request 12 must not pick up
  // lines of request 123, nor a key that merely ends in request_id.
  const std::string id = " request_id=\"" + std::to_string(request_id) + "\"";
  for (const auto& line : quillmar::testing::app_event_lines()) {
    if (line.find(id) == std::string::npos) continue;
    const auto at = line.find(" event=");
    if (at == std::string::npos) continue;
    // The 7 is the length of " event=", so the name starts at at + 7 and runs to the next space.
    // When the name ends the line, end is npos and the huge count is clamped by substr to the rest
    // of the line.
    const auto end = line.find(' ', at + 7);
    names.push_back(line.substr(at + 7, end - at - 7));
  }
  return names;
}

// Gives each test its own library of 40 assets. The base class needs the leading :: because the
// project has a testing namespace of its own, which an unqualified name would find first.
class QueryPageTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so the tests can dereference
  // fixture_ without checking it.
  void SetUp() override {
    auto created = QueryFixture::create({.asset_count = 40});
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
  }

  // For the functions that take the database by reference; the spawning functions are handed
  // fixture_->db() itself.
  const db::AppDb& db() const { return *fixture_->db(); }

  // Sets the limit alone and leaves every other page field at its default, so a sort seen later on
  // a request cannot have come from here.
  static db::AssetQueryPageDto page_of(std::int64_t limit) {
    db::AssetQueryPageDto page;
    page.limit = limit;
    return page;
  }

  // Filled in SetUp, because creation can fail and has to be reported through an assertion.
  std::unique_ptr<QueryFixture> fixture_;
};

// The generation protocol: a first page moves the generation before reading it, so the
// older request (first or following page) finds itself stale and logs a cancellation.
TEST_F(QueryPageTest, ANewerFirstPageCancelsOlderPages) {
  // All three requests are prepared before any of them runs. Running the first one before the
  // newer one exists would let it finish normally, as its generation would still be current.
  auto first = prepare_query_page(db(), ListQueryAssets{}, page_of(10), {}, 7, PageKind::first);
  auto following = prepare_query_page(db(), ListQueryAssets{}, page_of(10), {}, 7, PageKind::more);
  auto newer = prepare_query_page(db(), ListQuerySearch{.text = "rain"}, page_of(10), {}, 8, PageKind::first);
  // Ids go up by one for each prepared request whatever its kind, while the generation moves only
  // for a first page: the following page shares the first one's generation and the newer search
  // gets a higher one.
  EXPECT_EQ(following.request_id, first.request_id + 1);
  EXPECT_EQ(newer.request_id, first.request_id + 2);
  EXPECT_EQ(following.generation, first.generation);
  EXPECT_GT(newer.generation, first.generation);

  for (auto* stale : {&first, &following}) {
    // The id is copied out first because the request is moved into run_query_page on the next
    // line, and the log lookups below still need it.
    const auto id = stale->request_id;
    LoadPageMsg message = run_query_page(db(), std::move(*stale), {}, {});
    ASSERT_FALSE(message.result);
    // The error is in Chinese; the two characters looked for mean "cancel".
    EXPECT_NE(message.result.error().find("取消"), std::string::npos) << message.result.error();
    // This is the caller's own list number, 7, handed back unchanged even on failure. It is
    // separate from the engine's generation that decides whether the request is stale.
    EXPECT_EQ(message.list_generation, 7u);
    // A cancelled request writes both the general search.error and the specific search.cancelled.
    // The search.start in front was already written during preparation.
    EXPECT_EQ(request_event_names(id),
              (std::vector<std::string>{"search.start", "search.error", "search.cancelled"}));
    auto errors = request_events("search.error", id);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(event_keys(errors[0]),
              (std::vector<std::string>{"request_id", "operation_id", "query_hash", "error_kind", "elapsed_ms"}));
    EXPECT_EQ(event_field(errors[0], "error_kind"), "cancelled");
    EXPECT_EQ(event_keys(request_events("search.cancelled", id)[0]),
              (std::vector<std::string>{"request_id", "operation_id", "query_hash"}));
  }

  const auto id = newer.request_id;
  // Nothing has advanced the generation since this request was prepared, so it is still current
  // and answers with rows, even though it runs after the two stale ones.
  LoadPageMsg message = run_query_page(db(), std::move(newer), {}, {});
  ASSERT_TRUE(message.result) << message.result.error();
  EXPECT_TRUE(message.is_first);
  EXPECT_EQ(message.list_generation, 8u);
  EXPECT_EQ(request_event_names(id),
            (std::vector<std::string>{"search.start", "search.backend_selected", "search.finish"}));
  auto selected = request_events("search.backend_selected", id);
  auto finished = request_events("search.finish", id);
  ASSERT_EQ(selected.size(), 1u);
  ASSERT_EQ(finished.size(), 1u);
  // Both success events carry identical fields, so a field added to one has to be added to the
  // other.
  EXPECT_EQ(selected[0], finished[0]);
  EXPECT_EQ(event_field(finished[0], "rows"), std::to_string(message.result->rows.size()));
}

// What the user typed and where the library lies reach the log only as hashes and counts.
TEST_F(QueryPageTest, StartEventCarriesHashesAndCountsNeverTexts) {
  // One row of the table: the query and page to prepare, and the field values that search.start
  // must then show. Fields left out of expected are still covered by the check of the key list.
  struct Case {
    const char* label;
    ListQuery query;
    db::AssetQueryPageDto page;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // One directory makes the scope count as one active part, however many other parts stay unset.
  db::AssetQueryScopeDto folder_scope;
  folder_scope.directory_paths = std::vector<std::string>{fixture_->folders()[0]};
  const db::AssetQuerySortDto sort{.key = "Filename", .direction = "desc", .kv = std::nullopt};
  // Lengths are counted in characters, not bytes: the padded search text has 3 spaces, 1 Chinese
  // character and 4 letters, so 8, although it takes 10 bytes in UTF-8. The hash covers the text
  // as typed, with its outer spaces and its case. A missing sort or limit is logged as an empty
  // value.
  const Case cases[] = {
      {"listing without sort or limit",
       ListQueryAssets{},
       db::AssetQueryPageDto{},
       "",
       {{"query_hash", hash_sensitive_value("")},
        {"query_len", "0"},
        {"query_kind", "assets"},
        {"scope_active_count", "0"},
        {"sort_key", ""},
        {"sort_direction", ""},
        {"page_limit", ""},
        {"is_first", "true"}}},
      {"text search in a folder, sorted",
       ListQuerySearch{.text = " 雨 Rain ", .scope = folder_scope, .sort = sort},
       page_of(50),
       " 雨 Rain ",
       {{"query_hash", hash_sensitive_value(" 雨 Rain ")},
        {"query_len", "8"},
        {"query_kind", "search"},
        {"scope_hash", search_scope_summary(folder_scope).hash},
        {"scope_active_count", "1"},
        {"sort_key", "Filename"},
        {"sort_direction", "desc"},
        {"page_limit", "50"}}},
      {"category search", ListQueryUcs{.text = "door", .filter = {.category = "DOORS"}}, page_of(5), "door",
       {{"query_kind", "ucs"}, {"query_len", "4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto request = prepare_query_page(db(), c.query, c.page, {}, 1, PageKind::first);
    auto starts = request_events("search.start", request.request_id);
    ASSERT_EQ(starts.size(), 1u);
    // The full key list is compared in order, and it is the same for all three query kinds. A part
    // that does not apply keeps its key, so scope_hash is present even for a listing without a
    // scope.
    EXPECT_EQ(event_keys(starts[0]),
              (std::vector<std::string>{"request_id", "operation_id", "query_hash", "query_len", "query_kind",
                                        "scope_hash", "scope_active_count", "sort_key", "sort_direction", "page_limit",
                                        "is_first"}));
    // For a freshly prepared page the operation id equals the request id.
    EXPECT_EQ(event_field(starts[0], "operation_id"), std::to_string(request.request_id));
    for (const auto& [key, value] : c.expected) EXPECT_EQ(event_field(starts[0], key), value) << key;
    // The request runs with the list query's sort, whatever the caller's page said.
    EXPECT_EQ(request.page.sort, std::get_if<ListQuerySearch>(&c.query) ? std::optional(sort) : std::nullopt);
    (void)run_query_page(db(), std::move(request), {}, {});
  }
  // Scanned after each request has also been run, so the outcome events are covered as well as
  // search.start. Sort keys may appear in plain form, but search texts and the folder path may
  // not.
  for (const auto& line : quillmar::testing::app_event_lines()) {
    if (line.find(" event=search.") == std::string::npos) continue;
    EXPECT_EQ(line.find("Rain"), std::string::npos) << line;
    EXPECT_EQ(line.find("door"), std::string::npos) << line;
    EXPECT_EQ(line.find(fixture_->folders()[0]), std::string::npos) << line;
  }
}

TEST_F(QueryPageTest, PageAnswersWithTheEnginesRowsAndEchoesTheCaller) {
  // The limit of 500 is well above the 40 assets, so a single page holds the whole library and its
  // ids can be compared, order included, with the full expected list.
  auto rx = spawn_query_page(fixture_->db(), ListQueryAssets{}, page_of(500), {}, 42, PageKind::first);
  auto message = rx.recv();
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->result) << message->result.error();
  EXPECT_EQ(message->list_generation, 42u);
  EXPECT_TRUE(message->is_first);
  std::vector<std::string> ids;
  for (const auto& row : message->result->rows) ids.push_back(row.id);
  EXPECT_EQ(ids, fixture_->expected_ids());
}

TEST_F(QueryPageTest, DirectorySearchAnswersOnceAndRepaintsWhenDelivered) {
  auto repaint = std::make_shared<testing::FakeRepaint>();
  // The generation is read at the call, so this search is current. The values 9, "caller" and the
  // two texts play no part in the search: they come back in the message so that the receiver can
  // match it to its question.
  auto rx = spawn_search_directories(fixture_->db(), "", {}, {}, {}, db::asset_query_generation(db()), 9, "caller",
                                     {"a", "b"}, repaint);
  auto message = rx.recv();
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->result) << message->result.error();
  EXPECT_FALSE(message->result->empty());
  EXPECT_EQ(message->text, "caller");
  EXPECT_EQ(message->texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(message->list_generation, 9u);
  // Polled instead of checked once, because the message can be received before the repaint has
  // been counted.
  EXPECT_TRUE(wait_until([&] { return repaint->immediate.load() == 1; }));

  // A search at a generation that is no longer current gives up with the engine's text.
  const auto stale = db::asset_query_generation(db());
  // Advancing after the value was read leaves stale one step behind, which is what a newer first
  // page does to a running search.
  db::advance_asset_query_generation();
  auto cancelled = spawn_search_directories(fixture_->db(), "rain", {}, {}, {}, stale, 10, "", {}, repaint).recv();
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(cancelled->result);
  EXPECT_EQ(classify_search_error(cancelled->result.error()), "cancelled");
}

TEST(SearchErrorTest, ClassificationIgnoresAsciiCaseAndKnowsTheEnginesTexts) {
  // The kind is derived from the error text alone. Taking the cancel and time-out texts from the
  // engine's own functions makes this test fail if their wording drifts away from what the
  // classifier recognises. Text that matches nothing, the empty string included, falls back to
  // query_error.
  const std::pair<std::string, std::string_view> cases[] = {
      {db::asset_query_cancelled_text("list_assets"), "cancelled"},
      {"Request CANCELLED by user", "cancelled"},
      {"statement timeout", "timeout"},
      {db::asset_query_timeout_text(8000), "timeout"},
      {db::asset_query_timeout_text(2500), "timeout"},
      {"query TIMEOUT", "timeout"},
      {"查询超时", "timeout"},
      {"failed to prepare list_assets: no such table", "query_error"},
      {"", "query_error"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_search_error(text), kind) << text;
}

TEST(SearchResultEventTest, FieldsFollowWhatThePageSays) {
  quillmar::testing::ScopedHome home;
  // One row: an answer to record, the event names it must produce in order, and field values
  // expected in the first of those events.
  struct Case {
    const char* label;
    Result<db::AssetQueryResultDto> answer;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // Three rows and no diagnostics: the event must still report the row count and has_more, with
  // the backend given as "unknown".
  db::AssetQueryResultDto bare;
  bare.rows.resize(3);
  bare.has_more = true;
  db::AssetQueryResultDto plain_diagnostics;
  plain_diagnostics.diagnostics = db::AssetQueryDiagnosticsDto{.backend = "sql", .elapsed_ms = 17};
  db::AssetQueryResultDto full_diagnostics;
  full_diagnostics.diagnostics = db::AssetQueryDiagnosticsDto{
      .backend = "sql_fts_native", .fallback_reason = "text_search", .elapsed_ms = 4, .used_fts = true};
  // A missing fallback reason shows up in two ways: without diagnostics the field is "<absent>",
  // while diagnostics that lack a reason log "none". A time-out adds search.timeout after
  // search.error, whereas a plain query error stops at search.error.
  const Case cases[] = {
      {"no diagnostics",
       bare,
       {"search.backend_selected", "search.finish"},
       {{"backend", "unknown"}, {"rows", "3"}, {"has_more", "true"}, {"fallback_reason", "<absent>"}}},
      {"diagnostics without reason or fts flag",
       plain_diagnostics,
       {"search.backend_selected", "search.finish"},
       {{"backend", "sql"},
        {"rows", "0"},
        {"has_more", "false"},
        {"fallback_reason", "none"},
        {"used_fts", "unknown"},
        {"diagnostics_elapsed_ms", "17"}}},
      {"full diagnostics",
       full_diagnostics,
       {"search.backend_selected", "search.finish"},
       {{"backend", "sql_fts_native"}, {"fallback_reason", "text_search"}, {"used_fts", "true"}}},
      {"time-out", err(db::asset_query_timeout_text(8000)), {"search.error", "search.timeout"},
       {{"error_kind", "timeout"}}},
      {"query error", err(std::string("disk I/O error")), {"search.error"}, {{"error_kind", "query_error"}}},
  };
  // The ids are made up, since the recorder is called directly without a prepared request. The
  // operation id is offset by 5, for example 900001 and 900006, so that swapping the two arguments
  // would be noticed.
  std::uint64_t id = 900000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ++id;
    record_search_result_event(id, id + 5, "abcd", std::chrono::steady_clock::now(), c.answer);
    EXPECT_EQ(request_event_names(id), c.names);
    auto events = request_events(c.names[0], id);
    ASSERT_EQ(events.size(), 1u);
    // An error event has 5 fields, a success without diagnostics 7, and a success with diagnostics
    // 10.
    const std::size_t expected_keys = !c.answer ? 5 : c.answer->diagnostics ? 10 : 7;
    EXPECT_EQ(events[0].size(), expected_keys);
    EXPECT_EQ(event_field(events[0], "operation_id"), std::to_string(id + 5));
    EXPECT_EQ(event_field(events[0], "query_hash"), "abcd");
    for (const auto& [key, value] : c.expected) EXPECT_EQ(event_field(events[0], key), value) << key;
  }
  // The raw error message must stay out of the log; only its classified kind is written.
  for (const auto& line : quillmar::testing::app_event_lines()) EXPECT_EQ(line.find("disk I/O"), std::string::npos);
}

TEST(ScopeSummaryTest, TextCountsAndHashes) {
  quillmar::testing::ScopedHome home;
  struct Case {
    const char* label;
    db::AssetQueryScopeDto scope;
    std::string text;
    std::uint32_t active;
  };
  // The text for a scope with nothing set. Other rows cut pieces out of it, so the order of its
  // parts is significant, and so is artwork=None standing last.
  const std::string all_none =
      "directories=None;groups=None;projects=None;history=None;tags=None;mark=None;marked_only=None;"
      "rating_min=None;rating_max=None;favorite_only=None;artwork=None";
  // A part counts as active when it narrows the query, not merely when it is set. The "every part"
  // row sets eleven parts, but favorite_only is false, so 10 count; its three tags add one, not
  // three. Lists appear in the text as sizes, the mark colour is written quoted with its quotes,
  // backslash and newline escaped, and a set artwork hash always reads "1".
  const Case cases[] = {
      {"empty scope", {}, all_none, 0},
      {"empty directory list", {.directory_paths = std::vector<std::string>{}},
       "directories=Some(0)" + all_none.substr(std::string("directories=None").size()), 0},
      {"every part",
       {.directory_paths = std::vector<std::string>{"/a", "/b"},
        .group_directory_paths = std::vector<std::string>{"/g"},
        .project_ids = std::vector<std::string>{"p"},
        .history_paths = std::vector<std::string>{"/h"},
        .super_tags = std::vector<std::string>{"t", "u", "v"},
        .mark_color = "say \"red\"\\\n",
        .marked_only = true,
        .rating_min = 2,
        .rating_max = 5,
        .favorite_only = false,
        .artwork_hash = "deadbeef"},
       "directories=Some(2);groups=Some(1);projects=Some(1);history=Some(1);tags=Some(3);"
       "mark=Some(\"say \\\"red\\\"\\\\\\n\");marked_only=Some(true);rating_min=Some(2);rating_max=Some(5);"
       "favorite_only=Some(false);artwork=Some(\"1\")",
       10},
      {"empty mark colour counts, false flags do not",
       {.mark_color = "", .marked_only = false, .favorite_only = true},
       "directories=None;groups=None;projects=None;history=None;tags=None;mark=Some(\"\");marked_only=Some(false);"
       "rating_min=None;rating_max=None;favorite_only=Some(true);artwork=None",
       2},
      {"blank artwork hash: marker but no count", {.artwork_hash = " \t"},
       all_none.substr(0, all_none.size() - std::string("None").size()) + "Some(\"1\")", 0},
      {"tagged only: named after the others and counted", {.tagged_only = true},
       all_none + ";tagged_only=Some(true)", 1},
      {"tagged only false: named, not counted", {.favorite_only = true, .tagged_only = false},
       all_none.substr(0, all_none.size() - std::string("None;artwork=None").size()) +
           "Some(true);artwork=None;tagged_only=Some(false)",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Text, count and hash are checked together because the hash is taken over exactly this text:
    // any change to the wording changes the hash for every affected scope.
    EXPECT_EQ(search_scope_summary_text(c.scope), c.text);
    const ScopeSummary summary = search_scope_summary(c.scope);
    EXPECT_EQ(summary.active_count, c.active);
    EXPECT_EQ(summary.hash, hash_sensitive_value(c.text));
  }
  // Absent and empty lists count alike but hash differently.
  const auto absent = search_scope_summary({});
  const auto empty = search_scope_summary({.directory_paths = std::vector<std::string>{}});
  EXPECT_EQ(absent.active_count, empty.active_count);
  EXPECT_NE(absent.hash, empty.hash);
  // No artwork hash value enters the text.
  EXPECT_EQ(search_scope_summary({.artwork_hash = "aaa"}).hash, search_scope_summary({.artwork_hash = "bbb"}).hash);
}

TEST(ScopeTagTest, HoldsExactlyTheOneTag) {
  // The empty tag is kept as a list holding one empty string; it does not turn into an unset or
  // empty tag list.
  for (std::string_view tag : {"Whoosh", ""}) {
    db::AssetQueryScopeDto expected;
    expected.super_tags = std::vector<std::string>{std::string(tag)};
    EXPECT_EQ(QueryService::scope_tag(tag), expected);
  }
}

// The warming page of the in-memory index is "still loading": the request asks again
// after a pause instead of answering an empty library.
TEST(IndexWarmingTest, WarmingPagesAreAskedAgain) {
  // A page made by the engine's own function, so the detection is tested against what the engine
  // really returns while its index is unavailable.
  const auto warming = db::asset_query_index_warming_result(std::chrono::steady_clock::now(), "index_unavailable");
  db::AssetQueryResultDto ready;
  ready.rows.resize(2);
  // warming_answers is how many asks get the warming page before the ready one; expected_asks
  // includes the first ask, which is not a retry.
  struct Case {
    const char* label;
    int warming_answers;
    int max_retries;
    int stop_wanting_after;  // asks; 0: always wanted
    int expected_asks;
    bool expect_warming;
  };
  // With 3 retries the query is asked 1 + 3 = 4 times and the last warming page is returned as it
  // is. In the "receiver gone" row the answer is still wanted after ask 1 but not after ask 2, so
  // it stops there with retries left.
  const Case cases[] = {
      {"ready at once", 0, 5, 0, 1, false},
      {"ready on the third ask", 2, 5, 0, 3, false},
      {"still warming when the retries run out", 10, 3, 0, 4, true},
      {"receiver gone", 10, 5, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int asks = 0;
    std::vector<std::chrono::milliseconds> pauses;
    // The sleep is injected and just records its argument, so the test does not really wait and
    // can check that the pause stays at 25 ms without growing between retries.
    IndexWarmingRetry retry{.delay = std::chrono::milliseconds(25),
                            .max_retries = c.max_retries,
                            .sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
    // The ask counter drives both callbacks: the first returns the warming page until asks exceeds
    // warming_answers, and the second withdraws interest once asks reaches stop_wanting_after.
    auto answer = ask_through_index_warming(
        [&]() -> Result<db::AssetQueryResultDto> { return ++asks <= c.warming_answers ? warming : ready; }, retry,
        [&] { return c.stop_wanting_after == 0 || asks < c.stop_wanting_after; });
    EXPECT_EQ(asks, c.expected_asks);
    EXPECT_EQ(is_index_warming_page(answer), c.expect_warming);
    for (auto pause : pauses) EXPECT_EQ(pause, std::chrono::milliseconds(25));
  }
  // Errors and pages with rows are answers, whatever their strategy.
  EXPECT_FALSE(is_index_warming_page(err(std::string("x"))));
  // A copy of the warming page that differs only in having one row, which shows that the rows
  // decide here and not the other fields.
  auto with_rows = warming;
  with_rows.rows.resize(1);
  EXPECT_FALSE(is_index_warming_page(with_rows));
}

// Through the Backend on its own (empty) start-up library: the request threads end.
class BackendQueryTest : public testing::BackendTest {};

// Uses the default page without a limit and an empty library, so success with no rows is the right
// answer, not an error.
TEST_F(BackendQueryTest, PageRequestAnswersOnceAndItsThreadEnds) {
  build();
  auto rx = backend().query().spawn_query_page(ListQueryAssets{}, {}, {}, 3, PageKind::first);
  auto message = rx.recv();
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->result) << message->result.error();
  EXPECT_TRUE(message->result->rows.empty());
  EXPECT_EQ(message->list_generation, 3u);
  // The request's thread may still be winding down when its message arrives, so the worker count
  // is polled until only the standing workers remain. A thread that never ended would keep the
  // count above that number and fail the test.
  EXPECT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
}

}  // namespace
}  // namespace quillmar::backend
