// "edit": one plug-in's own editor in a window of the helper, its state and edits restored
// from the command line, every change the user makes reported to the main program as event
// lines, and the main program's commands read from standard input.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "plugin-host/editor_protocol.h"
#include "plugin-host/editor_run_loop.h"
#include "plugin-host/editor_texts.h"
#include "plugin-host/editor_window.h"
#include "plugin-host/plugin_state.h"
#include "plugin-host/raw_io.h"
#include "plugin-host/vst3_session.h"
#include "pluginterfaces/gui/iplugview.h"

namespace quillmar {

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using editor::Size;

const FIDString kPlatformType = kPlatformTypeX11EmbedWindowID;
constexpr auto kParentWatchInterval = std::chrono::milliseconds(500);

void write_stdout(std::string_view text) { raw_io::write_full(raw_io::answer_fd(), text.data(), text.size()); }

// Lets the component handler, defined before the session class, report edits without knowing that
// class. The protected destructor keeps outside code from deleting a session through it.
class EditorParameterSink {
 public:
  virtual void record_parameter_edit(std::uint32_t id, double value) = 0;

 protected:
  ~EditorParameterSink() = default;
};

// Lives inside the session: counts no references.
class EditorComponentHandler : public IComponentHandler {
 public:
  // Set by load and cleared by close_view; while it is null, edits are accepted and dropped.
  EditorParameterSink* sink = nullptr;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IComponentHandler::iid)) {
      *obj = static_cast<IComponentHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // A constant count: the object is a session member, so a plug-in's release must not destroy it.
  uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1000; }
  uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1000; }
  tresult PLUGIN_API beginEdit(ParamID) SMTG_OVERRIDE { return kResultOk; }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) SMTG_OVERRIDE {
    if (sink) sink->record_parameter_edit(id, value);
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID) SMTG_OVERRIDE { return kResultOk; }
  tresult PLUGIN_API restartComponent(int32) SMTG_OVERRIDE { return kResultOk; }
};

class EditorSession;

// The view's frame, and the host's run loop the view finds through it.
class EditorPlugFrame : public IPlugFrame, public Linux::IRunLoop {
 public:
  EditorPlugFrame(EditorSession& session, IPlugView* view, double bar) : session_(session), view_(view), bar_(bar) {}

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE {
    if (!obj) return kInvalidArgument;
    // Both bases derive from FUnknown, so one of them has to stand for it; the IPlugFrame side is
    // used each time.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugFrame::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
      *obj = static_cast<Linux::IRunLoop*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1000; }
  uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1000; }
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) SMTG_OVERRIDE;

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) SMTG_OVERRIDE;
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) SMTG_OVERRIDE;
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) SMTG_OVERRIDE;
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) SMTG_OVERRIDE;

 private:
  EditorSession& session_;
  // A reference of its own, beside the session's; both must be gone before the module is unloaded.
  IPtr<IPlugView> view_;
  double bar_;
  bool resizing_ = false;
};

Size size_of(const ViewRect& rect) { return {rect.getWidth(), rect.getHeight()}; }
// Compares all four edges, not width and height alone. A failed getSize counts as a difference, so
// the callers then send onSize.
bool same_size(IPlugView* view, const ViewRect& wanted) {
  ViewRect now{};
  return view->getSize(&now) == kResultOk && now.left == wanted.left && now.top == wanted.top &&
         now.right == wanted.right && now.bottom == wanted.bottom;
}

// Holds one editing run from loading the plug-in to releasing it. open() runs load, create_view,
// create_window and attach_and_run in that order, and the last stays in the loop until something
// stops it. Window callbacks, timers, descriptor handlers and the reader thread's tasks all run on
// the loop's thread, so members are used without a lock. Two flags steer the teardown: closed_
// marks a close_sequence that has begun, and view_attached_ decides whether the view is owed a
// removed().
class EditorSession final : public EditorParameterSink {
 public:
  // tasks_ is declared before loop_, so the copy is made before the pointer is moved away.
  explicit EditorSession(std::shared_ptr<editor::TaskQueue> tasks) : tasks_(tasks), loop_(std::move(tasks)) {}
  // With alive_ cleared, a task of the reader finds no session. The view goes before the window it
  // is embedded in, and the window before its display connection.
  ~EditorSession() {
    *alive_ = nullptr;
    close_view();
    window_.reset();
    if (display_) XCloseDisplay(display_);
  }

