#include "native/shell/services/deep_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IsAppDeepLink, Accepts) {
  for (const char* text : {"velmora://", "velmora://import?url=https://a/b", "VELMORA://ADD",
                           "VeLmOrA://x", "velmora:// spaced"}) {
    EXPECT_TRUE(is_app_deep_link(text)) << text;
  }
}

TEST(IsAppDeepLink, Rejects) {
  for (const char* text : {"", "velmora:", "velmora:/", "velmora:/x/y", "velmora: //x",
                           " velmora://x", "\tvelmora://x", "xvelmora://", "velmora:\\\\x",
                           "velmor\xD0\xB0://x" /* Cyrillic a */, "https://velmora/",
                           "velmora://import?url=\xff" /* not UTF-8 */, "velmora://\xc0\xaf" /* overlong */}) {
    EXPECT_FALSE(is_app_deep_link(text)) << text;
  }
}

TEST(FilterDeepLinks, KeepsOrderCaseAndDuplicates) {
  EXPECT_THAT(filter_deep_links({"C:\\Program Files\\Velmora\\velmora.exe", "velmora://a", "--minimized",
                                 "VELMORA://B", "velmora://a"}),
              ElementsAre("velmora://a", "VELMORA://B", "velmora://a"));
  EXPECT_THAT(filter_deep_links({"/usr/bin/velmora"}), IsEmpty());
  EXPECT_THAT(filter_deep_links({"velmora://\xff", "velmora://b"}), ElementsAre("velmora://b"));
  EXPECT_THAT(filter_deep_links({}), IsEmpty());
}

TEST(TakePendingDeepLinks, MovesTheQueueOut) {
  PendingDeepLinks queue(std::vector<std::string>{"velmora://1", "VELMORA://2"});
  EXPECT_THAT(take_pending_deep_links(queue), ElementsAre("velmora://1", "VELMORA://2"));
  EXPECT_THAT(take_pending_deep_links(queue), IsEmpty());
}

TEST(TakePendingDeepLinks, BrokenQueueYieldsNothingAndStaysAsItIs) {
  PendingDeepLinks queue(std::vector<std::string>{"velmora://kept"});
  try {
    auto links = queue.lock();
    links->push_back("velmora://half");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(queue.broken());
  EXPECT_THAT(take_pending_deep_links(queue), IsEmpty());
  EXPECT_THAT(*queue.lock(), ElementsAre("velmora://kept", "velmora://half"));
}

TEST(StartupDeepLinks, NoneInThisProcess) {
  EXPECT_THAT(get_startup_deep_links(), IsEmpty());
}

}  // namespace
}  // namespace velmora
