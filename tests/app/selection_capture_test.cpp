#include "app/SelectionCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/ManualExecutor.h"
#include "platform/fake/MemoryAccessibleText.h"
#include "platform/fake/MemoryPasteboard.h"
#include "platform/fake/RecordingKeystrokeSender.h"
#include "platform/fake/ScriptedAccessibility.h"

namespace quorvelle {
namespace {

using namespace std::chrono_literals;
using platform::Keystroke;
using platform::PasteboardItem;

const Keystroke kCopy{"AB03", Keystroke::control};

PasteboardItem textItem(const std::string& text) {
  return PasteboardItem{{{"text/plain", text}}};
}

// The application in front: what it puts on the pasteboard when it receives the copy keystroke.
struct SelectionCaptureTest : testing::Test {
  SelectionCaptureTest() {
    keys.onSend = [this](const Keystroke& k) {
      if (k == kCopy) pasteboard.simulateCopy(frontAppSelection);
    };
  }

  // Starts a capture; the result lands in the returned slot (outer optional: called yet?).
  std::shared_ptr<std::optional<std::optional<std::string>>> capture() {
    auto result = std::make_shared<std::optional<std::optional<std::string>>>();
    capturer.captureSelection([result](std::optional<std::string> text) {
      ASSERT_FALSE(result->has_value()) << "completion called twice";
      *result = std::move(text);
    });
    return result;
  }

  platform::fake::ManualExecutor executor;
  platform::fake::ScriptedAccessibility accessibility;
  platform::fake::MemoryPasteboard pasteboard;
  platform::fake::RecordingKeystrokeSender keys;
  std::optional<std::string> frontAppSelection;  // nothing: the application ignores Ctrl+C
  SelectionCapture capturer{accessibility, pasteboard, keys, executor};
};

TEST_F(SelectionCaptureTest, AccessibilityTextIsUsedAtOnceUntrimmedWithoutTouchingThePasteboard) {
  accessibility.selectedText = "  spaced out \n";
  pasteboard.contents = {textItem("user clipboard")};
  const auto count = pasteboard.changeCount();

  auto result = capture();

  ASSERT_TRUE(result->has_value());  // before captureSelection returned
  EXPECT_EQ(**result, "  spaced out \n");
  EXPECT_TRUE(keys.sent.empty());
  EXPECT_EQ(pasteboard.changeCount(), count);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(SelectionCaptureTest, NoOrEmptyAccessibilityTextFallsBackToTheCopyKeystroke) {
  for (const auto& axText : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    platform::fake::ManualExecutor exec;
    platform::fake::RecordingKeystrokeSender sender;
    platform::fake::MemoryPasteboard board;
    sender.onSend = [&](const Keystroke&) { board.simulateCopy("copied"); };
    accessibility.selectedText = axText;
    SelectionCapture c(accessibility, board, sender, exec);
    std::optional<std::string> got;
    c.captureSelection([&](std::optional<std::string> t) { got = std::move(t); });
    exec.advance(150ms);
    EXPECT_EQ(sender.sent, std::vector<Keystroke>{kCopy});
    EXPECT_EQ(got, "copied");
  }
}

// The application in front answers in its own time: nothing happens until it has, and an empty answer
// still leads to the copy.
TEST_F(SelectionCaptureTest, AnAccessibilityAnswerThatComesLaterIsAwaited) {
  accessibility.answerLater = true;
  frontAppSelection = "copied";
  accessibility.selectedText = "late words";
  auto first = capture();
  EXPECT_FALSE(first->has_value());
  accessibility.answerPending();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, "late words");
  EXPECT_TRUE(keys.sent.empty());

  accessibility.selectedText = "";
  auto second = capture();
  executor.advance(1s);
  EXPECT_TRUE(keys.sent.empty());
  accessibility.answerPending();
  executor.advance(150ms);
  EXPECT_EQ(keys.sent, std::vector<Keystroke>{kCopy});
  EXPECT_EQ(*second, std::optional<std::string>("copied"));
}

TEST_F(SelectionCaptureTest, CopiedTextIsReadAfterTheSettleDelayCountedFromTheKeystroke) {
  frontAppSelection = "hello";
  keys.holdKeys = true;  // the user still holds the hot key
  auto result = capture();

  executor.advance(500ms);
  EXPECT_TRUE(keys.sent.empty());
  EXPECT_FALSE(result->has_value());

  keys.releaseKeys();
  EXPECT_EQ(keys.sent, std::vector<Keystroke>{kCopy});
  executor.advance(149ms);
  EXPECT_FALSE(result->has_value());
  executor.advance(1ms);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "hello");
}

// Nothing copied: the user's own contents are still there, and are left as they are.
TEST_F(SelectionCaptureTest, UnchangedPasteboardGivesNothingAndIsLeftAlone) {
  pasteboard.contents = {textItem("user clipboard")};
  const auto count = pasteboard.changeCount();
  auto result = capture();
  executor.advance(150ms);

  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);  // not the user's clipboard text
  EXPECT_EQ(pasteboard.changeCount(), count);
  EXPECT_EQ(pasteboard.contents, std::vector<PasteboardItem>{textItem("user clipboard")});
}

