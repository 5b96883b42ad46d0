#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/ManualExecutor.h"
#include "platform/fake/RecordingKeystrokeSender.h"
#include "platform/linux/desktop/wayland/SessionKeystrokeSender.h"

using namespace platform;

namespace {

const Keystroke kPaste{"AB04", Keystroke::control};
const Keystroke kCopy{"AB03", Keystroke::control};

struct Senders {
  fake::RecordingKeystrokeSender xtest, virtualKeyboard, fakeInput, portal;
  bool xReaches = true;
  bool virtualKeyboardUp = true, fakeInputUp = true, portalUp = true;

  SessionKeystrokeSender router() {
    return SessionKeystrokeSender(
        xtest, [this] { return xReaches; },
        {{"virtual keyboard", &virtualKeyboard, [this] { return virtualKeyboardUp; }},
         {"fake input", &fakeInput, [this] { return fakeInputUp; }},
         {"portal", &portal, [this] { return portalUp; }}});
  }
  std::string whoTyped() const {
    std::string who;
    if (!xtest.sent.empty()) who += "xtest ";
    if (!virtualKeyboard.sent.empty()) who += "virtual-keyboard ";
    if (!fakeInput.sent.empty()) who += "fake-input ";
    if (!portal.sent.empty()) who += "portal ";
    return who;
  }
};

TEST(SessionKeystrokeSender, TakesXTestForXWindowsAndTheFirstAvailableWaylandRouteElse) {
  struct Case {
    const char* what;
    bool xReaches, virtualKeyboard, fakeInput, portal;
    const char* typedBy;  // empty: dropped
    bool reaches;
  };
  const Case cases[] = {
      {"an X window focused", true, true, true, true, "xtest ", true},
      {"an X window, no Wayland route", true, false, false, false, "xtest ", true},
      {"Wayland-native on sway", false, true, false, false, "virtual-keyboard ", true},
      {"Wayland-native on KWin 6", false, false, true, true, "fake-input ", true},
      {"Wayland-native through the portal", false, false, false, true, "portal ", true},
      {"Wayland-native, nothing types there", false, false, false, false, "", false},
  };
  for (const Case& c : cases) {
    Senders s;
    s.xReaches = c.xReaches;
    s.virtualKeyboardUp = c.virtualKeyboard;
    s.fakeInputUp = c.fakeInput;
    s.portalUp = c.portal;
    auto router = s.router();
    EXPECT_EQ(router.reachesFocusedApplication(), c.reaches) << c.what;
    int posted = 0;
    router.send(kPaste, [&] { ++posted; });
    EXPECT_EQ(s.whoTyped(), c.typedBy) << c.what;
    EXPECT_EQ(posted, 1) << c.what << ": posted runs once, a dropped keystroke's too";
  }
}

TEST(SessionKeystrokeSender, ChoosesTheRouteWhenTheKeystrokesTurnComes) {
  Senders s;
  auto router = s.router();
  s.xtest.holdKeys = true;  // the user still holds the hot key over an X window
  std::vector<std::string> posted;
  router.send(kCopy, [&] { posted.push_back("copy"); });
  // The focus moves to a Wayland-native window before the paste's turn.
  router.send(kPaste, [&] { posted.push_back("paste"); });
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(s.virtualKeyboard.sent.empty()) << "the paste waits for the copy, whatever route it takes";
  s.xReaches = false;
  s.xtest.releaseKeys();
  EXPECT_EQ(s.xtest.sent, std::vector<Keystroke>{kCopy});
  EXPECT_EQ(s.virtualKeyboard.sent, std::vector<Keystroke>{kPaste});
  EXPECT_EQ(posted, (std::vector<std::string>{"copy", "paste"}));
}

TEST(SessionKeystrokeSender, KeepsTheOrderWhenAPostedJobSendsMore) {
  Senders s;
  s.xReaches = false;
  auto router = s.router();
  std::vector<std::string> order;
  s.virtualKeyboard.onSend = [&](const Keystroke& k) { order.push_back(k.keyName); };
  s.virtualKeyboard.holdKeys = true;  // the compositor has not answered yet
  router.send(kCopy, [&] {
    order.push_back("copy posted");
    router.send(kPaste, [&] { order.push_back("paste posted"); });
  });
  router.send(Keystroke{"AC01", Keystroke::control}, [&] { order.push_back("select posted"); });
  EXPECT_TRUE(order.empty());
  s.virtualKeyboard.holdKeys = false;
  s.virtualKeyboard.releaseKeys();
  EXPECT_EQ(order, (std::vector<std::string>{"AB03", "copy posted", "AC01", "select posted", "AB04",
                                             "paste posted"}));
}

TEST(SessionKeystrokeSender, AWaylandRouteThatGoesAwayHandsOverToTheNext) {
  Senders s;
  s.xReaches = false;
  auto router = s.router();
  EXPECT_EQ(router.waylandRoute(), "virtual keyboard");
  s.virtualKeyboardUp = false;  // the compositor connection broke
  EXPECT_EQ(router.waylandRoute(), "fake input");
  s.fakeInputUp = false;
  s.portalUp = false;
  EXPECT_FALSE(router.reachesWaylandApplications());
  EXPECT_EQ(router.waylandRoute(), "");
  s.xReaches = true;
  EXPECT_TRUE(router.reachesFocusedApplication()) << "X windows are still reached";
}

TEST(SessionKeystrokeSender, AWaylandKeystrokeWaitsWhileTheUserHoldsTheHotKey) {
  using std::chrono::milliseconds;
  fake::ManualExecutor executor;
  fake::RecordingKeystrokeSender xtest, fakeInput;
  bool xReaches = false, held = true;
  SessionKeystrokeSender router(xtest, [&] { return xReaches; }, {{"fake input", &fakeInput, {}}},
                                {.held = [&] { return held; }, .executor = &executor});
  int posted = 0;
  router.send(kCopy, [&] { ++posted; });
  executor.advance(milliseconds(500));
  EXPECT_TRUE(fakeInput.sent.empty()) << "Ctrl+C would arrive as Ctrl+Alt+C";
  held = false;  // the desktop reported the release
  executor.advance(milliseconds(10));
  EXPECT_EQ(fakeInput.sent, std::vector<Keystroke>{kCopy});
  EXPECT_EQ(posted, 1);

  // Held for good: typed after the timeout all the same.
  held = true;
  router.send(kPaste, [&] { ++posted; });
  executor.advance(milliseconds(990));
  EXPECT_EQ(fakeInput.sent.size(), 1u);
  executor.advance(milliseconds(10));
  EXPECT_EQ(fakeInput.sent.back(), kPaste);
  EXPECT_EQ(posted, 2);

  // XTest waits for the keys by itself: an X window's keystroke goes to it at once.
  xReaches = true;
  router.send(kPaste);
  EXPECT_EQ(xtest.sent, std::vector<Keystroke>{kPaste});
}

TEST(SessionKeystrokeSender, WithoutWaylandRoutesItIsXTestAlone) {
  fake::RecordingKeystrokeSender xtest;
  SessionKeystrokeSender router(xtest, {}, {{"missing", nullptr, {}}});
  router.send(kPaste);
  EXPECT_EQ(xtest.sent, std::vector<Keystroke>{kPaste});
  EXPECT_FALSE(router.reachesWaylandApplications());
}

}  // namespace