  Vst3EditorResult open(const std::string& path, const std::string& class_id, const std::string& target,
                        const std::string& state, const std::string& edits);

  void record_parameter_edit(std::uint32_t id, double value) override {
    editor::record_edit(parameter_edits_, id, value);
  }
  tresult resize_requested(IPlugView* view, const ViewRect& rect, double bar);
  // False once close_sequence has begun, so a resize the plug-in asks for during that teardown is
  // refused.
  bool has_window() const { return window_ && !closed_; }
  editor::RunLoop& loop() { return loop_; }

 private:
  bool load(const std::string& path, const std::string& class_id, const std::string& state, const std::string& edits);
  bool create_view(ViewRect& rect);
  bool create_window(const ViewRect& rect);
  bool attach_and_run();
  void close_view();
  void close_sequence();
  void emit_action(std::string_view name);
  std::string capture_state();
  void apply(const editor::Command& command);
  void user_resized(Size proposed);
  void after_resize();
  void preview_pressed();
  void start_parent_process_watch();
  void start_host_message_reader();
  void drain_x();

  bool ok_ = false;
  std::string error_;
  Vst3ClassInfo plugin_;
  std::string target_audio_path_;
  LoadedPlugin loaded_;
  IPtr<IPlugView> view_;
  EditorComponentHandler component_handler_;
  // Starts as the edits from the command line and gathers the user's changes; each action line
  // carries the full list.
  std::vector<ParameterEdit> parameter_edits_;
  std::unique_ptr<EditorPlugFrame> plug_frame_;
  Display* display_ = nullptr;
  std::unique_ptr<editor::EditorWindow> window_;
  editor::BarTexts texts_;
  std::shared_ptr<editor::TaskQueue> tasks_;
  editor::RunLoop loop_;
  int parent_watch_timer_ = 0;
  bool view_attached_ = false;
  bool standalone_ = false;
  bool closed_ = false;
  // The content size at opening, below which the user cannot shrink the window.
  Size minimum_;
  // What the reader's tasks reach the session through; cleared when the session ends.
  std::shared_ptr<EditorSession*> alive_ = std::make_shared<EditorSession*>(this);
};

tresult PLUGIN_API EditorPlugFrame::resizeView(IPlugView* view, ViewRect* rect) {
  if (!view || !rect || view != view_.get()) return kInvalidArgument;
  if (!session_.has_window()) return kInternalError;
  // Set while the window is being resized: the plug-in asked again from inside onSize.
  if (resizing_) return kResultFalse;
  resizing_ = true;
  const tresult result = session_.resize_requested(view, *rect, bar_);
  resizing_ = false;
  return result;
}

tresult PLUGIN_API EditorPlugFrame::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
  return session_.loop().add_handler(handler, fd) ? kResultOk : kInvalidArgument;
}
tresult PLUGIN_API EditorPlugFrame::unregisterEventHandler(Linux::IEventHandler* handler) {
  return session_.loop().remove_handler(handler) ? kResultOk : kInvalidArgument;
}
tresult PLUGIN_API EditorPlugFrame::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
  return session_.loop().add_plugin_timer(handler, milliseconds) ? kResultOk : kInvalidArgument;
}
tresult PLUGIN_API EditorPlugFrame::unregisterTimer(Linux::ITimerHandler* handler) {
  return session_.loop().remove_plugin_timer(handler) ? kResultOk : kInvalidArgument;
}

bool EditorSession::load(const std::string& path, const std::string& class_id, const std::string& state,
                         const std::string& edits) {
  if (!load_module(loaded_, path, error_)) return false;
  if (!choose_class(loaded_, class_id, error_)) return false;
  plugin_ = class_info_from_hosting(loaded_.info);
  if (!create_instance(loaded_, error_)) return false;
  if (!loaded_.controller) {
    error_ = "VST3 plug-in does not provide an edit controller";
    return false;
  }
  plugin_.hasEditor = true;
  // State first, then the edits, so an edited parameter ends on its edited value and not on the
  // one in the state.
  if (!apply_state_base64(loaded_.component, loaded_.controller, state, error_)) return false;
  std::vector<ParameterEdit> restored;
  if (!decode_parameter_edits_base64(edits, restored, error_)) return false;
  parameter_edits_ = restored;  // repeated ids stay: every record is reported back as it came
  for (const ParameterEdit& edit : parameter_edits_) loaded_.controller->setParamNormalized(edit.id, edit.value);
  // Connected after the restore: with the sink still null, performEdit calls caused by
  // setParamNormalized would not be recorded as user changes.
  component_handler_.sink = this;
  loaded_.controller->setComponentHandler(&component_handler_);
  return true;
}