// The copy waits for the snapshot, however long that takes; a snapshot that cannot be taken whole means
// no copy at all, and nothing selected.
TEST_F(SelectionCaptureTest, TheCopyWaitsForTheSnapshotAndIsNotTypedWhenItCannotBeTaken) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "readable");
    platform::fake::ManualExecutor exec;
    platform::fake::RecordingKeystrokeSender sender;
    platform::fake::MemoryPasteboard board;
    board.contents = {textItem("user clipboard")};
    board.answerLater = true;
    board.unreadable = unreadable;
    sender.onSend = [&](const Keystroke&) { board.simulateCopy("copied"); };
    SelectionCapture c(accessibility, board, sender, exec);
    std::optional<std::optional<std::string>> got;
    c.captureSelection([&](std::optional<std::string> t) { got = std::move(t); });
    exec.advance(1s);
    EXPECT_TRUE(sender.sent.empty()) << "copied before the clipboard was saved";

    board.answerPending();
    exec.runUntilIdle();
    exec.advance(150ms);
    board.answerPending();  // the copied text
    exec.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, unreadable ? std::nullopt : std::optional<std::string>("copied"));
    EXPECT_EQ(sender.sent.size(), unreadable ? 0u : 1u);
    EXPECT_EQ(board.contents, std::vector<PasteboardItem>{textItem("user clipboard")});
  }
}

TEST_F(SelectionCaptureTest, EveryItemAndReadableTypeIsRestoredInOrder) {
  const std::string binary("\x89PNG\0\r\n\0", 8);
  pasteboard.contents = {
      PasteboardItem{{{"text/html", "<b>rich</b>"}, {"text/plain", "rich"}, {"application/x-broken", "?"}}},
      PasteboardItem{{{"image/png", binary}}},
  };
  pasteboard.unreadableTypes = {"application/x-broken"};
  frontAppSelection = "selected";

  auto result = capture();
  executor.advance(150ms);

  EXPECT_EQ(**result, "selected");
  pasteboard.unreadableTypes.clear();
  EXPECT_EQ(pasteboard.contents, (std::vector<PasteboardItem>{
                                     PasteboardItem{{{"text/html", "<b>rich</b>"}, {"text/plain", "rich"}}},
                                     PasteboardItem{{{"image/png", binary}}},
                                 }));
}

TEST_F(SelectionCaptureTest, CopiedTextIsTrimmedOfUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n  \r\n", ""},  // only white space: empty, not nothing
      {"\n  two words\t\n", "two words"},
      {"\u00a0\u3000nbsp\u2029", "nbsp"},
      {"inner  \n  space", "inner  \n  space"},
  };
  for (const auto& [copied, expected] : cases) {
    frontAppSelection = copied;
    auto result = capture();
    executor.advance(150ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, expected) << copied;
  }
}

TEST_F(SelectionCaptureTest, EmptyPasteboardStaysEmptyAfterTheCopyWasRead) {
  frontAppSelection = "copied";
  auto result = capture();
  executor.advance(150ms);
  EXPECT_EQ(**result, "copied");
  EXPECT_TRUE(pasteboard.contents.empty());
}

// A second press while the first capture waits for its copy must not snapshot the first capture's copied
// text as if it were the user's clipboard.
TEST_F(SelectionCaptureTest, OverlappingCapturesRunOneAfterTheOtherAndKeepTheUserClipboard) {
  pasteboard.contents = {textItem("user clipboard")};
  frontAppSelection = "first";
  auto first = capture();
  executor.advance(50ms);
  frontAppSelection = "second";
  auto second = capture();
  EXPECT_EQ(keys.sent.size(), 1u);  // the second keystroke waits

  executor.advance(100ms);
  EXPECT_EQ(**first, "first");
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(keys.sent.size(), 2u);

  executor.advance(150ms);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, "second");
  EXPECT_EQ(pasteboard.contents, std::vector<PasteboardItem>{textItem("user clipboard")});
}

