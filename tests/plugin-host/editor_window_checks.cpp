// The real helper's "edit" on the test gain, on an X server of the tests' own without a
// window manager: its window's sizes and looks read back from the server, its events read
// from its output, clicks and keys sent with xdotool. Screenshots (xwd, and the same picture
// as PNG) go to <build>/gui-screenshots/plugin-editor-*.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/process_utils.h"
#include "plugin-host/plugin_host.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmar::editor_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr auto kPatience = 20s;  // a wait for something that must happen; never a measurement

// Server and connection are shared by all tests of the suite. Each helper and each xdotool or xwd
// run is given this server's display name, so they all see the same windows.
std::unique_ptr<testing::VirtualXServer> g_server;
Display* g_display = nullptr;

std::string bundle(const std::string& name) { return std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/" + name + ".vst3"; }

// Asks every 10 ms and once more after the deadline, so a condition that came true during the last
// sleep still counts. It only reports the result; the caller decides whether a timeout fails the
// test.
bool wait_until(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A file that does not exist yet reads as empty text, so a test can poll the log before the
// plug-in has written to it.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One helper process with pipes on both standard streams.
class Editor {
 public:
  // Starts the helper with its standard error discarded. The arguments after the bundle are class
  // id, target path, state and edits, where "-" or an empty string stands for none.
  Editor(const Env& env, const std::vector<std::string>& extra = {}, const std::string& plugin = "qm_gain") {
    process_utils::Command command{fs::path(QUILLMAR_PLUGIN_HOST)};
    std::vector<std::string> args = {"edit", bundle(plugin), "-", "/a/b/c.wav", "-", "-"};
    // Replaces the defaults from the class id onwards. extra can hold four entries at most, since
    // args has six places and the first two are fixed.
    for (std::size_t i = 0; i < extra.size(); ++i) args[2 + i] = extra[i];
    command.args(args);
    command.env("DISPLAY", g_server->display_name());
    command.env("QM_TEST_PLUGIN_LOG", log_.string());
    for (const auto& [name, value] : env) command.env(name, value);
    auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                      process_utils::Stdio::Null);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    // The reader works on the child's descriptor, so the child has to be in its member before
    // this.
    reader_.emplace(child_->stdout_fd());
  }
  // A test that stopped at a failed assertion has not waited for its helper, so the helper is
  // ended here. The log goes last, because a helper still running could write it again.
  ~Editor() {
    if (child_ && !ended_) testing::end_child_process(*child_, 2s);
    fs::remove(log_);
  }

  // The next JSON line (plain text lines of the plug-in's loader are skipped).
  std::string next_json() {
    // Every line read gets the full patience anew, the skipped ones included.
    while (auto line = reader_->next(kPatience)) {
      if (!line->empty() && line->front() == '{') return *line;
    }
    // A text instead of an exception: the comparison in the test then fails and shows that nothing
    // came.
    return "(no line)";
  }
  // The newline ends the command. The result of write is ignored on purpose: the helper may
  // already have gone, and what the test reads afterwards shows that.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(child_->stdin_fd(), text.data(), text.size());
  }
  int wait_exit() {
    // Set before the wait, so that the destructor does not try to end a process that has been
    // reaped.
    ended_ = true;
    auto code = child_->wait();
    return code ? *code : -1;
  }
  pid_t pid() const { return child_->pid(); }
  std::string log() const { return file_text(log_); }

 private:
  // Process id and clock count together keep the logs of several editors, and of test programs
  // running side by side, apart.
  fs::path log_ = fs::temp_directory_path() / ("quillmar-editor-test-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::optional<process_utils::ChildProcess> child_;
  // Declared after child_ and therefore destroyed before it, while the descriptor it reads still
  // belongs to a live object.
  std::optional<testing::LineReader> reader_;
  bool ended_ = false;
};

// Empty when the window is gone or has no such property, and -1 when the property does not hold
// exactly one value. Neither matches a real process id.
std::optional<long> pid_of(Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(g_display, "_NET_WM_PID", False);
  // Xlib reports Success for a missing property too and then leaves data null, so both have to be
  // checked.
  if (XGetWindowProperty(g_display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success || !data) {
    return std::nullopt;
  }
  // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits.
  const long pid = count == 1 ? *reinterpret_cast<long*>(data) : -1;
  XFree(data);
  return pid;
}

// Copies the list, since Xlib's own has to be freed with XFree. A window that is gone gives an
// empty vector.
std::vector<Window> children_of(Window window) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(g_display, window, &root, &parent, &children, &count) && children) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

// IsViewable needs the window and all its ancestors to be mapped. A window that no longer exists
// counts as not viewable.
bool is_viewable(Window window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(g_display, window, &a) && a.map_state == IsViewable;
}

// The helper's top-level window, once it is shown.
Window window_of(pid_t pid) {
  Window found = 0;
  wait_until([&] {
    // Looking at the root's direct children is enough because no window manager puts the window
    // into a frame of its own.
    for (Window w : children_of(DefaultRootWindow(g_display))) {
      if (pid_of(w) == pid && is_viewable(w)) found = w;
    }
    return found != 0;
  });
  // Thrown because a gtest ASSERT cannot be used in a function that returns a value. It ends the
  // test that called.
  if (!found) throw std::runtime_error("the editor's window did not appear");
  return found;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// x and y are relative to the parent: the screen for the top-level window, the content for the
// plug-in area. A failed query gives zeros.
Geometry geometry(Window window) {
  XWindowAttributes a{};
  XGetWindowAttributes(g_display, window, &a);
  return {a.x, a.y, a.width, a.height};
}

std::string utf8_property(Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 4096 bytes of text are read.
  XGetWindowProperty(g_display, window, XInternAtom(g_display, name, False), 0, 1024, False, AnyPropertyType, &type,
                     &format, &count, &after, &data);
  std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return text;
}

struct Colour {
  int r, g, b;
};

// XGetImage on a window includes its visible children, so the top-level window is enough to read
// the plug-in's own painting. A failed read gives -1 in each component. The tests ask for no
// component below 0.04 (10.2 of 255), so -1 stays outside the tolerance of near.
Colour pixel(Window window, int x, int y) {
  XImage* image = XGetImage(g_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Takes the pixel as 8 bits per component with blue lowest, as write_png does.
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

// The wanted components run from 0 to 1 and may be off by 3 of 255: 0.68 is 173.4, so 171 to 176
// pass.
bool near(Colour c, double r, double g, double b) {
  const auto close = [](int have, double want) { return std::abs(have - want * 255.0) <= 3.0; };
  return close(c.r, r) && close(c.g, g) && close(c.b, b);
}

// The helper paints in its own time after a line was sent, so a test waits here for one pixel that
// must change and only then reads others once with near.
bool pixel_becomes(Window window, int x, int y, double r, double g, double b) {
  return wait_until([&] { return near(pixel(window, x, y), r, g, b); });
}

void write_png(Window window, const fs::path& path) {
  const Geometry g = geometry(window);
  XImage* image = XGetImage(g_display, window, 0, 0, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height),
                            AllPlanes, ZPixmap);
  if (!image) return;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) * 3);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Rows follow each other without padding, three bytes a pixel, which is the stride of width
      // * 3 given to stbi_write_png.
      unsigned char* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)) * 3];
      out[0] = static_cast<unsigned char>(p >> 16), out[1] = static_cast<unsigned char>(p >> 8), out[2] = static_cast<unsigned char>(p);
    }
  }
  XDestroyImage(image);
  stbi_write_png(path.c_str(), g.width, g.height, 3, rgb.data(), g.width * 3);
}

