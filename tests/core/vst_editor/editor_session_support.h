#pragma once
// Editor sessions against a stand-in "edit" helper: a shell script found through the rack
// manager's locator that speaks the editor line protocol (and hands every other
// sub-command to the real helper, so previews and renders run the real plug-in). It
// records its arguments, environment and every command line it reads per session; on
// "CLOSE" it writes "state" and its result, unless told to ignore it; a line "SAY\t<json>"
// makes it write that JSON line, so a test scripts the events the main side receives
// ("SAYN\t" writes several lines at once, separated by a backslash and n).
// The catalogue holds the test gain under PLUGIN_ID; the playback runs on the fake device.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/helper_payload.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/vst_editor/editor_events.h"
#include "core/vst_editor/editor_sessions.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::vst_editor_test {

using dsp_rack_commands::DspRackManager;
using dsp_rack_commands::VstEditorBridgeState;
using dsp_rack_commands::VstEditorTargetState;

inline constexpr const char* PLUGIN_ID = "vst3:00000000000000000000000000000001";
inline constexpr const char* PLUGIN_NAME = "QM Gain";
// The test gain's state at 0.25, which halves every sample.
inline constexpr const char* HALVING_STATE = "AAAAAAAA0D8=";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class EditorSessionTest : public playback_engine::testing::PlaybackHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlaybackHomeTest::SetUp());
    std::signal(SIGPIPE, SIG_IGN);
    set_mode("open");
    ::setenv("QM_STANDIN_DIR", stand_in_dir_.path().c_str(), 1);
    ::setenv("QM_REAL_HELPER", quillmar::testing::test_plugin_host().c_str(), 1);
    write_stand_in();
    auto opened = GlobalDb::open_at(stand_in_dir_.path() / "vst_plugins.db");
    ASSERT_TRUE(opened) << opened.error();
    catalogue_ = *opened;
    VstPluginInput gain;
    gain.id = PLUGIN_ID;
    gain.format = "vst3";
    gain.path = quillmar::testing::test_plugin_bundle("qm_gain").string();
    gain.name = PLUGIN_NAME;
    gain.class_id = std::string(" ") + quillmar::testing::TEST_GAIN_CLASS_ID + " ";
    gain.has_editor = true;
    gain.scan_status = "ok";
    ASSERT_TRUE(catalogue_->upsert_vst_plugin(gain));
    bridge_ = std::make_shared<VstEditorBridgeState>();
    target_ = std::make_shared<VstEditorTargetState>();
    build_app(stand_in_);
  }

  // Children of the test other than those it had before (an X server of its own).
  std::vector<pid_t> helper_children() const {
    std::vector<pid_t> found;
    for (pid_t pid : quillmar::testing::child_processes()) {
      if (std::find(other_children_.begin(), other_children_.end(), pid) == other_children_.end()) found.push_back(pid);
    }
    return found;
  }

  // The handle with a rack manager whose locator finds `helper`.
  void build_app(const std::filesystem::path& helper) {
    rack_ = std::make_shared<DspRackManager>([helper] { return std::optional(helper); });
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder()
               .event_sink(std::move(sender))
               .manage(shared_db())
               .manage(resolver_)
               .manage(manager_)
               .manage(rack_)
               .manage(bridge_)
               .manage(target_)
               .build();
  }

  // Every session ends and every helper is reaped before the next test.
  void TearDown() override {
    bridge_->close_all_editors();
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return bridge_->session_count() == 0; }, std::chrono::seconds(20)));
    PlaybackHomeTest::TearDown();
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return helper_children().empty(); }, std::chrono::seconds(20)));
    ::unsetenv("QM_STANDIN_MODE");
  }

  void write_stand_in() {
    stand_in_ = stand_in_dir_.path() / "quillmar-plugin-host";
    std::ofstream out(stand_in_);
    out << R"SH(#!/bin/sh
[ "$1" = "edit" ] || exec "$QM_REAL_HELPER" "$@"
log="$QM_STANDIN_DIR/session-$(date +%s%N)-$$"
{ for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'env=%s|%s\n' "$QUILLMAR_PARENT_PID" "$QUILLMAR_DSP_RACK"
  case "$5" in @*) [ -f "${5#@}" ] && echo "state-file=present";; esac; } > "$log.part"
