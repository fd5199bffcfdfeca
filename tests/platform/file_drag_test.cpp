// Dragging files out: which paths are offered and how they are written, the refusals
// before any drag, and real drags on a virtual X server of the test's own, the pointer
// and keys driven through XTest, onto the small drop target of tests/drop_target and
// onto an SDL window (the program's own window is one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_drag.h"
#include "platform/window_order.h"
#include "tests/support/file_uris.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

// X11's headers last: their macros (None, Bool…) would break the test framework's.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11_errors.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

void touch(const fs::path& path) { std::ofstream(path) << "RIFF"; }

// An event for a window that has gone, on the window's own connection: SDL answers a drag
// over the window there, and the drag's source may have closed meanwhile. Xlib's handler
// would end the program; the event is dropped instead, and other errors still reach it.
int g_errors_handled = 0;
// Major opcode of the request that the last counted error belongs to, so that a test can tell
// which call failed and not just that one did.
unsigned char g_last_request = 0;
// Stands in for Xlib's default handler, which ends the process. It returns instead, so the test
// goes on and reads the count. Xlib takes a C function pointer, hence the C linkage.
extern "C" int count_error(Display*, XErrorEvent* event) {
  ++g_errors_handled;
  g_last_request = event->request_code;
  return 0;
}

// Follows one counter through three failing requests: an event sent to a gone window counts 1, the
// same event after set_main_window leaves it at 1, and a map request for that window brings it to
// 2.
TEST(WindowConnectionErrors, AnEventForAGoneWindowIsDroppedAndOtherErrorsStillReachTheHandler) {
  testing::VirtualXServer server(640, 480);
  testing::ScopedEnv env;
  env.set("DISPLAY", server.display_name());
  env.set("SDL_VIDEODRIVER", "x11");
  // SDL reads the display name and the video driver when video starts, so both variables have to
  // be set before this call.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("errors", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo checks the version in the struct and fails if it has not been filled in
  // first.
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  Display* display = info.info.x11.display;
  // Xlib keeps one error handler for the whole process, so the old one is held here and put back
  // at the end for the tests that follow.
  const XErrorHandler previous = XSetErrorHandler(count_error);
  // Creating a window and destroying it at once gives an id that was valid on this connection but
  // names nothing now. The sync makes sure that the server has carried out both requests before
  // the id is used.
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  // Xlib queues requests and learns of their errors later. The XSync in here waits for the
  // server's answer, so an error has already reached the handler when the lambda returns and the
  // counter can be compared at once.
  auto send_to_gone = [&] {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &event);
    XSync(display, False);
  };
  send_to_gone();
  EXPECT_EQ(g_errors_handled, 1) << "without the forgiveness the handler (Xlib's: the end) is called";

  // From here on the window's connection is watched. The sending below is the same as before, so
  // the unchanged count comes from this call alone.
  set_main_window(window);
  send_to_gone();
  EXPECT_EQ(g_errors_handled, 1) << "the event for the gone window is dropped";
  // This request fails for the same missing window, but it is not a sent event. It shows that the
  // kind of request decides what is dropped, not just the window being gone.
  XMapWindow(display, gone);
  XSync(display, False);
  EXPECT_EQ(g_errors_handled, 2) << "another request's error still reaches the handler";
  EXPECT_EQ(g_last_request, 8);  // X_MapWindow

  // The main window is cleared while the SDL window and its connection still exist, and the old
  // handler returns before SDL shuts down.
  set_main_window(nullptr);
  XSetErrorHandler(previous);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- without a display ----