bool EditorSession::create_view(ViewRect& rect) {
  // createView hands over a reference; owned() takes it without adding another.
  view_ = owned(loaded_.controller->createView(ViewType::kEditor));
  if (!view_) {
    error_ = "VST3 plug-in does not provide an editor view";
    return false;
  }
  if (view_->isPlatformTypeSupported(kPlatformType) != kResultTrue) {
    error_ = "VST3 editor view does not support X11EmbedWindowID";
    return false;
  }
  rect = ViewRect(0, 0, 640, 420);
  // Reset on failure, as a failed getSize may have written part of the rectangle.
  if (view_->getSize(&rect) != kResultOk) rect = ViewRect(0, 0, 640, 420);
  return true;
}

bool EditorSession::create_window(const ViewRect& rect) {
  const char* rack = std::getenv("QUILLMAR_DSP_RACK");
  standalone_ = rack && std::string_view(rack) == "standalone";
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    error_ = "failed to open the X display";
    return false;
  }
  texts_ = editor::bar_texts_for(std::getenv("QUILLMAR_UI_LANGUAGE"));
  editor::WindowSetup setup;
  setup.area = editor::plugin_area_for(rect.getWidth(), rect.getHeight());
  setup.standalone = standalone_;
  setup.resizable = view_->canResize() == kResultTrue;
  setup.title = standalone_ ? editor::text_or_fallback(plugin_.name, "AudioSuite") : "AudioSuite";
  setup.title_label = editor::text_or_fallback(plugin_.name, "VST3 Plugin") + " · " +
                     editor::text_or_fallback(plugin_.vendor, "VST3");
  setup.target_name = editor::text_or_fallback(editor::last_path_component(target_audio_path_), texts_.no_target);
  editor::EditorWindow::Callbacks callbacks;
  callbacks.preview = [this] { preview_pressed(); };
  callbacks.render = [this] { emit_action("render"); };
  callbacks.close = [this] { close_sequence(); };
  callbacks.resized = [this](Size proposed) { user_resized(proposed); };
  window_ = editor::EditorWindow::create(display_, setup, texts_, std::move(callbacks), error_);
  if (!window_) return false;
  minimum_ = window_->content();
  window_->layout();
  start_parent_process_watch();
  start_host_message_reader();
  return true;
}

bool EditorSession::attach_and_run() {
  plug_frame_ = std::make_unique<EditorPlugFrame>(*this, view_, window_->bar());
  // The frame is set before attached(), because a view may look there for the run loop or ask for
  // a resize while it attaches.
  view_->setFrame(plug_frame_.get());
  // The X window id itself travels in the pointer's value; it is not an address.
  void* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_->plugin_area()));
  if (view_->attached(parent, kPlatformType) != kResultOk) {
    error_ = "failed to attach VST3 editor view";
    // view_attached_ is still false here, so close_view releases the view without calling
    // removed().
    close_view();
    return false;
  }
  view_attached_ = true;
  // Shown and announced after the attach succeeded, so the main program gets no open event for an
  // editor that failed.
  window_->show();
  write_stdout(editor::kOpenEvent);
  loop_.run(ConnectionNumber(display_), [this] { drain_x(); });
  return true;
}

Vst3EditorResult EditorSession::open(const std::string& path, const std::string& class_id, const std::string& target,
                                     const std::string& state, const std::string& edits) {
  target_audio_path_ = target;
  ViewRect rect;
  // Stops at the first step that fails; later steps rely on what earlier ones set up.
  const bool ran = tasks_->ok() && load(path, class_id, state, edits) && create_view(rect) && create_window(rect) &&
                   attach_and_run();
  if (!tasks_->ok()) error_ = "failed to create the editor's wake-up pipe";
  if (ran) {
    // Does the teardown when the loop ended without close_sequence; after one, the pointers are
    // already null and little remains to do.
    close_view();
    ok_ = true;
  }
  return Vst3EditorResult{ok_, error_, plugin_};
}

void EditorSession::drain_x() {
  // XPending also counts events Xlib has already read, which poll cannot see on the descriptor;
  // that is why the loop calls this before each wait. It also flushes pending requests when the
  // queue is empty.
  while (display_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (window_) window_->handle(event);
    if (loop_.stopping()) return;
  }
}