: > "$log.in"
mv "$log.part" "$log.args"
if [ "$QM_STANDIN_MODE" = fail ]; then
  echo 'PlugProvider: component failed to initialize'
  echo '{"ok":false,"error":"  boom  ","plugin":{}}'
  exit 1
fi
echo 'PlugProvider: a plain diagnostic line'
echo '{"event":"open"}'
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log.in"
  case "$line" in
    CLOSE)
      if [ "$QM_STANDIN_MODE" = ignore-close ]; then exec >&-; exec sleep 60; fi
      echo '{"event":"state","stateBase64":"","parameterEditsBase64":""}'
      echo '{"ok":true,"error":"","plugin":{}}'
      exit 0;;
    "SAY	"*) printf '%s\n' "${line#SAY	}";;
    "SAYN	"*) printf '%b\n' "${line#SAYN	}";;
  esac
done
)SH";
    out.close();
    std::filesystem::permissions(stand_in_, std::filesystem::perms::owner_all);
  }
  void set_mode(const std::string& mode) { ::setenv("QM_STANDIN_MODE", mode.c_str(), 1); }

  Result<void> open_editor(const std::optional<std::string>& asset_ref, const std::optional<std::string>& path,
                           const std::optional<std::string>& slot_id) {
    return dsp_rack_commands::plugin_open_editor_resolved(PLUGIN_ID, asset_ref, path, slot_id, app_, *catalogue_,
                                                          *target_);
  }

  // The sessions the stand-in recorded, oldest first.
  std::vector<std::filesystem::path> sessions() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(stand_in_dir_.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("session-") && name.ends_with(".args")) {
        found.push_back(entry.path().parent_path() / name.substr(0, name.size() - 5));
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> args_of(const std::filesystem::path& session) const {
    return split_lines(read_text(session.string() + ".args"));
  }
  std::vector<std::string> input_of(const std::filesystem::path& session) const {
    return split_lines(read_text(session.string() + ".in"));
  }
  // Waits until the stand-in of `session` has read `count` lines.
  bool wait_for_input(const std::filesystem::path& session, std::size_t count) const {
    return quillmar::testing::wait_until([&] { return input_of(session).size() >= count; });
  }

  // The next editor status event (null after the patience).
  nlohmann::json next_status() {
    for (;;) {
      auto event = events_.recv_timeout(std::chrono::seconds(20));
      if (!event) return nullptr;
      if (event->name == app_runtime::EVENT_VST_EDITOR_EVENT) return event->payload;
    }
  }
  // Status events until one with `action` and `status` came (that one included).
  std::vector<nlohmann::json> statuses_until(const std::string& action, const std::string& status) {
    std::vector<nlohmann::json> seen;
    for (auto event = next_status(); !event.is_null(); event = next_status()) {
      seen.push_back(event);
      if (event["action"] == action && event["status"] == status) return seen;
    }
    ADD_FAILURE() << "no " << action << " " << status << " status came";
    return seen;
  }

  // Scripts one event line of every session of the plug-in.
  void say(const nlohmann::json& event) { bridge_->send_to_plugin(PLUGIN_ID, "SAY\t" + event.dump()); }
  // Two event lines written at once, so the main side reads them together.
  void say_both(const nlohmann::json& first, const nlohmann::json& second) {
    bridge_->send_to_plugin(PLUGIN_ID, "SAYN\t" + first.dump() + "\\n" + second.dump());
  }

  quillmar::testing::TempDir stand_in_dir_;
  std::filesystem::path stand_in_;
  std::shared_ptr<GlobalDb> catalogue_;
  std::shared_ptr<DspRackManager> rack_;
  std::shared_ptr<VstEditorBridgeState> bridge_;
  std::shared_ptr<VstEditorTargetState> target_;
  Receiver<app_runtime::CoreEvent> events_;
  std::vector<pid_t> other_children_;
};

}  // namespace quillmar::vst_editor_test