// The first entry is the program, the rest its arguments. It returns only when the tool has ended.
// A failure is recorded and ends this function, but the calling test goes on.
void run_tool(const std::vector<std::string>& args) {
  process_utils::Command command{fs::path(args.front())};
  command.args(std::vector<std::string>(args.begin() + 1, args.end()));
  command.env("DISPLAY", g_server->display_name());
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                    process_utils::Stdio::Null);
  ASSERT_TRUE(child) << child.error();
  auto code = child->wait();
  ASSERT_TRUE(code && *code == 0) << args.front() << " failed";
}

// xwd's own picture and a PNG of the same window.
void screenshot(Window window, const std::string& name) {
  const fs::path folder = fs::path(QUILLMAR_BUILD_DIR) / "gui-screenshots";
  fs::create_directories(folder);
  run_tool({"xwd", "-id", std::to_string(window), "-silent", "-out", (folder / ("plugin-editor-" + name + ".xwd")).string()});
  write_png(window, folder / ("plugin-editor-" + name + ".png"));
}

// Coordinates are relative to the window. Moving and pressing are one xdotool call, so the press
// comes at the new place.
void click(Window window, int x, int y) {
  run_tool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click",
            "1"});
}

// Without a window manager there is no close button, so the test sends the message that such a
// button would cause.
void press_delete_window(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
  XSendEvent(g_display, window, False, NoEventMask, &event);
  // Xlib buffers requests. The tests go on to read the helper's output, which would not send the
  // event.
  XFlush(g_display);
}

