// The in-app file and folder dialog: listing a folder (order, filter, hidden files, a folder
// that cannot be read), navigating, a path typed by hand, saving, cancelling, and the way a
// question reaches it from a worker or from the GUI thread and gets its answer back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/file_dialog.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme.h"
#include "gui/views/dialogs/file_dialog.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace fa = dialogs::file_dialog_answer;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

// Builds a small folder tree under a fresh temporary root and runs the dialog's host against it
// without a window. A test asks a question, which is posted and then opened, applies answers as a
// user's input would, and reads the result from the host's state or from the callback that fills
// the fixture. The wrapper further down draws a copy of that state through the frame harness, so
// the view tests compare the answers the input makes and do not apply them. Later tests register
// the host and go through the platform calls instead, from a worker or by posting and polling.
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quillmar-file-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Folders come first because an ofstream does not create missing parents: drop.wav needs
    // Sounds/Rain to exist. The mixed case of the names is what the ordering test relies on.
    for (const char* dir : {"Sounds", "beta", "Alpha", ".cache", "Sounds/Rain"}) fs::create_directories(root_ / dir);
    // The four bytes written here are what the view test later looks for as "a.flac 4 B".
    for (const char* file : {"b.WAV", "a.flac", "notes.txt", ".hidden.wav", "Sounds/Rain/drop.wav"}) {
      std::ofstream(root_ / file) << "data";
    }
    host_ = std::make_shared<FileDialogHost>(FileDialogOptions{
        .places = [this] { return std::vector<dialogs::FilePlace>{{"Home", root_.string()}, {"Root", "/"}}; },
        .start_directory = root_});
  }
  // One test takes the rights off "locked", and without them given back an ordinary user could not
  // remove the tree. In the other tests that folder does not exist; the error code overloads let
  // the cleanup go on without throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // Asks a question and opens the dialog; the answer lands in `answer_`.
  void ask(std::vector<std::string> extensions = {}, bool save = false, std::string proposed = {},
           std::string filter_name = "Audio") {
    // The defaults make a folder question: no extensions and no saving. Passing extensions turns
    // it into a file question, and `save` into one for a file that need not exist yet.
    platform::FolderChooserRequest request;
    request.prompt = "Pick";
    request.file_extensions = std::move(extensions);
    request.filter_name = std::move(filter_name);
    request.save = save;
    request.proposed_name = std::move(proposed);
    // The callback keeps a pointer to the fixture, so the question has to be answered or dropped
    // while the fixture lives.
    request.answer = [this](platform::FolderChoice choice) { answer_ = std::move(choice); };
    host_->post(std::move(request));
    // Posting just queues the question; open_next brings it up, and until then there is no state
    // for the accessors below to read.
    ASSERT_TRUE(host_->open_next());
  }
  // Lists the entries in the order the host holds them, a folder marked by a trailing slash, so
  // one comparison checks order, kind and filtering together. It needs an open dialog.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : host_->state()->entries) out.push_back(e.is_directory ? e.name + "/" : e.name);
    return out;
  }
  // Dereferences without a check, so it is for use while a question is open. Once one is answered
  // the state is empty, and a test then looks at `host_->state()` itself.
  const dialogs::FileDialogState& state() const { return *host_->state(); }

  fs::path root_;
  std::shared_ptr<FileDialogHost> host_;
  // Three layers to read: the outer optional says whether an answer came, the choice inside says
  // whether it succeeded, and the value in that is the path, empty after a cancel. Hence
  // `**answer_` is the path or its absence.
  std::optional<platform::FolderChoice> answer_;
};

// The dialog in the state given, drawn as the window draws it: `shown` is its settled
// frame, `answers` what the input of a script over it makes.
class DrawnFileDialog {
  using Drawn = quillmar::testing::Frame<dialogs::FileDialogAnswers>;

 public:
  // Draws twice and keeps the second frame: ImGui lays out some things from sizes measured in the
  // frame before, so positions taken from the first could be off when a script clicks on them.
  explicit DrawnFileDialog(const dialogs::FileDialogState& state) : state_(state) {
    draw({});
    shown = draw({});
  }
  // Returns what the script caused, in order, without applying it. The next script therefore
  // starts from the same dialog state, whatever the previous one clicked.
  std::vector<dialogs::FileDialogAnswer> answers(const Script& script) { return draw(script).requests.all(); }