TEST(FileDragPaths, OffersResolvedRegularFilesInTheirOrder) {
  TempDir dir;
  // The temporary folder may itself be reached through a symbolic link. Expected paths are built
  // from its resolved form, because the results are compared as resolved text.
  const fs::path real = fs::canonical(dir.path());
  touch(real / "b.wav");
  touch(real / "a.wav");
  fs::create_directory(real / "folder");
  fs::create_symlink(real / "a.wav", real / "link.wav");
  fs::create_symlink(real / "folder", real / "folder_link");
  // gone.wav is not created, so this link points at nothing.
  fs::create_symlink(real / "gone.wav", real / "dangling.wav");

  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> offered;
  };
  const std::string b = (real / "b.wav").string(), a = (real / "a.wav").string();
  // The first case gives b before a, so a result sorted by name would fail it. A path that cannot
  // be offered is left out without spoiling the others: a missing file followed by a gives just a.
  const Case cases[] = {
      {"order kept", {b, a}, {b, a}},
      {"symbolic link resolved", {(real / "link.wav").string()}, {a}},
      {"dots resolved", {(real / "folder" / ".." / "b.wav").string()}, {b}},
      {"folder dropped", {(real / "folder").string(), b}, {b}},
      {"link to a folder dropped", {(real / "folder_link").string()}, {}},
      {"missing dropped", {(real / "none.wav").string(), a}, {a}},
      {"dangling link dropped", {(real / "dangling.wav").string()}, {}},
      {"empty text dropped", {"", a}, {a}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_drag_paths(c.given), c.offered) << c.name;
}

TEST(FileDragPaths, UriListPercentEncodesAllButUnreservedBytes) {
  EXPECT_EQ(file_uri_list({"/tmp/a.wav"}), "file:///tmp/a.wav\r\n");
  // Encoding works byte by byte: a space becomes %20, and the two bytes of the UTF-8 letter become
  // %C3%BC. The newline in the name becomes %0A, so it cannot be taken for the end of a line.
  // Slashes stay, as do the hyphen, underscore, tilde and dot.
  EXPECT_EQ(file_uri_list({"/s/A-Z_a~z.0 9%#?&+\xC3\xBC\n"}), "file:///s/A-Z_a~z.0%209%25%23%3F%26%2B%C3%BC%0A\r\n");
  EXPECT_EQ(file_uri_list({"/x", "/y"}), "file:///x\r\nfile:///y\r\n");
  // The line ending belongs to each entry, so an empty list yields no stray CRLF.
  EXPECT_EQ(file_uri_list({}), "");
}

// Pins the order of the checks as well as their answers: the paths are judged first, then whether
// there is a window, then its window system.
TEST(FileDragPaths, RefusalsComeBeforeAnyDrag) {
  TempDir dir;
  touch(dir.path() / "a.wav");
  const std::vector<std::string> file{(dir.path() / "a.wav").string()};
  const DragSourceWindow wayland{DragSourceWindow::System::other, nullptr, "", 0};
  // It has no open display, and its name is not one of a running server. The case that uses it
  // must be refused for its paths, not for a failed connection.
  const DragSourceWindow x11{DragSourceWindow::System::x11, nullptr, ":none", 1};

  struct Case {
    const char* name;
    std::optional<DragSourceWindow> window;
    std::vector<std::string> paths;
    FileDragErrorKind kind;
    std::string_view text;
  };
  // The second case is wrong in two ways, with no paths and no window. It expects the answer about
  // files, which fixes which check comes first.
  const Case cases[] = {
      {"nothing to drag", x11, {(dir.path() / "missing.wav").string(), dir.path().string()},
       FileDragErrorKind::no_files, FILE_DRAG_NO_FILES},
      {"no files before no window", std::nullopt, {}, FileDragErrorKind::no_files, FILE_DRAG_NO_FILES},
      {"no window yet", std::nullopt, file, FileDragErrorKind::failed, FILE_DRAG_NO_WINDOW},
      {"not on X11", wayland, file, FileDragErrorKind::unsupported, FILE_DRAG_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    auto started = drag_files(c.window, c.paths);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().kind, c.kind) << c.name;
    EXPECT_EQ(started.error().text, c.text) << c.name;
  }
  EXPECT_FALSE(file_drag_running());
}

// ---- on a virtual X server ----

