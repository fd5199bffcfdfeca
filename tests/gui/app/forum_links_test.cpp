// Opening a notification's post: only an https:// address reaches the opener, as one
// argument; anything else is refused with the page's text and nothing is started.
#include "gui/app/forum_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::app {
namespace {

TEST(ForumLinks, OnlyHttpsPostAddressesAreOpened) {
  std::vector<std::vector<std::string>> started;
  const platform::Launcher record = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return ok();
  };
  ASSERT_TRUE(open_forum_post("https://forum.example/post?id=7", record).has_value());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].back(), "https://forum.example/post?id=7");

  for (const char* url : {"http://forum.example/post?id=7", "file:///usr/bin/xterm", "javascript:alert(1)", "",
                          "-https://x", "mailto:a@b.c", "/etc/passwd"}) {
    auto refused = open_forum_post(url, record);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), kForumPostRefused) << url;
  }
  EXPECT_EQ(started.size(), 1u) << "nothing else was started";
}

}  // namespace
}  // namespace quillmar::app