 private:
  // The harness passes a model to the view; this one needs none, so a dummy 0 goes in and the view
  // reads `state_` instead.
  Drawn draw(const Script& script) {
    auto view = [this](int, dialogs::FileDialogAnswers& a) {
      views::dialogs::draw_file_dialog(views::dialogs::FileDialogView{{&theme_, {}}, &state_}, a);
    };
    return harness_.draw<dialogs::FileDialogAnswers>(view, 0, script);
  }

  const theme::Theme theme_ = theme::Theme::load();
  // A copy, so answers applied to the host after construction do not show here. A test that wants
  // the new state drawn has to build another object.
  const dialogs::FileDialogState state_;
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};

 public:
  Drawn shown;
};

TEST_F(FileDialogTest, ListsFoldersFirstThenTheFilesTheFilterLetsThrough) {
  ask({"wav", "flac"});
  EXPECT_EQ(state().directory, root_.string());
  // The order ignores case: by byte value "Sounds" would come before "beta". The filter ignores
  // case too, as "wav" lets b.WAV through, while notes.txt stays out.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha/", "beta/", "Sounds/", "a.flac", "b.WAV"}));
  host_->apply(fa::ToggleHidden{});
  EXPECT_EQ(names(), (std::vector<std::string>{".cache/", "Alpha/", "beta/", "Sounds/", ".hidden.wav", "a.flac",
                                               "b.WAV"}));
  // Hidden files go off again first, so that the filter is the one thing that differs from the
  // first listing.
  host_->apply(fa::ToggleHidden{});
  host_->apply(fa::ToggleFilter{});
  // Sorted by name, notes.txt falls after a.flac and b.WAV, so looking at the last entry is
  // enough.
  EXPECT_EQ(names().back(), "notes.txt") << "without the filter every file shows";

  host_->apply(fa::Cancel{});
  ask();
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha/", "beta/", "Sounds/"})) << "a folder question lists folders";
}

TEST_F(FileDialogTest, NavigatesAndChoosesAFile) {
  ask({"wav"});
  host_->apply(fa::Open{"Sounds"});
  EXPECT_EQ(state().directory, (root_ / "Sounds").string());
  host_->apply(fa::Open{"Rain"});
  // Selecting a file just puts its name in the path field; the question stays open.
  host_->apply(fa::Select{"drop.wav"});
  EXPECT_EQ(state().path_field, "drop.wav");
  host_->apply(fa::Parent{});
  EXPECT_EQ(state().directory, (root_ / "Sounds").string());
  // Navigate is given a full path here, whereas Open names an entry of the folder shown.
  host_->apply(fa::Navigate{(root_ / "Sounds" / "Rain").string()});
  // The same answer that entered a folder above ends the question when the entry is a file.
  host_->apply(fa::Open{"drop.wav"});
  // Two steps: first that an answer came, then that it is not an error. Only then may the path be
  // read.
  ASSERT_TRUE(answer_);
  ASSERT_TRUE(*answer_);
  EXPECT_EQ(**answer_, (root_ / "Sounds" / "Rain" / "drop.wav").string());
  EXPECT_FALSE(host_->state()) << "answered: the dialog closes";

  ask({"wav"});
  EXPECT_EQ(state().directory, (root_ / "Sounds" / "Rain").string()) << "the next question starts where this one ended";
}