std::string hex_decode(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "2f62" becomes "/b". The bound i + 1 leaves out an unpaired
  // last digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The drop target program: one window at a place of the screen.
class DropTarget {
 public:
  // Returns only after the program has reported that it is ready, so a test may move the pointer
  // onto it straight away. A failed start, or a first line other than the ready one, throws and so
  // fails the test.
  DropTarget(const std::string& display, int x, int y, std::vector<std::string> flags = {}) {
    process_utils::Command command(QUILLMAR_XDND_DROP_TARGET);
    command.args({"--display", display, "--geometry", std::to_string(x) + "," + std::to_string(y) + ",200,200"});
    command.args(flags);
    auto started = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                        process_utils::Stdio::Inherit);
    if (!started) throw std::runtime_error(started.error());
    child_.emplace(std::move(*started));
    reader_.emplace(child_->stdout_fd());
    auto ready = reader_->next(testing::kPatience);
    if (!ready || ready->rfind("ready ", 0) != 0) throw std::runtime_error("the drop target did not start");
    // The number after the six characters of "ready " is the target's window id, which tests
    // compare with the target that the drag reports.
    window = std::stoul(ready->substr(6));
  }
  ~DropTarget() {
    if (child_) testing::end_child_process(*child_, 2s);
  }
  // Reads what it says until a line begins with `word`; false when it never does.
  bool wait_for(const std::string& word) {
    // Lines read here are used up: a later finish() returns just what follows them. The patience
    // applies to each line separately, so a talkative target can keep this waiting longer than one
    // kPatience.
    while (auto line = reader_->next(testing::kPatience)) {
      // The word must stand alone or be followed by a space, so "drop" matches "drop" and "drop 1"
      // but not "dropped".
      if (*line == word || line->rfind(word + " ", 0) == 0) return true;
    }
    return false;
  }
  // Everything it said, once it has ended.
  std::vector<std::string> finish() {
    // Asks the program to end through its input, then collects lines until the reader has no more
    // to give. Call it after the drag has ended if the target still has to answer the drop.
    const std::string quit = "quit\n";
    (void)::write(child_->stdin_fd(), quit.data(), quit.size());
    std::vector<std::string> lines;
    while (auto line = reader_->next(testing::kPatience)) lines.push_back(*line);
    return lines;
  }
  // The bytes of its first "data" line, or none.
  static std::optional<std::string> data_of(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (line.rfind("data ", 0) != 0) continue;
      // A data line has a second word before the hex digits. In "data T 2f62" the search from
      // index 5 finds the space at 6, so decoding starts at 7 and gives "/b".
      return hex_decode(line.substr(line.find(' ', 5) + 1));
    }
    return std::nullopt;
  }
  static bool said(const std::vector<std::string>& lines, const std::string& word) {
    for (const auto& line : lines)
      if (line == word || line.rfind(word + " ", 0) == 0) return true;
    return false;
  }
  unsigned long window = 0;

 private:
  // Declared before the reader, which works on this child's output descriptor. Members are
  // destroyed in reverse order, so the reader goes first.
  std::optional<process_utils::ChildProcess> child_;
  std::optional<testing::LineReader> reader_;
};

// The server and the test's connection are shared by the whole suite, while the files and the
// source window are made anew for each test. Pointer, button and key state live in the shared
// server, so whatever a test leaves pressed would carry over into the next one.
class FileDragOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The screen is wide enough for the source window at 0..300, a target at 600..800 and a free
    // spot at x = 1000.
    server_ = new testing::VirtualXServer(1280, 800);
    display_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  static void TearDownTestSuite() {
    // The connection is closed while the server still runs. Closing it afterwards would hit a
    // broken connection, which Xlib treats as fatal.
    XCloseDisplay(display_);
    delete server_;
  }

  void SetUp() override {
    touch(dir_.path() / "a.wav");
    touch(dir_.path() / "b c#.wav");
    files_ = {(dir_.path() / "a.wav").string(), (dir_.path() / "b c#.wav").string()};
    // The window the drags start from, as the program's window is: it takes the press.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // Selecting button presses makes the server give this connection the pointer while a button is
    // held. That is the state in which a real drag begins.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    source_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, source_);
    XSync(display_, False);
  }
  void TearDown() override {
    // A test that failed midway leaves no drag or button behind for the next.
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Escape), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Escape), False, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XDestroyWindow(display_, source_);
    XSync(display_, False);
    // Whether a drag runs is known for the process as a whole, and a second one is ignored while
    // it does. The next test may therefore start only when this one's drag has ended.
    EXPECT_TRUE(testing::wait_until([] { return !file_drag_running(); }));
  }

  // Hands over the very connection that received the press, so that drag_files can end that
  // connection's hold on the pointer before it takes the pointer itself.
  DragSourceWindow source() const {
    return {DragSourceWindow::System::x11, display_, server_->display_name(), source_};
  }
  // The -1 means the screen the pointer is on. The sync makes the server process the motion before
  // the next step, here and in the two helpers below.
  static void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  static void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, 0);
    XSync(display_, False);
  }
  static void escape() {
    const KeyCode key = XKeysymToKeycode(display_, XK_Escape);
    XTestFakeKeyEvent(display_, key, True, 0);
    XTestFakeKeyEvent(display_, key, False, 0);
    XSync(display_, False);
  }
  // Presses on the source window and starts the drag there.
  std::shared_ptr<const FileDragSession> press_and_drag(FileDragOptions options = {}) {
    // The point lies inside the source window, which covers 0..300 both ways. The press must come
    // before drag_files, because the drag lasts until that button is released.
    move_to(100, 100);
    button(true);
    auto started = drag_files(source(), files_, std::move(options));
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here and callers assert on the pointer, which is also null when the drag was ignored.
    EXPECT_TRUE(started) << (started ? "" : started.error().text);
    return started ? *started : nullptr;
  }
  std::vector<std::string> resolved() const { return normalise_drag_paths(files_); }
  // Drags the two files from the source window onto `target` (placed at 600, 300; framed
  // or not, its window covers 620..780 by 320..480) and checks that both arrive.
  void check_two_files_reach(DropTarget& target);

  static testing::VirtualXServer* server_;
  static Display* display_;
  TempDir dir_;
  std::vector<std::string> files_;
  Window source_ = 0;
};