std::string EditorSession::capture_state() {
  // One generic lambda serves component and controller. A missing object, a failed getState and an
  // empty stream all give an empty string, which makes the controller the second choice.
  const auto taken = [](auto* object) -> std::string {
    if (!object) return {};
    IPtr<ResizableMemoryIBStream> stream = owned(new ResizableMemoryIBStream);
    if (object->getState(stream) != kResultOk || stream->bytes().empty()) return {};
    return base64_encode(stream->bytes());
  };
  std::string state = taken(loaded_.component.get());
  if (state.empty()) state = taken(loaded_.controller.get());
  return state;
}

void EditorSession::emit_action(std::string_view name) {
  if (name.empty()) return;
  write_stdout(editor::action_line(name, capture_state(), editor::edits_base64(parameter_edits_)));
}

void EditorSession::preview_pressed() {
  editor::Controls* controls = window_ ? window_->controls() : nullptr;
  if (!controls || closed_) return;
  const bool was_active = controls->preview_active;
  controls->preview_active = !was_active;
  window_->redraw();
  emit_action(was_active ? "previewStop" : "preview");
}

void EditorSession::close_sequence() {
  if (closed_) return;
  // Set first: a second close returns above, and has_window() turns resize requests away during
  // the teardown.
  closed_ = true;
  if (editor::Controls* controls = window_ ? window_->controls() : nullptr; controls && controls->preview_active) {
    controls->preview_active = false;
    emit_action("previewStop");
  }
  // The final state goes out while the plug-in is still loaded, after an active preview has been
  // stopped.
  emit_action("state");
  close_view();
  if (window_) window_->hide();
  loop_.stop();
}

// Releases the plug-in from the outside in: view, frame, registrations, controller, component,
// module. It can run more than once, since open() and the destructor call it again after
// close_sequence; the members are null by then, so a repeat finds nothing left to release.
void EditorSession::close_view() {
  if (parent_watch_timer_) loop_.remove_timer(std::exchange(parent_watch_timer_, 0));
  if (view_) {
    view_->setFrame(nullptr);
    if (view_attached_) view_->removed();
    view_attached_ = false;
    view_ = nullptr;
  }
  // Drops the frame's own reference to the view too, which has to happen while the module's code
  // is loaded.
  plug_frame_.reset();
  // A view that left a descriptor or a timer behind is never called again: its code goes
  // with the module below.
  loop_.forget_plugin();
  if (loaded_.controller) {
    loaded_.controller->setComponentHandler(nullptr);
    loaded_.controller = nullptr;
  }
  component_handler_.sink = nullptr;
  loaded_.processor = nullptr;
  loaded_.component = nullptr;
  loaded_.provider.reset();
  // Last of the plug-in's objects, because the code of the others lives in it.
  loaded_.module.reset();
  PluginContextFactory::instance().setPluginContext(nullptr);
}

// Runs as a task on the loop's thread. Close and Raise work without controls; the remaining kinds
// change the controls and share one redraw.
void EditorSession::apply(const editor::Command& command) {
  if (command.kind == editor::CommandKind::Close) {
    close_sequence();
    return;
  }
  if (command.kind == editor::CommandKind::Raise) {
    if (window_ && !closed_) window_->raise();
    return;
  }
  editor::Controls* controls = window_ && !closed_ ? window_->controls() : nullptr;
  if (!controls) return;  // the rack slot's layout, or a window already closed
  const editor::Layout layout = editor::layout_for(window_->content().width, window_->content().height, false);
  switch (command.kind) {
    case editor::CommandKind::Target:
      // The main program's "no target" reads in the interface language like the helper's own.
      controls->target = command.text == "未选择音频" ? texts_.no_target : command.text;
      break;
    case editor::CommandKind::Preview:
      controls->preview_active = command.active;
      break;
    case editor::CommandKind::Render:
      controls->progress = editor::progress_look(command.value, command.word, layout.progress_box.width);
      break;
    case editor::CommandKind::Meter:
      controls->meter = editor::meter_look(command.value, layout.meter_box.width);
      // A meter line also settles the Preview look: "playing" and "paused" light it, any other
      // state turns it off.
      controls->preview_active = command.active;
      break;
    case editor::CommandKind::Close:
    case editor::CommandKind::Raise:
      break;
  }
  window_->redraw();
}