TEST_F(FileDialogTest, APathTypedByHand) {
  ask({"wav", "flac"});
  // notes.txt exists, so the refusal has to come from its type, and the message must name the
  // filter, "Audio".
  host_->apply(fa::EditPath{"  notes.txt "});
  host_->apply(fa::Accept{});
  ASSERT_TRUE(state().error);
  EXPECT_NE(state().error->find("Audio"), std::string::npos) << *state().error;
  EXPECT_FALSE(answer_);

  // This name passes the filter, so what fails now is that there is no such file.
  host_->apply(fa::EditPath{"missing.wav"});
  EXPECT_FALSE(state().error) << "editing clears the message";
  host_->apply(fa::Accept{});
  ASSERT_TRUE(state().error);
  EXPECT_NE(state().error->find("missing.wav"), std::string::npos);

  host_->apply(fa::EditPath{(root_ / "Sounds").string() + "/"});
  host_->apply(fa::Accept{});
  EXPECT_EQ(state().directory, (root_ / "Sounds").string()) << "a folder typed into a file question opens it";
  EXPECT_EQ(state().path_field, "");

  host_->apply(fa::EditPath{"Rain/drop.wav"});
  host_->apply(fa::Accept{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_EQ(**answer_, (root_ / "Sounds" / "Rain" / "drop.wav").string());

  // Without the reset the old answer would still be there and satisfy the next check even if the
  // new question were not answered.
  answer_.reset();
  ask();
  EXPECT_EQ(state().directory, (root_ / "Sounds" / "Rain").string());
  // The dialog starts in Sounds/Rain, so two steps up lead to the root and then into beta. The
  // result is compared as text, so the dots must be gone from the answer.
  host_->apply(fa::EditPath{"../../beta"});
  host_->apply(fa::Accept{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_EQ(**answer_, (root_ / "beta").string()) << "a relative path from the folder shown";
}

TEST_F(FileDialogTest, FoldersSavingAndCancelling) {
  ask();
  host_->apply(fa::Select{"Alpha"});
  host_->apply(fa::Accept{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_EQ(**answer_, (root_ / "Alpha").string()) << "the selected folder";

  answer_.reset();
  ask();
  // This also fixes what is remembered between questions. The last answer was Alpha, but the
  // dialog was showing the root, and it is the root that the next question opens in.
  host_->apply(fa::Accept{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_EQ(**answer_, root_.string()) << "nothing selected: the folder shown";

  answer_.reset();
  // The proposed name has no extension, so the one given, "json", is appended: "My Theme" becomes
  // "My Theme.json" in the folder shown.
  ask({"json"}, true, "My Theme");
  EXPECT_EQ(state().path_field, "My Theme");
  host_->apply(fa::Accept{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_EQ(**answer_, (root_ / "My Theme.json").string()) << "a file to write need not exist; its extension is added";

  answer_.reset();
  ask({"wav"});
  host_->apply(fa::Cancel{});
  ASSERT_TRUE(answer_ && *answer_);
  EXPECT_FALSE(**answer_) << "cancelled: no path, no error";
}

// A question for several folders: Ctrl+click adds a folder to the chosen ones or takes it
// out, a plain click chooses that one alone, a typed path replaces them, and Accept answers
// every chosen folder at once, in the order the dialog lists them.
TEST_F(FileDialogTest, SeveralFoldersAtOnce) {
  // Declared before the helper because the callback writes to it by reference; it has to outlive
  // the questions asked below.
  std::optional<platform::FolderChoices> many;
  const auto ask_many = [&] {
    platform::FolderChooserRequest request;
    request.prompt = "Import";
    request.multiple = true;
    request.answer_many = [&many](platform::FolderChoices choices) { many = std::move(choices); };
    // Set as well, so the test can tell that an answer for several folders does not also go
    // through the call for one.
    request.answer = [this](platform::FolderChoice choice) { answer_ = std::move(choice); };
    many.reset();
    host_->post(std::move(request));
    ASSERT_TRUE(host_->open_next());
    host_->apply(fa::Navigate{root_.string()});  // the dialog opens where the last answer was
  };
  ask_many();
  EXPECT_TRUE(state().multiple);
  // Toggled as beta, Alpha, Sounds on purpose: the expected Alpha, beta, Sounds shows that the
  // order of clicking does not matter.
  host_->apply(fa::ToggleChosen{"beta"});
  host_->apply(fa::ToggleChosen{"Alpha"});
  host_->apply(fa::ToggleChosen{"Sounds"});
  host_->apply(fa::ToggleChosen{"b.WAV"});  // not a folder
  EXPECT_EQ(state().chosen, (std::vector<std::string>{"Alpha", "beta", "Sounds"})) << "in listing order";
  EXPECT_EQ(state().path_field, "") << "the field names no single folder";
  host_->apply(fa::ToggleChosen{"beta"});
  EXPECT_EQ(state().chosen, (std::vector<std::string>{"Alpha", "Sounds"}));
  host_->apply(fa::Accept{});
  ASSERT_TRUE(many && *many);
  EXPECT_EQ(**many, (std::vector<std::string>{(root_ / "Alpha").string(), (root_ / "Sounds").string()}));
  EXPECT_FALSE(answer_) << "the answer of several comes once, through its own call";

  ask_many();
  host_->apply(fa::ToggleChosen{"beta"});
  host_->apply(fa::ToggleChosen{"Alpha"});
  host_->apply(fa::Select{"Sounds"});
  EXPECT_EQ(state().chosen, (std::vector<std::string>{"Sounds"})) << "a plain click chooses one alone";
  host_->apply(fa::Accept{});
  ASSERT_TRUE(many && *many);
  EXPECT_EQ(**many, (std::vector<std::string>{(root_ / "Sounds").string()}));

  ask_many();
  host_->apply(fa::ToggleChosen{"beta"});
  host_->apply(fa::ToggleChosen{"Alpha"});
  host_->apply(fa::EditPath{(root_ / "Sounds/Rain").string()});
  EXPECT_TRUE(state().chosen.empty()) << "a typed path is the answer now";
  host_->apply(fa::Accept{});
  ASSERT_TRUE(many && *many);
  EXPECT_EQ(**many, (std::vector<std::string>{(root_ / "Sounds/Rain").string()}));

  ask_many();
  host_->apply(fa::ToggleChosen{"beta"});
  host_->apply(fa::Open{"Sounds"});
  EXPECT_TRUE(state().chosen.empty()) << "another folder shown, nothing chosen";
  host_->apply(fa::Cancel{});
  ASSERT_TRUE(many && *many);
  // A cancel is a successful answer holding an empty list, unlike the single question, where it is
  // an absent path.
  EXPECT_TRUE((*many)->empty()) << "cancelled: no folder, no error";

  // A folder that went away between the choice and Accept is named, and nothing is answered.
  ask_many();
  host_->apply(fa::ToggleChosen{"beta"});
  host_->apply(fa::ToggleChosen{"Alpha"});
  // Taken away after being chosen, so the listing still has it and the check must happen on
  // Accept. Alpha is still there, yet no partial answer may go out.
  fs::remove(root_ / "beta");
  host_->apply(fa::Accept{});
  EXPECT_FALSE(many);
  ASSERT_TRUE(state().error);
  EXPECT_NE(state().error->find("beta"), std::string::npos) << *state().error;
  host_->apply(fa::Cancel{});

  // Through the chooser: posted from the GUI thread, answered a frame later; a question for
  // one folder of a dialog that can choose only one still answers.
  register_file_dialog(host_, nullptr);
  // A failed ASSERT returns from the test early; the destructor still takes the registration back,
  // so it does not leak into the next test. It also runs after the explicit unregister below, so a
  // second call has to be harmless.
  struct Unregister {
    ~Unregister() { unregister_file_dialog(); }
  } unregister_at_end;
  auto posted = platform::post_folders_question("Import folders");
  EXPECT_FALSE(platform::poll_folders_answer(posted)) << "the GUI thread does not wait";
  ASSERT_TRUE(host_->open_next());
  EXPECT_TRUE(state().multiple);
  host_->apply(fa::Navigate{root_.string()});
  host_->apply(fa::ToggleChosen{"Alpha"});
  host_->apply(fa::ToggleChosen{"Sounds"});
  host_->apply(fa::Accept{});
  auto got = platform::poll_folders_answer(posted);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size(), 2u);
  auto dropped = platform::post_folders_question("Import folders");
  // The question is still queued, not opened. Dropping has to answer it with an error, or whoever
  // polls would wait for good.
  host_->drop_all();
  auto failed = platform::poll_folders_answer(dropped);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_TRUE(failed->error().starts_with(platform::FOLDER_CHOOSER_FAILED_PREFIX)) << failed->error();
  unregister_file_dialog();
  auto none = platform::post_folders_question("Import folders");
  // No frame has run and no host took the question, so the failure must already be there at the
  // first poll.
  auto at_once = platform::poll_folders_answer(none);
  ASSERT_TRUE(at_once && !*at_once) << "without a dialog the question fails at once";
}

TEST_F(FileDialogTest, SeveralFilesAtOnce) {
  register_file_dialog(host_, nullptr);
  struct Unregister {
    ~Unregister() { unregister_file_dialog(); }
  } unregister_at_end;
  // The request is moved into the post, so a new one is built for each question.
  const auto question = [] {
    platform::FolderChooserRequest request;
    request.prompt = "Screenshots";
    request.filter_name = "Audio";
    request.file_extensions = {"wav", "flac"};
    return platform::post_files_question(std::move(request));
  };
  auto posted = question();
  ASSERT_TRUE(host_->open_next());
  host_->apply(fa::Navigate{root_.string()});
  EXPECT_TRUE(state().multiple);
  host_->apply(fa::ToggleChosen{"b.WAV"});
  host_->apply(fa::ToggleChosen{"Alpha"});  // a folder is not a choice of a file question
  host_->apply(fa::ToggleChosen{"a.flac"});
  EXPECT_EQ(state().chosen, (std::vector<std::string>{"a.flac", "b.WAV"})) << "in listing order";
  host_->apply(fa::Accept{});
  auto got = platform::poll_files_answer(posted);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (std::vector<std::string>{(root_ / "a.flac").string(), (root_ / "b.WAV").string()}));

  // One file opened alone is the one answer; a chosen file that went away is named.
  auto single = question();
  ASSERT_TRUE(host_->open_next());
  // Opening a file ends the question with that file alone, even though several could have been
  // chosen.
  host_->apply(fa::Open{"a.flac"});
  auto one = platform::poll_files_answer(single);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, std::vector<std::string>{(root_ / "a.flac").string()});

  auto gone = question();
  ASSERT_TRUE(host_->open_next());
  host_->apply(fa::ToggleChosen{"b.WAV"});
  host_->apply(fa::ToggleChosen{"a.flac"});
  // b.WAV is in the chosen list by now, so Accept must notice the loss itself and keep the
  // question open.
  fs::remove(root_ / "b.WAV");
  host_->apply(fa::Accept{});
  EXPECT_FALSE(platform::poll_files_answer(gone));
  ASSERT_TRUE(state().error);
  EXPECT_NE(state().error->find("b.WAV"), std::string::npos) << *state().error;
  host_->apply(fa::Cancel{});
  // The same handle is polled again: an empty poll does not use it up, and the cancel reaches it
  // as an empty list.
  auto cancelled = platform::poll_files_answer(gone);
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_TRUE((*cancelled)->empty());
}

TEST_F(FileDialogTest, WhyAFolderCannotBeListed) {
  // The folder need not exist, since the text is made from the path and the error code alone. This
  // is how the wording gets checked even where the rights test is skipped.
  const fs::path folder("/srv/locked");
  EXPECT_EQ(directory_error_text(folder, std::make_error_code(std::errc::permission_denied)),
            "没有读取文件夹「/srv/locked」的权限。");
  EXPECT_EQ(directory_error_text(folder, std::make_error_code(std::errc::not_a_directory)), "「/srv/locked」不是文件夹。");
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  // What follows the colon is left unchecked.
  EXPECT_EQ(directory_error_text(folder, std::make_error_code(std::errc::io_error)).rfind("无法读取文件夹「/srv/locked」：", 0),
            0u);
}

TEST_F(FileDialogTest, AFolderWithoutReadRightsSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder (the texts are checked above)";
  fs::create_directories(root_ / "locked");
  fs::permissions(root_ / "locked", fs::perms::none);
  ask();
  host_->apply(fa::Open{"locked"});
  // The dialog moves into the folder although it cannot list it, which is why Parent afterwards
  // leads back to the root.
  EXPECT_EQ(state().directory, (root_ / "locked").string());
  EXPECT_TRUE(state().entries.empty());
  ASSERT_TRUE(state().error);
  // Built through the translation call, so the comparison holds in whichever language is set.
  EXPECT_EQ(*state().error, i18n::tf("没有读取文件夹「{}」的权限。", {(root_ / "locked").string()}));
  host_->apply(fa::Parent{});
  EXPECT_FALSE(state().error) << "the way back out is open";

  host_->apply(fa::Navigate{(root_ / "gone").string()});
  ASSERT_TRUE(state().error);
  EXPECT_EQ(*state().error, i18n::tf("文件夹「{}」不存在。", {(root_ / "gone").string()}));
}

TEST_F(FileDialogTest, QuestionsFromAWorkerAndFromTheGuiThread) {
  register_file_dialog(host_, nullptr);
  auto asked = std::async(std::launch::async, [] { return platform::ask_folder_chooser("Backup folder"); });
  // The worker blocks inside its call until answered. Opening before the question has arrived
  // would find an empty queue, so the test waits for it first.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host_->waiting() == 1; }));
  ASSERT_TRUE(host_->open_next());
  EXPECT_EQ(state().prompt, "Backup folder");
  EXPECT_TRUE(state().choose_folder);
  // Entering beta and accepting with nothing selected answers beta itself.
  host_->apply(fa::Open{"beta"});
  host_->apply(fa::Accept{});
  auto got = asked.get();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (root_ / "beta").string());

  platform::FolderChooserRequest image;
  image.prompt = "Image";
  image.file_extensions = {"png"};
  auto posted = platform::post_file_question(std::move(image));
  EXPECT_FALSE(platform::poll_file_answer(posted)) << "the GUI thread does not wait";
  ASSERT_TRUE(host_->open_next());
  host_->apply(fa::Cancel{});
  auto later = platform::poll_file_answer(posted);
  ASSERT_TRUE(later && *later);
  EXPECT_FALSE(**later);

  auto folder = platform::post_folder_question("Model folder");
  // A folder question posted this way is polled with the same call as a file question.
  EXPECT_FALSE(platform::poll_file_answer(folder));
  ASSERT_TRUE(host_->open_next());
  EXPECT_TRUE(state().choose_folder);
  // Which folder comes back depends on where the earlier questions ended, so the check below asks
  // just for a path to be present.
  host_->apply(fa::Accept{});
  auto chosen = platform::poll_file_answer(folder);
  ASSERT_TRUE(chosen && *chosen && **chosen) << "a folder asked for on the GUI thread arrives a frame later";

  auto waiting = std::async(std::launch::async, [] { return platform::ask_folder_chooser("Sync folder"); });
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host_->waiting() == 1; }));
  // Must come before the get: the worker is still blocked, and the error from the drop is what
  // releases it.
  host_->drop_all();
  auto dropped = waiting.get();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with(platform::FOLDER_CHOOSER_FAILED_PREFIX)) << dropped.error();

  // The registration is still in place here. The question has to fail because the host is gone, so
  // registering must not keep the host alive; otherwise this call would wait for an answer nobody
  // gives.
  host_.reset();
  auto gone = platform::ask_folder_chooser("After the window");
  EXPECT_FALSE(gone) << "a question after the window has gone fails at once";
  unregister_file_dialog();
}

// The view: clicks, double clicks, keys and typing become answers.
TEST_F(FileDialogTest, TheViewAnswersClicksKeysAndTyping) {
  // The language is global to the process and the labels below are English. It goes back to "zh"
  // at the end because other tests compare against Chinese text.
  i18n::set_language("en");
  ask({"wav", "flac"});
  DrawnFileDialog dialog(state());
  const auto& shown = dialog.shown;
  const auto* sounds = shown.item("Sounds/");
  const auto* flac = shown.item("a.flac 4 B");  // the row holds the file's size
  const auto* open = shown.item("Open");
  const auto* up = shown.item("Up");
  ASSERT_TRUE(sounds && flac && open && up) << shown.all_text();
  EXPECT_NE(shown.text(root_.string()), nullptr) << "the folder shown is named";

  using Answers = std::vector<dialogs::FileDialogAnswer>;
  EXPECT_EQ(dialog.answers(Script().click(flac->rect.centre())), (Answers{fa::Select{"a.flac"}}));
  // The first click of the pair already selects, so the view reports Select and then Open, and the
  // host must cope with both in that order.
  EXPECT_EQ(dialog.answers(Script().double_click(sounds->rect.centre())),
            (Answers{fa::Select{"Sounds"}, fa::Open{"Sounds"}}));
  EXPECT_EQ(dialog.answers(Script().click(up->rect.centre())), (Answers{fa::Parent{}}));
  EXPECT_EQ(dialog.answers(Script().click(open->rect.centre())), (Answers{fa::Accept{}}));
  EXPECT_EQ(dialog.answers(Script().key(ImGuiKey_Escape)), (Answers{fa::Cancel{}}));
  EXPECT_EQ(dialog.answers(Script().key(ImGuiKey_Enter)), (Answers{fa::Accept{}}));
  // With nothing selected, the arrow goes to the first row, which is Alpha.
  EXPECT_EQ(dialog.answers(Script().key(ImGuiKey_DownArrow)), (Answers{fa::Select{"Alpha"}}));
  const auto* field = shown.item("File name or full path");
  ASSERT_NE(field, nullptr) << shown.all_text();
  const auto typed = dialog.answers(Script().click(field->rect.centre()).type("x"));
  ASSERT_FALSE(typed.empty());
  // Clicking and typing may produce more than one answer, so the last one, which carries the final
  // text, is what counts.
  EXPECT_EQ(typed.back(), dialogs::FileDialogAnswer(fa::EditPath{"x"}));
  i18n::set_language("zh");
}

// The backend names its filters by their source text (the image chooser's "图片"): the
// checkbox and the wrong-type message say it in the interface language.
TEST_F(FileDialogTest, AFilterNamedByItsSourceTextIsSaidInTheInterfaceLanguage) {
  i18n::set_language("en");
  ask({"png"}, false, {}, "图片");
  DrawnFileDialog dialog(state());
  EXPECT_NE(dialog.shown.text("Show only Image"), nullptr) << dialog.shown.all_text();
  // A txt file under a png filter is refused by type, which brings the filter's name into the
  // host's message as well as the checkbox.
  host_->apply(fa::EditPath{"notes.txt"});
  host_->apply(fa::Accept{});
  ASSERT_TRUE(state().error);
  EXPECT_NE(state().error->find("Image"), std::string::npos) << *state().error;
  i18n::set_language("zh");
}

// A question for several folders: Ctrl+click answers "add or take out", the chosen folders
// are drawn selected, the button counts them and a line says how to choose several.
TEST_F(FileDialogTest, TheViewOfAQuestionForSeveralFolders) {
  i18n::set_language("en");
  platform::FolderChooserRequest request;
  request.multiple = true;
  request.answer_many = [](platform::FolderChoices) {};
  // Posted directly, because the fixture's helper asks for a single choice.
  host_->post(std::move(request));
  ASSERT_TRUE(host_->open_next());
  host_->apply(fa::ToggleChosen{"Alpha"});
  host_->apply(fa::ToggleChosen{"beta"});
  DrawnFileDialog dialog(state());
  const auto& shown = dialog.shown;
  const auto* sounds = shown.item("Sounds/");
  const auto* alpha = shown.item("Alpha/");
  ASSERT_TRUE(sounds && alpha) << shown.all_text();
  EXPECT_NE(shown.item("Choose 2 Folders"), nullptr) << shown.all_text();
  EXPECT_NE(shown.text("Ctrl+click to choose several folders."), nullptr) << shown.all_text();
  EXPECT_TRUE(shown.fill_at(alpha->rect.centre()).has_value()) << "a chosen folder is drawn selected";
  // An unchosen row may have a fill of its own; the check fails only if it is the same as that of
  // the chosen row.
  EXPECT_FALSE(shown.fill_at(sounds->rect.centre()).has_value() &&
               shown.fill_at(sounds->rect.centre()) == shown.fill_at(alpha->rect.centre()))
      << "one not chosen is not";
  using Answers = std::vector<dialogs::FileDialogAnswer>;
  EXPECT_EQ(dialog.answers(Script().click(sounds->rect.centre(), ImGuiMouseButton_Left, ImGuiKeyModFlags_Ctrl)),
            (Answers{fa::ToggleChosen{"Sounds"}}));
  // Alpha is already chosen here, yet a plain click still reports Select and not a toggle; the
  // modifier alone decides between the two.
  EXPECT_EQ(dialog.answers(Script().click(alpha->rect.centre())), (Answers{fa::Select{"Alpha"}}));
  i18n::set_language("zh");
}

}  // namespace
}  // namespace quillmar::app
