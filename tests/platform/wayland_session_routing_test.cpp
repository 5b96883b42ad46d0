#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/MemoryPasteboard.h"
#include "platform/fake/MemoryPrimarySelection.h"
#include "platform/fake/ScriptedAccessibility.h"
#include "platform/linux/desktop/wayland/WaylandSessionAccessibility.h"
#include "platform/linux/desktop/wayland/WaylandSessionPasteboard.h"

namespace platform {
namespace {

// The X side of a Wayland session: X windows it reaches, Wayland-native ones it does not.
struct WaylandSessionRoutingTest : testing::Test {
  WaylandSessionRoutingTest() {
    x11Side.selectedText = "x11 primary";
    x11Side.copyPasteKeys = CopyPasteKeys::withShift;
    x11Side.ownsClipboard = true;
    x11Pasteboard.contents = {PasteboardItem{{{"text/plain", "x11 clipboard"}}}};
    wayland.contents = {PasteboardItem{{{"text/plain", "wayland clipboard"}}}};
  }
  void focusWaylandNative(bool native) {
    x11Side.waylandNative = native;
    x11Side.reachesFocused = !native;
  }
  std::optional<std::string> selectedText() {
    std::optional<std::optional<std::string>> result;
    accessibility.readFocusedSelectedText([&](std::optional<std::string> text) { result = std::move(text); });
    EXPECT_TRUE(result.has_value()) << "no answer";
    return result.value_or(std::nullopt);
  }
  std::optional<std::string> clipboardText() {
    std::optional<std::string> result;
    pasteboard.readString([&](std::optional<std::string> text) { result = std::move(text); });
    return result;
  }

  fake::ScriptedAccessibility x11Side;
  fake::MemoryPasteboard x11Pasteboard;
  fake::MemoryPasteboard wayland;
  fake::MemoryPrimarySelection primary;
  WaylandSessionPasteboard pasteboard{x11Pasteboard, wayland, x11Side};
  WaylandSessionAccessibility accessibility{x11Side, &primary};
};

// Each call goes to the clipboard of the window in front; the change count moves with either.
TEST_F(WaylandSessionRoutingTest, ThePasteboardFollowsTheFocusedWindow) {
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "Wayland-native window" : "X window");
    focusWaylandNative(native);
    fake::MemoryPasteboard& served = native ? wayland : x11Pasteboard;
    fake::MemoryPasteboard& other = native ? x11Pasteboard : wayland;
    const auto otherContents = other.contents;
    EXPECT_EQ(clipboardText(), native ? "wayland clipboard" : "x11 clipboard");
    const auto before = pasteboard.changeCount();
    EXPECT_TRUE(pasteboard.writeString("written"));
    EXPECT_EQ(served.string(), "written");
    EXPECT_EQ(other.contents, otherContents);
    EXPECT_GT(pasteboard.changeCount(), before);
    pasteboard.clearContents();
    EXPECT_TRUE(served.contents.empty());
    EXPECT_TRUE(pasteboard.writePrimarySelection("primary words"));
    EXPECT_EQ(served.primarySelection, "primary words");
    EXPECT_FALSE(other.primarySelection.has_value());
    served.primarySelection.reset();
    served.contents = {PasteboardItem{{{"text/plain", native ? "wayland clipboard" : "x11 clipboard"}}}};
  }
  // Another application's copy on either side moves the count, whichever window is in front.
  for (fake::MemoryPasteboard* side : {&x11Pasteboard, &wayland}) {
    const auto before = pasteboard.changeCount();
    side->simulateCopy("copied");
    EXPECT_GT(pasteboard.changeCount(), before);
  }
}

