#pragma once
// The application state on a generated library with the real backend, driven headless:
// a "frame" runs the phases that take background answers into the state (library switch,
// directory counts, pages, the UI-state flush) without drawing, and a test waits frame by
// frame until what it expects has arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/backend/backend.h"
#include "gui/backend/request.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/query_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::app::testing {

class LibraryAppTest : public ::testing::Test {
 protected:
  virtual int asset_count() const { return 300; }

  void SetUp() override {
    auto created = quillmar::testing::QueryFixture::create({.asset_count = asset_count()});
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
  }

  void TearDown() override {
    app_.reset();
    // A sidebar refresh waits on the test's clock before it reads: time moves on here.
    EXPECT_TRUE(quillmar::testing::wait_until([this] {
      clock_->advance(std::chrono::milliseconds(100));
      return backend::live_worker_count() == 0;
    }));
  }

  backend::BackendOptions backend_options() {
    backend::BackendOptions options;
    options.repaint = repaint_;
    options.playback.host = audio_host_;
    options.clock = clock_;
    options.spawn_disk_keepalive = [](auto, auto) {};
    options.open_database = [db = fixture_->db()]() -> Result<std::shared_ptr<db::AppDb>> { return db; };
    return options;
  }

  // A fresh state over the fixture's library, with the test's clock.
  QuillmarApp& make_app() {
    app_.reset();
    app_ = std::make_unique<QuillmarApp>();
    auto built = backend::Backend::create(backend_options());
    EXPECT_TRUE(built) << built.error();
    if (built) app_->backend = std::move(*built);
    app_->ui_state.clock = clock_;
    if (app_->backend) {
      auto databases = app_->backend->core().db->list_databases();
      EXPECT_TRUE(databases) << databases.error();
      if (databases) {
        for (const auto& entry : *databases) {
          if (entry.is_current) app_->library.current_database_name = entry.name;
        }
      }
    }
    return *app_;
  }

  QuillmarApp& app() { return *app_; }

  // The desktop's opener is a fake "xdg-open" first on the PATH that logs its arguments
  // (one a line) into `opener_log()`; no session bus, so nothing else is asked.
  void install_logging_opener() {
    auto& home = fixture_->home();
    home.env().unset("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directories(home.home() / "bin");
    home.env().set("PATH", (home.home() / "bin").string() + ":/usr/bin:/bin");
    {
      std::ofstream script(home.home() / "bin" / "xdg-open");
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opener_log().string() << "'\n";
    }
    std::filesystem::permissions(home.home() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::filesystem::path opener_log() { return fixture_->home().home() / "opener.log"; }
  // What the opener was given so far.
  std::string opened() {
    std::ifstream in(opener_log());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }


  void frame() {
    FrameContext context{*repaint_, clock_->now()};
    poll_database_switch(*app_, context);
    poll_list_pages(*app_, context);
    poll_flush_and_transfers(*app_, context);
  }

  // Frames until `done` holds (at most a few seconds).
  bool frames_until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      frame();
      return done();
    });
  }
  bool frames_until_loaded() {
    return frames_until([&] { return !app_->list.page_loading && !app_->jobs.page_rx; });
  }

  void advance(std::chrono::milliseconds by) { clock_->advance(by); }

  // The look the views draw with: the "morning-mist" theme and its style registry.
  void give_window_look() {
    app().theme.theme = theme::Theme::load_preset("morning-mist");
    app().theme.style_registry =
        std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app().theme.theme));
  }
  // The look and the one library tab a fresh window shows.
  void give_window_look_and_one_tab() {
    give_window_look();
    app().tabs.tab_titles = {"全部素材"};
    app().tabs.tab_ids = {"session-test-0"};
    app().tabs.tab_colors = {"#7A81FF"};
  }

  // The super tags the library holds for the sound at `path` (empty when none).
  std::string stored_super_tag(const std::string& path) {
    auto value = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::string> {
      auto statement = conn.prepare("SELECT COALESCE(super_tag, '') FROM assets WHERE path = ?1");
      if (!statement) return err(statement.error());
      if (auto bound = statement->bind_all(path); !bound) return err(bound.error());
      auto stepped = statement->step();
      if (!stepped || !*stepped) return err("no row");
      return statement->column_text(0);
    });
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::string();
  }

  std::unique_ptr<quillmar::testing::QueryFixture> fixture_;
  std::shared_ptr<backend::testing::FakeRepaint> repaint_ = std::make_shared<backend::testing::FakeRepaint>();
  std::shared_ptr<platform::FakeAudioHost> audio_host_ = std::make_shared<platform::FakeAudioHost>(
      std::vector<platform::AudioDevice>{backend::testing::fake_output_device()});
  std::shared_ptr<clock::ManualSteadyClock> clock_ = std::make_shared<clock::ManualSteadyClock>();
  std::unique_ptr<QuillmarApp> app_;
};

}  // namespace quillmar::app::testing