testing::VirtualXServer* FileDragOnX::server_ = nullptr;
Display* FileDragOnX::display_ = nullptr;

TEST_F(FileDragOnX, TwoFilesDroppedOnATargetReachIt) {
  DropTarget target(server_->display_name(), 600, 300);
  check_two_files_reach(target);
}

// Here the window that takes drops sits inside a frame. The shared check compares the reported
// target with the inner window's own id, so stopping at the frame would fail.
TEST_F(FileDragOnX, ATargetInsideAWindowManagersFrameIsFound) {
  DropTarget target(server_->display_name(), 600, 300, {"--framed"});
  check_two_files_reach(target);
}

void FileDragOnX::check_two_files_reach(DropTarget& target) {
  std::atomic<int> ends = 0;
  FileDragOptions counted;
  // The callback writes to a local by reference, so the check waits for it further down before
  // returning. The counter is atomic so that this wait can read it while another thread calls
  // back.
  counted.on_end = [&](const FileDragEnd&) { ++ends; };
  auto session = press_and_drag(counted);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->paths(), resolved());
  EXPECT_TRUE(file_drag_running());
  // Both points lie within 620..780 by 320..480, so the first brings the pointer onto the target
  // and the second moves it within the same window, framed or not.
  move_to(650, 350);
  move_to(700, 400);
  button(false);

  const auto end = session->wait_for_end(testing::kPatience);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, FileDragOutcome::dropped);
  EXPECT_TRUE(end->data_sent);
  EXPECT_EQ(end->target, target.window);
  EXPECT_FALSE(end->on_source_window);
  EXPECT_FALSE(session->running());
  EXPECT_FALSE(file_drag_running());
  // Told once, after end() answers.
  EXPECT_TRUE(testing::wait_until([&] { return ends == 1; }));
  EXPECT_EQ(ends, 1);

  const auto lines = target.finish();
  EXPECT_TRUE(DropTarget::said(lines, "enter text/uri-list")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(DropTarget::said(lines, "drop"));
  const auto data = DropTarget::data_of(lines);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, file_uri_list(resolved()));
  // As the target reads them: the test's folder may itself hold a space or a letter past ASCII.
  EXPECT_EQ(testing::paths_of_file_uris(*data, "\r\n"), resolved()) << *data;
  // Checks the encoding as literal text, apart from file_uri_list: "b c#.wav" must arrive as
  // "b%20c%23.wav", with its line ending even though it is the last entry.
  EXPECT_NE(data->find("/b%20c%23.wav\r\n"), std::string::npos);
}