// Any other line, such as the final result, comes back as its first 40 characters, so a failed
// comparison shows what arrived.
std::string event_name(const std::string& line) {
  const auto start = line.find("{\"event\":\"");
  if (start != 0) return line.substr(0, 40);
  // The opening up to the name is 10 characters, and the name runs to the next quote.
  return line.substr(10, line.find('"', 10) - 10);
}

// The value ends at the next quote, without undoing escapes, which suits base64 fields. "(none)"
// tells a missing key from an empty value.
std::string field(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const auto at = line.find(marker);
  if (at == std::string::npos) return "(none)";
  const auto start = at + marker.size();
  return line.substr(start, line.find('"', start) - start);
}

std::vector<ParameterEdit> edits_of(const std::string& line) {
  std::vector<ParameterEdit> edits;
  std::string error;
  const std::string text = field(line, "parameterEditsBase64");
  // An empty field means that there are no edits, so there is nothing to decode.
  if (!text.empty()) {
    EXPECT_TRUE(decode_parameter_edits_base64(text, edits, error)) << error;
  }
  return edits;
}

class EditorWindowTest : public ::testing::Test {
 protected:
  // SIGPIPE is ignored because a test may write to a helper that has already ended: the write then
  // fails instead of ending the whole test program.
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    g_server = std::make_unique<testing::VirtualXServer>(1280, 800);
    g_display = XOpenDisplay(g_server->display_name().c_str());
    ASSERT_NE(g_display, nullptr);
    // The helper's windows go while the tests still look at them: a query of a window
    // that is gone answers nothing instead of ending the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  static void TearDownTestSuite() {
    // The connection is closed while the server still runs, since Xlib ends the process when it
    // finds its server gone. It is null if the start of the suite failed to open it.
    if (g_display) XCloseDisplay(g_display);
    g_display = nullptr;
    g_server.reset();
  }
};

// The content is as wide as the area, and 62 higher when strip and bar are there. The area's
// numbers are relative to the content.
struct SizeCase {
  std::string name;
  Env env;
  int width, height;            // the content
  int area_y, area_w, area_h;   // the plug-in area in it
  std::string title;
};