TEST_F(SelectionCaptureTest, RefusedRestoreStillCompletes) {
  pasteboard.contents = {textItem("user clipboard")};
  frontAppSelection = "copied";
  auto result = capture();
  pasteboard.refuseWrites = true;
  executor.advance(150ms);
  EXPECT_EQ(**result, "copied");
}

TEST_F(SelectionCaptureTest, DestroyedCaptureDropsItsPendingCompletion) {
  frontAppSelection = "copied";
  bool called = false;
  {
    SelectionCapture shortLived(accessibility, pasteboard, keys, executor);
    shortLived.captureSelection([&](std::optional<std::string>) { called = true; });
  }
  executor.advance(1s);
  EXPECT_FALSE(called);

  // Also when the accessibility service answers after the capture has gone.
  accessibility.answerLater = true;
  accessibility.selectedText = "late words";
  {
    SelectionCapture shortLived(accessibility, pasteboard, keys, executor);
    shortLived.captureSelection([&](std::optional<std::string>) { called = true; });
  }
  accessibility.answerPending();
  executor.advance(1s);
  EXPECT_FALSE(called);
}

// An application that owns the clipboard may copy onto it without claiming it again: the change count
// stays, and only the contents tell that it copied. Only the focused window's application is asked.
TEST_F(SelectionCaptureTest, ACopyOntoTheFocusedApplicationsOwnClipboardIsSeenByItsContents) {
  struct Case {
    const char* name;
    bool focusedOwnsClipboard;
    std::string copied;  // what the application puts on its clipboard without claiming it
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the focused application's clipboard changed", true, "  the selection\n", "the selection"},
      {"the focused application's clipboard holds the same", true, "user clipboard", std::nullopt},
      {"another application's clipboard is not looked into", false, "the selection", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::ManualExecutor exec;
    platform::fake::RecordingKeystrokeSender sender;
    platform::fake::MemoryPasteboard board;
    board.contents = {textItem("user clipboard")};
    const auto saved = board.contents;
    sender.onSend = [&](const Keystroke&) { board.simulateCopyWithoutClaim(c.copied); };
    platform::fake::ScriptedAccessibility ax;
    ax.ownsClipboard = c.focusedOwnsClipboard;
    SelectionCapture capturer2(ax, board, sender, exec);
    std::optional<std::optional<std::string>> got;
    capturer2.captureSelection([&](std::optional<std::string> t) { got = std::move(t); });
    exec.advance(150ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
    if (c.expected) {
      EXPECT_EQ(board.contents, saved) << "the user's clipboard is put back";
    }
  }
}

TEST_F(SelectionCaptureTest, RequestAccessibility) {
  struct Case {
    bool trusted;
    bool urlOpens;
    AccessibilityRequestResult expected;
    std::size_t urlsOpened;
  };
  const Case cases[] = {
      {true, false, AccessibilityRequestResult::trusted, 0},
      {false, true, AccessibilityRequestResult::settingsOpened, 1},
      {false, false, AccessibilityRequestResult::failed, 1},
  };
  for (const auto& c : cases) {
    platform::fake::ScriptedAccessibility ax;
    ax.trusted = c.trusted;
    ax.urlOpens = c.urlOpens;
    SelectionCapture capturer2(ax, pasteboard, keys, executor);
    EXPECT_EQ(capturer2.requestAccessibility(), c.expected);
    ASSERT_EQ(ax.openedURLs.size(), c.urlsOpened);
    if (c.urlsOpened) {
      EXPECT_EQ(ax.openedURLs[0], SelectionCapture::privacyPaneURL);
    }
  }
}

TEST_F(SelectionCaptureTest, PostCommandKeySendsThePhysicalKeyWithControl) {
  capturer.postCommandKey(SelectionCapture::pasteKeyCode);
  capturer.postCommandKey(SelectionCapture::copyKeyCode);
  capturer.postCommandKey(0x7f);  // no key there: dropped
  EXPECT_EQ(keys.sent, (std::vector<Keystroke>{{"AB04", Keystroke::control}, kCopy}));
}

// A terminal takes its own copy and paste keys; one that has none gets no keystroke, and its copy
// fallback gives nothing without touching the pasteboard; nor does one that copies only a selection known
// to be there (an X terminal that does not own PRIMARY has nothing selected), which still gets its paste key.
TEST_F(SelectionCaptureTest, TerminalsGetTheirOwnCopyAndPasteKeysOrNone) {
  using platform::CopyPasteKeys;
  accessibility.copyPasteKeys = CopyPasteKeys::withShift;
  capturer.postCommandKey(SelectionCapture::pasteKeyCode);
  auto result = capture();
  executor.advance(150ms);
  ASSERT_TRUE(result->has_value());
  const std::uint8_t shifted = Keystroke::control | Keystroke::shift;
  EXPECT_EQ(keys.sent, (std::vector<Keystroke>{{"AB04", shifted}, {"AB03", shifted}}));
  // What each keystroke is for goes with it, whatever its keys: a sender that cannot type it says so.
  ASSERT_EQ(keys.sent.size(), 2u);
  EXPECT_EQ(keys.sent[0].use, Keystroke::Use::paste);
  EXPECT_EQ(keys.sent[1].use, Keystroke::Use::copy);

  keys.sent.clear();
  accessibility.copyPasteKeys = CopyPasteKeys::none;
  pasteboard.contents = {textItem("user clipboard")};
  const auto count = pasteboard.changeCount();
  capturer.postCommandKey(SelectionCapture::pasteKeyCode);
  result = capture();
  executor.advance(150ms);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);
  EXPECT_TRUE(keys.sent.empty());
  EXPECT_EQ(pasteboard.changeCount(), count);

  keys.sent.clear();
  accessibility.copyPasteKeys = CopyPasteKeys::withShift;
  accessibility.copiesOnlyASelection = true;
  capturer.postCommandKey(SelectionCapture::pasteKeyCode);
  result = capture();
  executor.advance(150ms);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);
  EXPECT_EQ(keys.sent, (std::vector<Keystroke>{{"AB04", shifted}}));
  EXPECT_EQ(pasteboard.changeCount(), count);
}