TEST_F(FileDragOnX, EscapeOrADropWhereNothingTakesItSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    int release_x;  // over the target (at 600..800) or beside it
    bool escape;
    FileDragOutcome outcome;
  };
  const Case cases[] = {
      {"escape over the target", {}, 700, true, FileDragOutcome::cancelled},
      {"released where no window takes drops", {}, 1000, false, FileDragOutcome::no_target},
      {"released over a target that refuses", {"--refuse"}, 700, false, FileDragOutcome::refused},
  };
  for (const auto& c : cases) {
    DropTarget target(server_->display_name(), 600, 300, c.flags);
    auto session = press_and_drag();
    ASSERT_TRUE(session) << c.name;
    // The pointer visits the target in every case. In the second one it then goes on to x = 1000,
    // past the target's edge at 800, so a target once entered must not receive the drop.
    move_to(700, 400);
    move_to(c.release_x, 400);
    // Escape comes before the release, so the drag is cancelled while the button is still down.
    // The release after it just frees the button.
    if (c.escape) escape();
    button(false);
    const auto end = session->wait_for_end(testing::kPatience);
    ASSERT_TRUE(end) << c.name;
    EXPECT_FALSE(end->data_sent) << c.name;
    const auto lines = target.finish();
    EXPECT_EQ(end->outcome, c.outcome) << c.name << ::testing::PrintToString(lines);
    EXPECT_FALSE(DropTarget::said(lines, "drop")) << c.name;
    EXPECT_FALSE(DropTarget::data_of(lines)) << c.name;
    // The two cases that end over the target must tell it that the pointer left, in place of a
    // drop. Nothing is asserted about this line for the case released elsewhere.
    if (c.outcome != FileDragOutcome::no_target) {
      EXPECT_TRUE(DropTarget::said(lines, "leave")) << c.name;
    }
  }
}

TEST_F(FileDragOnX, ASecondDragWhileOneRunsIsIgnored) {
  auto first = press_and_drag();
  ASSERT_TRUE(first);
  auto second = drag_files(source(), {files_[1]});
  ASSERT_TRUE(second);
  // An ignored drag is neither an error nor a session: the result holds a value, and that value is
  // null. Callers have to check both.
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(first->running());
  escape();
  const auto end = first->wait_for_end(testing::kPatience);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, FileDragOutcome::cancelled);
  // The drag ended by Escape with the button still down. It must come up before press_and_drag can
  // make a new press.
  button(false);
  // Once it has ended the next drag starts.
  auto third = press_and_drag();
  ASSERT_TRUE(third);
  escape();
  EXPECT_TRUE(third->wait_for_end(testing::kPatience));
  button(false);
}

TEST_F(FileDragOnX, APointerGrabTheCallerKeepsFailsTheDrag) {
  move_to(100, 100);
  button(true);  // the source window's connection now holds the pointer
  DragSourceWindow kept = source();
  // Without the connection that holds the pointer, drag_files cannot end that hold, and the server
  // refuses the pointer to others until the button is released.
  kept.x11_display = nullptr;
  FileDragOptions impatient;
  // Kept short because the hold lasts throughout the call, so the full patience is spent before
  // the failure is reported.
  impatient.grab_patience = 50ms;
  auto started = drag_files(kept, files_, impatient);
  // Released before the assertions, so a failing one does not return with the button held.
  button(false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, FileDragErrorKind::failed);
  EXPECT_EQ(started.error().text, FILE_DRAG_POINTER_TAKEN);
  EXPECT_FALSE(file_drag_running());
}

TEST_F(FileDragOnX, ATargetThatNeverFinishesEndsTheDragAfterItsPatience) {
  DropTarget target(server_->display_name(), 600, 300, {"--no-finish"});
  FileDragOptions impatient;
  impatient.finish_patience = 300ms;
  auto session = press_and_drag(impatient);
  ASSERT_TRUE(session);
  move_to(700, 400);
  button(false);
  const auto end = session->wait_for_end(testing::kPatience);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, FileDragOutcome::timed_out);
  // The outcome and the sending are reported separately: the target got its bytes, though it did
  // not confirm the drop.
  EXPECT_TRUE(end->data_sent);
  EXPECT_EQ(DropTarget::data_of(target.finish()), file_uri_list(resolved()));
}