// A view of 100x50 is raised to 240x160. The strip's 30 and the bar's 32 make that 222, while the
// standalone layout adds nothing and stays at 160. A view that fails to tell its size gets
// 640x420.
TEST_F(EditorWindowTest, OpensInBothLayoutsWithTheirSizes) {
  const std::vector<SizeCase> cases = {
      {"audiosuite", {{"QM_TEST_EDITOR_SIZE", "100x50"}}, 240, 222, 30, 240, 160, "AudioSuite"},
      {"audiosuite-no-size", {{"QM_TEST_EDITOR_SIZE", "fail"}, {"QUILLMAR_DSP_RACK", "0"}}, 640, 482, 30, 640, 420,
       "AudioSuite"},
      {"standalone", {{"QM_TEST_EDITOR_SIZE", "100x50"}, {"QUILLMAR_DSP_RACK", "standalone"}}, 240, 160, 0, 240, 160,
       "QM Gain"},
      {"english", {{"QUILLMAR_UI_LANGUAGE", "en"}}, 320, 262, 30, 320, 200, "AudioSuite"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor(c.env);
    EXPECT_EQ(editor.next_json(), "{\"event\":\"open\"}");
    const Window window = window_of(editor.pid());
    const Geometry g = geometry(window);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    const auto children = children_of(window);
    // The plug-in area is the only child window: strip and bar are painted in the top-level window
    // itself.
    ASSERT_EQ(children.size(), 1u);
    const Geometry area = geometry(children[0]);
    EXPECT_EQ(area.y, c.area_y);
    EXPECT_EQ(area.width, c.area_w);
    EXPECT_EQ(area.height, c.area_h);
    EXPECT_EQ(utf8_property(window, "_NET_WM_NAME"), c.title);
    // The plug-in's own window inside the area, painted at the default gain.
    EXPECT_TRUE(pixel_becomes(window, 5, c.area_y + 5, 0.5, 0x40 / 255.0, 0.5));
    screenshot(window, c.name);
    // Bar commands write nothing; in the rack slot's layout they change nothing either, so
    // only the bar's active Preview look adds its previewStop to the close.
    for (const char* line : {"PREVIEW\t1", "METER\t0.5\tplaying", "RENDER\t0.5\trunning", "TARGET\tYQ=="}) {
      editor.send(line);
    }
    editor.send("CLOSE");
    // The title tells the layouts apart here. Only the one with the bar has a Preview state that
    // the close must end first.
    if (c.title == "AudioSuite") {
      EXPECT_EQ(event_name(editor.next_json()), "previewStop");
    }
    // The order at the close is previewStop if Preview is active, then state, then the result, and
    // exit code 0.
    EXPECT_EQ(event_name(editor.next_json()), "state");
    EXPECT_NE(editor.next_json().find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(editor.wait_exit(), 0);
  }
}

// 320x262 is the view's own 320x200 with the 62 of strip and bar. The minimum is given in both
// cases, the maximum only for a view that refuses to resize.
TEST_F(EditorWindowTest, AViewThatCannotResizeGetsEqualMinimumAndMaximum) {
  for (const bool fixed : {true, false}) {
    Editor editor(fixed ? Env{{"QM_TEST_EDITOR_FIXED", "1"}} : Env{});
    ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
    const Window window = window_of(editor.pid());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(g_display, window, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 320);
    EXPECT_EQ(hints.min_height, 262);
    // The maximum fields mean something only when this flag is set, so they are read only then.
    EXPECT_EQ((hints.flags & PMaxSize) != 0, fixed);
    if (fixed) {
      EXPECT_EQ(hints.max_width, 320);
      EXPECT_EQ(hints.max_height, 262);
    }
    editor.send("CLOSE");
    EXPECT_EQ(editor.wait_exit(), 0);
  }
}

// Pixels of the bar, for a content height h: the meter's and the progress fill's middle row,
// the Preview button's inside.
struct Bar {
  // Counting from the bottom keeps the rows right at any content height: for 262 they are 247 and
  // 246.
  int h;
  int row() const { return h - 15; }
  int button_row() const { return h - 16; }
};

// Sends one line after another to a single window. Each wait looks at a pixel that the newest line
// must change, since an unchanged one could not show that the line had arrived.
TEST_F(EditorWindowTest, CommandLinesChangeTheBar) {
  Editor editor(Env{{"QM_TEST_EDITOR_SIZE", "520x200"}});  // wide enough for the whole target label
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  const Bar bar{geometry(window).height};
  // None of these closes the window: the METER after them still arrives.
  for (const char* line : {"CLOSE\r", " CLOSE", "close", "CLOSE now"}) editor.send(line);
  editor.send("TARGET\t" + std::string("Ym9vbS53YXY="));
  editor.send("METER\t0.5\tplaying");
  // Level 0.5 fills about 91 of the 104 pixels. A full meter ends at 207, so the fill starts at
  // 104 and stops near 195: 192 is inside it, 200 outside.
  ASSERT_TRUE(pixel_becomes(window, 192, bar.row(), 0.4, 0.68, 0.08));
  EXPECT_TRUE(near(pixel(window, 200, bar.row()), 0.08, 0.08, 0.07));  // 87.5 % of the box, no more
  EXPECT_TRUE(near(pixel(window, 8, bar.button_row()), 0.3, 0.4, 0.1));  // the active look
  screenshot(window, "meter-green");
  // The whole fill takes the colour of the level, so pixel 150, green until now, turns red.
  editor.send("METER\t0.9\tplaying");
  ASSERT_TRUE(pixel_becomes(window, 150, bar.row(), 0.95, 0.28, 0.16));
  screenshot(window, "meter-red");
  // Level 1 while stopped: a full meter up to the border, the inactive look.
  editor.send("METER\t1\tstopped");
  // The wait is on the button, because the meter is already red from the line before.
  ASSERT_TRUE(pixel_becomes(window, 8, bar.button_row(), 0.68, 0.68, 0.68));
  EXPECT_TRUE(near(pixel(window, 207, bar.row()), 0.95, 0.28, 0.16));
  EXPECT_TRUE(near(pixel(window, 208, bar.row()), 0.05, 0.05, 0.04));
  // Silence while playing: an empty meter, the active look.
  editor.send("METER\t0\tplaying");
  ASSERT_TRUE(pixel_becomes(window, 8, bar.button_row(), 0.3, 0.4, 0.1));
  EXPECT_TRUE(near(pixel(window, 150, bar.row()), 0.08, 0.08, 0.07));
  editor.send("RENDER\t0.5\trunning");
  ASSERT_TRUE(pixel_becomes(window, 230, bar.row(), 0.28, 0.72, 0.86));
  screenshot(window, "render-running");
  // The value is still 0.5, but "error" hides the fill, so the same pixel shows the box's
  // background again.
  editor.send("RENDER\t0.5\terror");
  ASSERT_TRUE(pixel_becomes(window, 230, bar.row(), 0.08, 0.08, 0.07));
  screenshot(window, "render-error");
  editor.send("TARGET\t/w==");
  editor.send("TARGET\tnot*base64");
  editor.send("METER\t0\tstopped");
  ASSERT_TRUE(pixel_becomes(window, 150, bar.row(), 0.08, 0.08, 0.07));
  screenshot(window, "no-target");
  const struct {
    const char* line;
    bool active;
  } previews[] = {{"PREVIEW\t1", true}, {"PREVIEW\t0", false}, {"PREVIEW\t1", true}, {"PREVIEW\t", false},
                  {"PREVIEW\t1", true}, {"PREVIEW\ttrue", false}};
  // Each inactive row follows an active one, so its wait cannot pass on the look left by the row
  // before.
  for (const auto& p : previews) {
    SCOPED_TRACE(p.line);
    editor.send(p.line);
    EXPECT_TRUE(p.active ? pixel_becomes(window, 8, bar.button_row(), 0.3, 0.4, 0.1)
                         : pixel_becomes(window, 8, bar.button_row(), 0.68, 0.68, 0.68));
  }
  // The last row left Preview inactive, so no previewStop comes before state.
  editor.send("CLOSE");
  EXPECT_EQ(event_name(editor.next_json()), "state");  // no event came from the commands
  EXPECT_EQ(editor.wait_exit(), 0);
}

// Follows one session through clicks: Preview on and off, an edit in the plug-in's view, Preview
// again with that edit, Render, and the close while Preview is active.
TEST_F(EditorWindowTest, ClicksWritePreviewEventsAndEditsAndTheCloseSequence) {
  Editor editor({});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  const Bar bar{geometry(window).height};
  click(window, 30, bar.button_row());
  const std::string preview = editor.next_json();
  EXPECT_EQ(event_name(preview), "preview");
  EXPECT_EQ(field(preview, "stateBase64"), "AAAAAAAA4D8=");  // the component's gain 0.5
  EXPECT_EQ(field(preview, "parameterEditsBase64"), "");
  // The same button switches: a second click ends the preview and writes previewStop.
  click(window, 30, bar.button_row());
  EXPECT_EQ(event_name(editor.next_json()), "previewStop");
  // 80 of 320 is 0.25, the value expected for id 0 below. The 30 steps over the title strip.
  click(window, 80, 30 + 50);  // a quarter across the 320-wide view
  // The view's log line shows that the click was handled, so the next Preview event can be
  // expected to carry its edits.
  ASSERT_TRUE(wait_until([&] { return editor.log().find("view click") != std::string::npos; }));
  click(window, 30, bar.button_row());
  const auto edits = edits_of(editor.next_json());
  ASSERT_EQ(edits.size(), 2u);  // the gain moved twice: one record, first place, last value
  EXPECT_EQ(edits[0].id, 0u);
  EXPECT_DOUBLE_EQ(edits[0].value, 0.25);
  EXPECT_EQ(edits[1].id, 1u);
  EXPECT_DOUBLE_EQ(edits[1].value, 0.75);
  // The Render button writes its event; the close button while Preview is active: previewStop, state.
  click(window, geometry(window).width - 40, bar.button_row());
  EXPECT_EQ(event_name(editor.next_json()), "render");
  press_delete_window(window);
  EXPECT_EQ(event_name(editor.next_json()), "previewStop");
  const std::string state = editor.next_json();
  EXPECT_EQ(event_name(state), "state");
  // Writing the edits with Preview did not use them up: state carries both again.
  EXPECT_EQ(edits_of(state).size(), 2u);
  EXPECT_NE(editor.next_json().find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(editor.wait_exit(), 0);
  // The log can still be read after the exit, because it is removed only in the editor's
  // destructor.
  EXPECT_NE(editor.log().find("view removed"), std::string::npos);
}

TEST_F(EditorWindowTest, RestoredStateAndEditsComeBackWithEveryEvent) {
  // Gain 0.75 as the component's state; two records of the same id, the second above 1.
  const std::string state = "AAAAAAAA6D8=";
  // Two records of 12 bytes each: four zero bytes for id 0, then the double with its lowest byte
  // first.
  std::vector<std::uint8_t> bytes;
  for (const double value : {0.2, 1.5}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(0);
    std::uint64_t raw;
    // The double's bits are taken as an integer, so that the shifts below give the same byte order
    // on any machine.
    std::memcpy(&raw, &value, sizeof raw);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
  }
  Editor editor({}, {"-", "", state, base64_encode(bytes)});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  editor.send("CLOSE");
  const std::string line = editor.next_json();
  EXPECT_EQ(field(line, "stateBase64"), state);
  const auto edits = edits_of(line);
  // Restoring does not merge a repeated id: both records come back in their order, and 1.5 is held
  // to 1.0.
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].value, 0.2);
  EXPECT_EQ(edits[1].value, 1.0);
  EXPECT_EQ(editor.wait_exit(), 0);
}

// The watched process is a sleeper of the test's own, named by its id, so that it can be killed
// while the helper's real parent lives on.
TEST_F(EditorWindowTest, TheParentsDeathClosesTheWindow) {
  process_utils::Command sleeper{fs::path("/bin/sleep")};
  sleeper.arg("60");
  auto parent = process_utils::spawn(sleeper, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                     process_utils::Stdio::Null);
  ASSERT_TRUE(parent);
  Editor editor({{"QUILLMAR_PARENT_PID", std::to_string(parent->pid())}});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  // It is reaped right after the kill, because a dead child that nobody has waited for keeps its
  // process id in the system.
  ASSERT_TRUE(parent->kill());
  (void)parent->wait();
  EXPECT_EQ(event_name(editor.next_json()), "state");
  EXPECT_NE(editor.next_json().find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(editor.wait_exit(), 0);
  // By now the window is gone with its process, and the failed query counts as not viewable.
  EXPECT_FALSE(is_viewable(window));
}

TEST_F(EditorWindowTest, AResizeRequestKeepsTheTopEdgeAndTheTimerFires) {
  Editor editor({});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  EXPECT_TRUE(wait_until([&] { return editor.log().find("view timer") != std::string::npos; }));
  const Geometry before = geometry(window);
  // The pointer is first put over the view, since no window manager gives the window the keyboard.
  // Space makes the test view ask for 360x230.
  run_tool({"xdotool", "mousemove", "--window", std::to_string(window), "100", "100", "key", "space"});
  ASSERT_TRUE(wait_until([&] { return geometry(window).width != before.width; }));
  const Geometry after = geometry(window);
  EXPECT_EQ(after.width, 360);
  // The view asks for the area alone, and the window adds the 62 of strip and bar.
  EXPECT_EQ(after.height, 230 + 62);
  // y counts from the top of the screen, so an unchanged y means that the window grew downwards.
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(geometry(children_of(window)[0]).height, 230);
  EXPECT_NE(editor.log().find("view resize asked 360 230 result 0"), std::string::npos);
  screenshot(window, "resized");
  editor.send("CLOSE");
  EXPECT_EQ(editor.wait_exit(), 0);
}

TEST_F(EditorWindowTest, AResizeAskedForDuringAResizeIsRefused) {
  Editor editor(Env{{"QM_TEST_EDITOR_REENTER", "1"}});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  run_tool({"xdotool", "mousemove", "--window", std::to_string(window), "100", "100", "key", "space"});
  // This line belongs to the outer request. The refused inner one and the new width are read
  // straight after it, so both have to be settled before the view logs it.
  ASSERT_TRUE(wait_until([&] { return editor.log().find("view resize asked") != std::string::npos; }));
  EXPECT_NE(editor.log().find("view reentrant resize result 1"), std::string::npos) << editor.log();  // kResultFalse
  // Refusing the inner request does not undo the outer one, which still gives the window its 360.
  EXPECT_EQ(geometry(window).width, 360);
  editor.send("CLOSE");
  EXPECT_EQ(editor.wait_exit(), 0);
}

// There is no window manager to enforce the size hints, so the X server grants any size and the
// helper itself has to put the window back.
TEST_F(EditorWindowTest, AUserResizeKeepsTheFirstSizeAsItsMinimum) {
  Editor editor({});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  const Window window = window_of(editor.pid());
  // Smaller than at start: the window goes back to its first size.
  run_tool({"xdotool", "windowsize", std::to_string(window), "200", "100"});
  ASSERT_TRUE(wait_until([&] {
    const Geometry g = geometry(window);
    return g.width == 320 && g.height == 262;
  }));
  // Larger: the plug-in area takes the room and the view is told its size.
  run_tool({"xdotool", "windowsize", std::to_string(window), "500", "400"});
  // 338 is 400 less the 62 of strip and bar. Once the view has logged its new size, the area is
  // read without a further wait.
  ASSERT_TRUE(wait_until([&] { return editor.log().find("view size 500 338") != std::string::npos; }));
  const Geometry area = geometry(children_of(window)[0]);
  EXPECT_EQ(area.width, 500);
  EXPECT_EQ(area.height, 338);
  EXPECT_EQ(area.y, 30);
  EXPECT_TRUE(pixel_becomes(window, 10, 400 - 16, 0.68, 0.68, 0.68));  // the bar moved to the new bottom
  screenshot(window, "user-resized");
  editor.send("CLOSE");
  EXPECT_EQ(editor.wait_exit(), 0);
}

TEST_F(EditorWindowTest, PayloadsAboveTheArgumentSizeComeAsPrivateFiles) {
  const quillmar::testing::TempDir folder;
  const fs::path file = folder.path() / "editor-state";
  {
    // The block closes the stream, so the payload is in the file before the helper starts.
    std::ofstream out(file);
    out << "AAAAAAAA6D8=";
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The "@" marks the argument as the name of a file that holds the payload. The event below still
  // carries the base64 text itself.
  Editor editor({}, {"-", "", "@" + file.string(), "-"});
  ASSERT_EQ(editor.next_json(), "{\"event\":\"open\"}");
  editor.send("CLOSE");
  EXPECT_EQ(field(editor.next_json(), "stateBase64"), "AAAAAAAA6D8=");
  EXPECT_EQ(editor.wait_exit(), 0);
}

// A watch id of letters watches the helper's own parent; a parent that is gone at once
// (the shell that started it in the background) closes the window, "state" still written.
// The shell is started as a program of the user's, so the end of its group that follows
// the reap of any other child leaves its background helper to see its parent gone.
TEST_F(EditorWindowTest, AnOrphanedHelperClosesItsWindow) {
  process_utils::Command shell{fs::path("/bin/sh")};
  // Host and bundle are passed as $0 and $1, so their paths need no quoting inside the script. The
  // helper inherits the shell's standard output, and its lines reach the test after the shell has
  // exited.
  shell.args({"-c", "\"$0\" edit \"$1\" - '' - - < /dev/null & exit 0", QUILLMAR_PLUGIN_HOST, bundle("qm_gain")});
  shell.outlives_window();
  shell.env("DISPLAY", g_server->display_name());
  shell.env("QUILLMAR_PARENT_PID", "abc");
  auto child = process_utils::spawn(shell, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Null);
  ASSERT_TRUE(child);
  (void)child->wait();
  testing::LineReader reader(child->stdout_fd());
  std::vector<std::string> events;
  // Reads until the helper closes its output, so a line too many would also show in the count.
  while (auto line = reader.next(kPatience)) {
    if (!line->empty() && line->front() == '{') events.push_back(event_name(*line));
  }
  // The third entry is the result line, which event_name gives back as its first 40 characters.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "open");
  EXPECT_EQ(events[1], "state");
}

// The result is the first JSON line, so "open" was never written, and the exit code is 1. The edit
// payload decodes to 13 bytes, which is not a whole number of 12-byte records.
TEST_F(EditorWindowTest, FailuresBeforeTheWindowWriteOnlyTheResult) {
  const struct {
    Env env;
    std::string plugin;
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {{{"QM_TEST_EDITOR_NO_X11", "1"}}, "qm_gain", {}, "VST3 editor view does not support X11EmbedWindowID"},
      {{{"QM_TEST_EDITOR_NO_ATTACH", "1"}}, "qm_gain", {}, "failed to attach VST3 editor view"},
      {{}, "qm_latency", {}, "VST3 plug-in does not provide an editor view"},
      {{}, "qm_gain", {"-", "", "-", "AAAAAAAAAAAAAAAAAA=="}, "invalid parameter edit payload size"},
      {{}, "qm_gain", {"-", "", "not*base64", "-"}, "invalid base64 state payload"},
      {{}, "qm_gain", {"FFFF", "", "-", "-"}, "requested VST3 class id was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Editor editor(c.env, c.extra, c.plugin);
    const std::string line = editor.next_json();
    EXPECT_NE(line.find("\"ok\":false,\"error\":\"" + c.error + "\""), std::string::npos) << line;
    EXPECT_EQ(editor.wait_exit(), 1);
  }
}

}  // namespace
}  // namespace quillmar::editor_window_test