// A Wayland-native application in front: the accessibility bus is asked first, and what it reads there
// is replaced there, with no keystroke and the clipboard untouched.
struct AccessibleTextCaptureTest : SelectionCaptureTest {
  AccessibleTextCaptureTest() {
    accessibility.reachesFocused = false;
    editor.text = "hello wayland world";
    editor.selectionStart = 6;
    editor.selectionEnd = 13;
    pasteboard.contents = {textItem("user clipboard")};
  }
  // Captures with a beyond-reach callback; "beyond" lands in the result when that runs.
  std::optional<std::optional<std::string>> captureOnce() {
    std::optional<std::optional<std::string>> result;
    accessibleCapturer.captureSelection([&](std::optional<std::string> text) { result = std::move(text); },
                                        [&] { result = std::optional<std::string>("beyond"); });
    executor.advance(1s);
    return result;
  }
  platform::fake::MemoryAccessibleText editor;
  SelectionCapture accessibleCapturer{accessibility, pasteboard, keys, executor, &editor};
};

TEST_F(AccessibleTextCaptureTest, AWaylandSelectionIsReadAndReplacedThroughTheAccessibilityBus) {
  const auto count = pasteboard.changeCount();
  EXPECT_EQ(captureOnce(), std::optional<std::string>("wayland"));
  ASSERT_TRUE(accessibleCapturer.selectionIsAccessibleText());

  std::optional<bool> replaced;
  accessibleCapturer.replaceAccessibleSelection("Wayland!", [&](bool ok) { replaced = ok; });
  EXPECT_EQ(replaced, true);
  EXPECT_EQ(editor.text, "hello Wayland! world");
  EXPECT_TRUE(keys.sent.empty());
  EXPECT_EQ(pasteboard.changeCount(), count);
  EXPECT_EQ(pasteboard.string(), "user clipboard");
  // One replacement per selection read.
  EXPECT_FALSE(accessibleCapturer.selectionIsAccessibleText());
  accessibleCapturer.replaceAccessibleSelection("again", [&](bool ok) { replaced = ok; });
  EXPECT_EQ(replaced, false);
  EXPECT_EQ(editor.text, "hello Wayland! world");
}