TEST_F(FileDragOnX, ATargetThatGoesAwayAfterTheDropEndsTheDragWithoutWaitingOutItsPatience) {
  DropTarget target(server_->display_name(), 600, 300, {"--no-finish"});
  FileDragOptions patient;
  // Far longer than kPatience, so the wait below can succeed only if the drag notices that the
  // window has gone.
  patient.finish_patience = std::chrono::hours(1);
  auto session = press_and_drag(patient);
  ASSERT_TRUE(session);
  move_to(700, 400);
  button(false);
  // Waiting for the data line puts the target's end after the transfer, which is why data_sent is
  // expected to be true. It also uses up that line.
  ASSERT_TRUE(target.wait_for("data"));
  EXPECT_TRUE(session->running()) << "the target has not finished";
  target.finish();  // its window goes with it
  const auto end = session->wait_for_end(testing::kPatience);
  ASSERT_TRUE(end) << "still waiting for a target that is gone";
  EXPECT_EQ(end->outcome, FileDragOutcome::timed_out);
  EXPECT_TRUE(end->data_sent);
}

TEST_F(FileDragOnX, ATargetThatGoesAwayUnderThePointerLeavesTheProgramRunning) {
  // The drag then talks to a window that no longer exists; the server's errors about it
  // must stay with the drag (Xlib's own handler would end this process).
  auto session = press_and_drag();
  ASSERT_TRUE(session);
  unsigned long gone = 0;
  {
    DropTarget target(server_->display_name(), 600, 300);
    // The id is copied because the DropTarget object is gone after this block, while the check
    // below still needs it.
    gone = target.window;
    move_to(700, 400);
    // Ensures that the drag has already found this window and is sending to it before the window
    // disappears.
    ASSERT_TRUE(target.wait_for("position"));
    target.finish();
  }
  // The program's end and the server's removal of its window are separate events. Polling the
  // root's children makes sure that the next motion meets a window that is really gone.
  ASSERT_TRUE(testing::wait_until([&] {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
    const bool there = std::find(children, children + count, gone) != children + count;
    if (children != nullptr) XFree(children);
    return !there;
  }));
  move_to(710, 410);
  button(false);
  const auto end = session->wait_for_end(testing::kPatience);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, FileDragOutcome::no_target);
  EXPECT_FALSE(end->data_sent);
}

TEST_F(FileDragOnX, ADropBackOntoAnSdlWindowIsKnownAsItsOwn) {
  testing::ScopedEnv env;
  env.set("DISPLAY", server_->display_name());
  env.set("SDL_VIDEODRIVER", "x11");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // Covers 400..700 by 100..400, clear of the fixture's source window at 0..300. The points used
  // below, from (500, 200) to (550, 250), all lie within it, so the drag starts and ends on the
  // same window.
  SDL_Window* window = SDL_CreateWindow("own", 400, 100, 300, 300, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  // Shown once SDL has seen it mapped.
  ASSERT_TRUE(testing::wait_until([&] {
    // SDL must handle its events to see the mapping, while the test asks the server for the
    // window's state over its own connection.
    SDL_PumpEvents();
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, info.info.x11.window, &attributes) && attributes.map_state == IsViewable;
  }));

  move_to(500, 200);
  button(true);  // SDL's connection now holds the pointer: drag_files ends that
  auto started = drag_files(DragSourceWindow{DragSourceWindow::System::x11, info.info.x11.display, "",
                                             info.info.x11.window},
                            files_);
  ASSERT_TRUE(started) << started.error().text;
  auto session = *started;
  ASSERT_TRUE(session);
  move_to(520, 220);
  move_to(550, 250);
  button(false);

  std::set<std::string> dropped;
  // SDL is the receiving side here and answers the drag only while its events are pumped. Blocking
  // in wait_for_end on this thread would leave those answers unsent, so the loop pumps and polls
  // instead.
  const bool ended = testing::wait_until([&] {
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPFILE) > 0) {
      dropped.insert(event.drop.file);
      // In SDL 2 the text of a drop event belongs to the program that takes it, so it is copied
      // into the set and then freed.
      SDL_free(event.drop.file);
    }
    return !session->running();
  });
  // SDL is shut down before the assertion that may return early, so a drag that did not end leaves
  // no window or video system behind.
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  ASSERT_TRUE(ended);
  const auto end = session->end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->outcome, FileDragOutcome::dropped);
  EXPECT_TRUE(end->on_source_window);
  EXPECT_TRUE(end->data_sent);
  const auto offered = resolved();
  // Compared as sets, so the order in which SDL reports the files does not matter.
  EXPECT_EQ(dropped, std::set<std::string>(offered.begin(), offered.end()));
}

}  // namespace
}  // namespace quillmar::platform