// X windows are the X side's; a Wayland-native window's selection is the primary selection when that
// is new since the last read of it, and its keys reach it when the keystroke side says so.
TEST_F(WaylandSessionRoutingTest, AWaylandNativeWindowIsReadThroughAFreshPrimarySelection) {
  focusWaylandNative(false);
  EXPECT_EQ(selectedText(), "x11 primary");
  EXPECT_TRUE(accessibility.reachesFocusedApplication());
  EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), CopyPasteKeys::withShift);
  EXPECT_TRUE(accessibility.focusedWindowOwnsClipboard());
  EXPECT_EQ(primary.reads, 0);

  focusWaylandNative(true);
  primary.text = "selected before";  // before the program started
  EXPECT_TRUE(accessibility.focusedWindowIsWaylandNative());
  EXPECT_FALSE(accessibility.focusedWindowOwnsClipboard());
  struct Step {
    const char* name;
    std::optional<std::string> selected;  // a selection gesture somewhere first (nothing: none)
    bool gesture;
    std::optional<std::string> expected;
    bool takenOnTheBus = false;  // the request took its selection from the accessibility bus instead
  };
  const Step steps[] = {
      {"what was selected before the program started is not taken", std::nullopt, false, std::nullopt},
      {"a new selection is taken", "hello", true, "hello"},
      {"the same one, unchanged since, is not", std::nullopt, false, std::nullopt},
      {"a new selection of the same words is", "hello", true, "hello"},
      {"an emptied selection gives nothing", "", true, ""},
      {"a selection the bus gave at the last request", "world", true, std::nullopt, true},
      {"is not new at the next, in another application", std::nullopt, false, std::nullopt},
      {"a new one after it is", "again", true, "again"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.gesture) primary.select(step.selected);
    if (step.takenOnTheBus) {
      accessibility.selectionTakenElsewhere();
      continue;
    }
    EXPECT_EQ(selectedText(), step.expected);
  }

  EXPECT_FALSE(accessibility.reachesFocusedApplication()) << "keys reach nothing until the sender says so";
  EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), CopyPasteKeys::none);
  bool keysReach = true;
  accessibility.setKeystrokeReach([&] { return keysReach; });
  // Keys would reach it, but nobody tells which application it is: it may be a terminal, where Ctrl+C
  // interrupts the command running there.
  EXPECT_FALSE(accessibility.reachesFocusedApplication());
  EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), CopyPasteKeys::none);
  std::optional<WaylandSessionAccessibility::FocusedApplication> focusedApp;
  accessibility.setFocusedApplication([&] { return focusedApp; });
  EXPECT_FALSE(accessibility.reachesFocusedApplication()) << "the compositor knows no focused application";
  EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), CopyPasteKeys::none);
  struct Application {
    const char* id;
    std::optional<bool> terminal;  // as the process behind its window or the accessibility bus tells
    CopyPasteKeys keys;
    // No copy key without a selection known to be there: for any terminal, named or not, and for an
    // application that nothing tells apart from one.
    bool copiesOnlyASelection;
  };
  const Application applications[] = {
      {"org.kde.kwrite", false, CopyPasteKeys::standard, false},
      {"gedit", false, CopyPasteKeys::standard, false},
      {"org.kde.kwrite", std::nullopt, CopyPasteKeys::standard, true},
      {"foot", false, CopyPasteKeys::withShift, true},
      {"foot", true, CopyPasteKeys::withShift, true},
      {"org.gnome.Console", false, CopyPasteKeys::withShift, true},
      {"kgx", std::nullopt, CopyPasteKeys::withShift, true},
      {"org.gnome.Terminal", false, CopyPasteKeys::withShift, true},
      {"org.kde.konsole", false, CopyPasteKeys::withShift, true},
      {"org.kde.konsole", std::nullopt, CopyPasteKeys::withShift, true},
      {"Alacritty", false, CopyPasteKeys::withShift, true},
      {"footclient", false, CopyPasteKeys::withShift, true},
      {"dropdown", true, CopyPasteKeys::withShift, true},
      {"some-vte-terminal", true, CopyPasteKeys::withShift, true},
      {"xterm", true, CopyPasteKeys::none, true},
  };
  for (const auto& application : applications) {
    const char* kind = !application.terminal   ? " (unknown)"
                       : *application.terminal ? " (terminal)"
                                               : " (other)";
    SCOPED_TRACE(std::string(application.id) + kind);
    focusedApp = WaylandSessionAccessibility::FocusedApplication{application.id, application.terminal};
    EXPECT_TRUE(accessibility.reachesFocusedApplication());
    EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), application.keys);
    EXPECT_EQ(accessibility.focusedTerminalCopiesOnlyASelection(), application.copiesOnlyASelection);
  }
  keysReach = false;
  EXPECT_FALSE(accessibility.reachesFocusedApplication());
  EXPECT_EQ(accessibility.focusedWindowCopyPasteKeys(), CopyPasteKeys::none);

  // Where the compositor shares no primary selection, the X side answers as before.
  primary.shared = false;
  EXPECT_FALSE(accessibility.readsWaylandSelectionGestures());
  primary.select("never read");
  EXPECT_EQ(selectedText(), "x11 primary");
  // A compositor that shares Wayland-native applications' selections with X clients (mutter): a selection
  // made there is read, through the X side.
  accessibility.setSelectionsSharedWithX11(true);
  EXPECT_TRUE(accessibility.readsWaylandSelectionGestures());
  EXPECT_EQ(selectedText(), "x11 primary");
}

}  // namespace
}  // namespace platform