// Where the bus has nothing (no focused text, no selection), the capture goes on as before: the X side's
// answer, else the plain "cannot read" path; X windows never ask the bus.
TEST_F(AccessibleTextCaptureTest, WithoutAnAccessibleSelectionTheCaptureGoesOnAsBefore) {
  struct Case {
    const char* name;
    bool focused;
    std::size_t start, end;
    std::optional<std::string> xSide;
    std::optional<std::string> expected;
  };
  for (const auto& c : {Case{"no focused text", false, 6, 13, std::nullopt, "beyond"},
                        Case{"no selection", true, 6, 6, std::nullopt, "beyond"},
                        Case{"the X side's answer", true, 6, 6, "shared primary", "shared primary"}}) {
    SCOPED_TRACE(c.name);
    editor.focused = c.focused;
    editor.selectionStart = c.start;
    editor.selectionEnd = c.end;
    accessibility.selectedText = c.xSide;
    EXPECT_EQ(captureOnce(), c.expected);
    EXPECT_FALSE(accessibleCapturer.selectionIsAccessibleText());
    EXPECT_TRUE(keys.sent.empty());
  }

  accessibility.reachesFocused = true;
  accessibility.selectedText = "x word";
  const int reads = editor.reads;
  EXPECT_EQ(captureOnce(), std::optional<std::string>("x word"));
  EXPECT_EQ(editor.reads, reads);
  EXPECT_FALSE(accessibleCapturer.selectionIsAccessibleText());
}

TEST_F(AccessibleTextCaptureTest, AReadOnlyOrChangedElementIsNotReplaced) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "changed since");
    editor.text = "hello wayland world";
    editor.editable = !readOnly;
    ASSERT_EQ(captureOnce(), std::optional<std::string>("wayland"));
    if (!readOnly) editor.text = "hello wayfarer world";
    const auto before = editor.text;
    std::optional<bool> replaced;
    accessibleCapturer.replaceAccessibleSelection("Wayland!", [&](bool ok) { replaced = ok; });
    EXPECT_EQ(replaced, false);
    EXPECT_EQ(editor.text, before);
  }
}

// A Wayland-native application in front whose keystrokes the desktop delivers: the bus, then the
// accessibility service (a shared primary selection), then the copy keystroke, each only when the one
// before gave nothing; and where keystrokes do not reach it, the plain "cannot" path.
TEST_F(AccessibleTextCaptureTest, AWaylandApplicationIsReadThroughTheBusThenThePrimarySelectionThenACopy) {
  struct Case {
    const char* name;
    bool busSelection;
    std::optional<std::string> primary;
    bool keysReach;
    std::optional<std::string> expected;
    bool copied;  // the copy keystroke went out
    bool fromBus;
    bool busTerminal = false;  // a terminal that takes a copy key only for a selection known to be there
  };
  const Case cases[] = {
      {"the bus", true, "primary", true, "wayland", false, true},
      {"the primary selection", false, "primary words", true, "primary words", false, false},
      {"the copy keystroke", false, std::nullopt, true, "copied words", true, false},
      {"empty primary: the copy keystroke", false, "", true, "copied words", true, false},
      {"no keys: cannot", false, std::nullopt, false, "beyond", false, false},
      {"no keys: the primary selection", false, "primary words", false, "primary words", false, false},
      // Nothing selected there: its copy key may reach the command as Ctrl+C.
      {"a terminal on the bus, nothing selected: no copy key", false, std::nullopt, true, "beyond", false,
       false, true},
      {"a terminal on the bus: the primary selection", false, "primary words", true, "primary words", false,
       false, true},
      {"a terminal on the bus: its selection", true, std::nullopt, true, "wayland", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.sent.clear();
    pasteboard.contents = {
        PasteboardItem{{{"text/plain", "user clipboard"}, {"image/png", std::string("\0\x89P", 3)}}}};
    const auto userClipboard = pasteboard.contents;
    accessibility.waylandNative = true;
    accessibility.reachesFocused = c.keysReach;
    editor.selectionEnd = c.busSelection ? 13 : 6;
    accessibility.copiesOnlyASelection = c.busTerminal;
    accessibility.selectedText = c.primary;
    frontAppSelection = "  copied words\n";
    EXPECT_EQ(captureOnce(), c.expected);
    EXPECT_EQ(!keys.sent.empty(), c.copied);
    EXPECT_EQ(accessibleCapturer.selectionIsAccessibleText(), c.fromBus);
    EXPECT_EQ(pasteboard.contents, userClipboard);
  }
}

}  // namespace
}  // namespace quorvelle