// Grows or shrinks the window on the plug-in's request; the window's top edge stays.
tresult EditorSession::resize_requested(IPlugView* view, const ViewRect& rect, double bar) {
  if (same_size(view, rect)) return kResultOk;
  // A request for 200 x 100 gives an area of 240 x 160 and, with bars of 62, a content of 240 x
  // 222.
  const Size area = editor::plugin_area_for(rect.getWidth(), rect.getHeight());
  window_->resize_content({area.width, area.height + static_cast<int>(bar)});
  after_resize();
  // after_resize reported the real area, or nothing while the view is still attaching. If the view
  // does not report the rectangle it asked for, it is given exactly that one.
  if (!same_size(view, rect)) {
    ViewRect asked = rect;
    view->onSize(&asked);
  }
  return kResultOk;
}

void EditorSession::user_resized(Size proposed) {
  if (!window_ || closed_) return;
  proposed = {std::max(proposed.width, minimum_.width), std::max(proposed.height, minimum_.height)};
  Size content = proposed;
  if (view_ && view_->canResize() == kResultTrue) {
    // At 800 x 600 with bars of 62 the view is asked about 800 x 538; if it settles on 800 x 500,
    // the content becomes 800 x 562.
    const Size asked = editor::area_asked_by_user_resize(proposed, window_->bar());
    ViewRect checked(0, 0, asked.width, asked.height);
    view_->checkSizeConstraint(&checked);
    content = editor::content_after_user_resize(size_of(checked), window_->bar());
  }
  window_->resize_content(content);
  after_resize();
}

void EditorSession::after_resize() {
  if (!view_ || !view_attached_) return;
  const editor::Layout layout =
      editor::layout_for(window_->content().width, window_->content().height, standalone_);
  ViewRect area(0, 0, static_cast<int32>(layout.plugin_area.width), static_cast<int32>(layout.plugin_area.height));
  if (!same_size(view_, area)) view_->onSize(&area);
}

void EditorSession::start_parent_process_watch() {
  // QUILLMAR_PARENT_PID takes precedence; the direct parent is the fallback, and the change of
  // parent id is tested for that one alone.
  const auto named = editor::parent_pid_from(std::getenv("QUILLMAR_PARENT_PID"));
  const pid_t watched = named ? *named : ::getppid();
  const bool own_parent = !named;
  // Signal 0 delivers nothing and only checks existence; EPERM still means the process is there.
  // An id below 2 means the parent had already gone at the start.
  parent_watch_timer_ = static_cast<int>(loop_.add_timer(kParentWatchInterval, [this, watched, own_parent] {
    // A helper whose parent died is handed to another process: its parent id changes.
    const bool gone = watched < 2 || (::kill(watched, 0) != 0 && errno != EPERM) ||
                      (own_parent && ::getppid() != watched);
    if (!gone) return;
    loop_.remove_timer(std::exchange(parent_watch_timer_, 0));
    // An orderly close still writes the state line; without an open window only the loop is ended.
    if (window_ && !closed_) close_sequence();
    else loop_.stop();
  }));
}

// Reads standard input on a thread of its own and hands every command it knows to the main
// loop; it holds nothing of the session, only the queue, which outlives the loop.
void EditorSession::start_host_message_reader() {
  std::shared_ptr<editor::TaskQueue> tasks = tasks_;
  auto session_alive = alive_;
  // Detached because read can block for as long as standard input stays open; a join would hold up
  // the end of the session.
  std::thread([tasks, session_alive] {
    // Carries an unfinished line over to the next read: after "CLOSE", a newline and "RAI", the
    // first is handed over and "RAI" is kept.
    std::string pending;
    char chunk[8192];
    const auto hand_over = [&](std::string_view line) {
      if (auto command = editor::parse_command(line)) {
        tasks->post([command = std::move(*command), session_alive] {
          // Read on the loop's thread, the same one that destroys the session and clears it, so a
          // plain pointer is enough.
          if (EditorSession* session = *session_alive) session->apply(command);
        });
      }
    };
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // End of input or an error ends this thread but not the editor, which goes on without
      // commands.
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        hand_over(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
    }
    if (!pending.empty()) hand_over(pending);
  }).detach();
}

}  // namespace

Vst3EditorResult open_vst3_editor(const std::string& path, const std::string& class_id,
                                  const std::string& target_audio, const std::string& state,
                                  const std::string& edits) {
  auto tasks = std::make_shared<editor::TaskQueue>();
  // The session is destroyed on return, while a reader still blocked keeps the queue alive through
  // its own shared pointer.
  EditorSession session(tasks);
  return session.open(path, class_id, target_audio, state, edits);
}

}  // namespace quillmar
