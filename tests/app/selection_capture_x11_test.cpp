#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/SelectionCapture.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"
#include "platform/linux/desktop/x11/X11Accessibility.h"
#include "platform/linux/desktop/x11/X11ClipboardPasteboard.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "platform/linux/desktop/x11/X11Reply.h"
#include "platform/linux/desktop/x11/XTestKeystrokeSender.h"
#include "tests/support/Eventually.h"
#include "tests/support/qt/DesktopTools.h"
#include "tests/support/qt/TkTextWindow.h"

namespace quorvelle {
namespace {

using quorvelle::test::waitUntil;

using namespace std::chrono_literals;

// Counts what reaches the real sender.
struct CountingSender final : platform::KeystrokeSender {
  explicit CountingSender(platform::KeystrokeSender& real) : real(real) {}
  void send(const platform::Keystroke& k, platform::Job posted) override {
    ++count;
    real.send(k, std::move(posted));
  }
  platform::KeystrokeSender& real;
  int count = 0;
};

// The longest time the event loop went without turning, from construction on: a frozen program turns it
// not at all.
class EventLoopGaps {
 public:
  EventLoopGaps() {
    QObject::connect(&ticker_, &QTimer::timeout,
                     [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
    ticker_.start(10);
    sinceTick_.start();
  }
  qint64 longest() const { return longest_; }

 private:
  QElapsedTimer sinceTick_;
  qint64 longest_ = 0;
  QTimer ticker_;
};

// Runs a peer to its end while our event loop keeps serving the selections we own.
QByteArray run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForStarted(5000)) << program.toStdString();
  EXPECT_TRUE(
      waitUntil([&] { return p.state() == QProcess::NotRunning; }, "p.state() == QProcess::NotRunning"));
  return p.readAllStandardOutput();
}

QByteArray clipboardAs(const QString& target) {
  return run("xclip", {"-o", "-selection", "clipboard", "-t", target});
}

// A peer that keeps serving what it owns until the test ends.
struct Peer {
  ~Peer() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QProcess process;
};

// How long a capture here waits for the copy to land. The program's own delay is what a responsive
// application needs; the Tk windows of these tests, on a machine busy with other builds, may take longer to
// answer the copy key, and what these tests check is what the capture copies and puts back, not its delay.
constexpr std::chrono::milliseconds kCopySettle{2000};

class SelectionCaptureX11 : public testing::Test {
 protected:
  void SetUp() override {
    x11 = platform::X11Connection::open();
    ASSERT_TRUE(x11);
    ASSERT_TRUE(x11->hasXTest());
    executor = std::make_unique<platform::QtMainExecutor>();
    accessibility = std::make_unique<platform::X11Accessibility>(x11.get(), *executor);
    pasteboard = std::make_unique<platform::X11ClipboardPasteboard>(*x11, *executor);
    xtest = std::make_unique<platform::XTestKeystrokeSender>(*x11, *executor);
    keys = std::make_unique<CountingSender>(*xtest);
    capture = std::make_unique<SelectionCapture>(*accessibility, *pasteboard, *keys, *executor, nullptr,
                                                 kCopySettle);

    field.setWindowTitle("selection-capture-field");
    field.resize(300, 40);
    field.setText("selected words");
    ASSERT_TRUE(quorvelle::test::showAndActivate(field));
    field.setFocus();
    field.selectAll();  // does not set PRIMARY
  }

  void startPeer(Peer& peer, const QString& program, const QStringList& args, const QByteArray& input = {}) {
    peer.process.start(program, args);
    ASSERT_TRUE(peer.process.waitForStarted(5000));
    if (!input.isNull()) {
      peer.process.write(input);
      peer.process.closeWriteChannel();
    }
  }

  void ownClipboardFromAnotherClient(Peer& owner) {
    startPeer(owner, QUORVELLE_BINARY_DIR "/tools/clipboard-owner",
              {"text/plain", "user text", "text/html", "<i>user</i>", "application/x-quorvelle-test",
               "custom bytes"});
    ASSERT_TRUE(waitUntil([&] { return owner.process.canReadLine(); }, "owner.process.canReadLine()"));
    ASSERT_EQ(owner.process.readLine(), "ready\n");
  }

  // PRIMARY holds `text`, owned by a client that has no window in front (xclip).
  void primaryFromABackgroundClient(Peer& xclip, const QByteArray& text) {
    startPeer(xclip, "xclip", {"-quiet", "-selection", "primary"}, text);
    ASSERT_TRUE(waitUntil(
        [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == QString::fromUtf8(text); },
        "QGuiApplication::clipboard()->text(QClipboard::Selection) == QString::fromUtf8(text)"));
  }

  // Another application's text field with the keyboard focus and `text` selected; with
  // `exportSelection` the selection is also PRIMARY.
  std::unique_ptr<test::TkTextWindow> focusedForeignField(const QString& text, bool exportSelection) {
    auto window = std::make_unique<test::TkTextWindow>(test::TkTextWindow::Options{
        .text = text, .geometry = {400, 100, 400, 40}, .exportSelection = exportSelection});
    EXPECT_TRUE(window->isReady()) << "wish did not start (scripts/setup.sh installs tk)";
    window->select(0, static_cast<int>(text.size()));
    window->focus();
    const auto frame = window->window();
    const auto topLevel = frame ? test::topLevelOf(*frame) : std::nullopt;
    EXPECT_TRUE(topLevel);
    // The keystrokes sent next reach the window with the X input focus.
    EXPECT_TRUE(waitUntil([&] { return topLevel && test::focusIsIn(*topLevel); },
                          "the other application's window has the keyboard focus"));
    EXPECT_TRUE(waitUntil([&] { return !field.hasFocus(); }, "!field.hasFocus()"));
    return window;
  }

  // The window that owns CLIPBOARD now.
  xcb_window_t clipboardOwner() const {
    xcb_connection_t* c = x11->connection();
    platform::XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, platform::internAtom(c, "CLIPBOARD")), nullptr));
    return owner ? owner->owner : XCB_NONE;
  }

  std::optional<std::optional<std::string>> captureNow() {
    std::optional<std::optional<std::string>> result;
    capture->captureSelection([&](std::optional<std::string> text) { result = std::move(text); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, "result.has_value()"));
    return result;
  }

  std::unique_ptr<platform::X11Connection> x11;
  std::unique_ptr<platform::QtMainExecutor> executor;
  std::unique_ptr<platform::X11Accessibility> accessibility;
  std::unique_ptr<platform::X11ClipboardPasteboard> pasteboard;
  std::unique_ptr<platform::XTestKeystrokeSender> xtest;
  std::unique_ptr<CountingSender> keys;
  std::unique_ptr<SelectionCapture> capture;
  QLineEdit field;
};

// PRIMARY still holds words selected earlier in another application; the focused window's own
// selection, which it keeps to itself, is what the user has in front: copied, with the user's clipboard
// put back afterwards.
TEST_F(SelectionCaptureX11, StalePrimaryIsIgnoredTheFocusedWindowIsCopiedAndTheClipboardRestored) {
  EXPECT_TRUE(accessibility->isTrusted());
  Peer owner;
  ownClipboardFromAnotherClient(owner);
  Peer stale;
  primaryFromABackgroundClient(stale, "stale words");
  const auto foreign = focusedForeignField("selected words", false);

  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "selected words");
  EXPECT_EQ(keys->count, 1);

  // The owner lost the clipboard to the copy; what xclip reads now is our restored copy of its data.
  owner.process.kill();
  owner.process.waitForFinished(5000);
  const QByteArray targets = clipboardAs("TARGETS");
  for (const char* type : {"text/plain", "text/html", "application/x-quorvelle-test"})
    EXPECT_TRUE(targets.split('\n').contains(type)) << type << " missing from\n" << targets.toStdString();
  EXPECT_EQ(clipboardAs("text/html"), "<i>user</i>");
  EXPECT_EQ(clipboardAs("application/x-quorvelle-test"), "custom bytes");
  EXPECT_EQ(clipboardAs("UTF8_STRING"), "user text");
}

TEST_F(SelectionCaptureX11, PrimaryOfTheFocusedApplicationIsReadWithoutAKeystroke) {
  Peer owner;
  ownClipboardFromAnotherClient(owner);
  const auto foreign = focusedForeignField("  primary wörds ", true);
  const auto count = pasteboard->changeCount();

  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "  primary wörds ");
  // The capture is over: had it sent the copy keystroke, the sender would have counted it.
  EXPECT_EQ(keys->count, 0);
  EXPECT_EQ(pasteboard->changeCount(), count);
  EXPECT_EQ(clipboardAs("text/html"), "<i>user</i>");
}

// Tk hands selections over 400 kB out in parts (INCR), a few kB at a time and slowly: on a loaded machine
// one part may come later than the program's deadline, which is not what this case is about.
TEST_F(SelectionCaptureX11, ALongSelectionArrivesWholeInParts) {
  capture.reset();
  accessibility = std::make_unique<platform::X11Accessibility>(x11.get(), *executor, 5s);
  capture =
      std::make_unique<SelectionCapture>(*accessibility, *pasteboard, *keys, *executor, nullptr, kCopySettle);
  const QString text = QString("lorem ipsum ").repeated(60'000) + "end";
  const auto foreign = focusedForeignField(text, true);
  const auto result = captureNow();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(result->value().size(), static_cast<std::size_t>(text.size()));
  EXPECT_EQ(QString::fromStdString(**result), text);
  EXPECT_EQ(keys->count, 0);
}

TEST_F(SelectionCaptureX11, InThisProgramsWindowTheFocusedWidgetsSelectionAnswers) {
  Peer stale;
  primaryFromABackgroundClient(stale, "stale words");
  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "selected words");

  QPlainTextEdit editor;
  editor.setPlainText("first line\nsecond line");
  ASSERT_TRUE(quorvelle::test::showAndActivate(editor));
  editor.setFocus();
  editor.selectAll();
  EXPECT_EQ(captureNow(), std::optional<std::string>("first line\nsecond line"));
  EXPECT_EQ(keys->count, 0);
}

// The focused application owns PRIMARY and never answers for it: the capture gives up on it within a
// moment, with the program responsive all along, and falls back to the copy keystroke.
TEST_F(SelectionCaptureX11, AnOwnerThatNeverAnswersNeitherFreezesTheProgramNorStopsTheCopy) {
  Peer silent;
  startPeer(silent, QUORVELLE_BINARY_DIR "/tools/silent-selection-owner", {});
  ASSERT_TRUE(waitUntil([&] { return silent.process.canReadLine(); }, "silent.process.canReadLine()"));
  ASSERT_EQ(silent.process.readLine(), "ready\n");
  // The program's own settle delay: this capture copies nothing, and its whole time is measured.
  capture = std::make_unique<SelectionCapture>(*accessibility, *pasteboard, *keys, *executor);

  EventLoopGaps gaps;
  QElapsedTimer elapsed;
  elapsed.start();

  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt) << "the silent window copies nothing";
  EXPECT_EQ(keys->count, 1) << "the copy fallback ran";
  EXPECT_LT(elapsed.elapsed(), 2000);
  // Toolkit clipboards block for seconds here; a loaded machine delays a tick by far less than this.
  EXPECT_LT(gaps.longest(), 1000);
}

// The user's clipboard belongs to an application that has hung. Saving it is given up after a moment,
// with the program responsive all along; what could not be saved could not be put back, so no copy is
// typed and the capture gives nothing: the clipboard stays with its owner.
TEST_F(SelectionCaptureX11, AClipboardOwnerThatNeverAnswersIsNeitherWaitedForNorCopiedOver) {
  Peer silent;
  startPeer(silent, QUORVELLE_BINARY_DIR "/tools/silent-selection-owner", {"--clipboard"});
  ASSERT_TRUE(test::waitUntil([&] { return silent.process.canReadLine(); }, "the silent owner is ready"));
  ASSERT_EQ(silent.process.readLine(), "ready\n");
  const xcb_window_t owner = clipboardOwner();
  const auto foreign = focusedForeignField("selected words", false);

  EventLoopGaps gaps;
  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(keys->count, 0) << "a copy was typed over a clipboard that was not saved";
  EXPECT_EQ(clipboardOwner(), owner);
  // Toolkit clipboards block for seconds here; a loaded machine delays a tick by far less than this.
  EXPECT_LT(gaps.longest(), 1000);
}

// The focused field has nothing selected, so its copy copies nothing: the user's clipboard is left with
// the application that owns it, untouched, rather than taken over by a copy of it.
TEST_F(SelectionCaptureX11, WhenNothingIsCopiedTheClipboardStaysWithItsOwner) {
  Peer owner;
  ownClipboardFromAnotherClient(owner);
  const xcb_window_t before = clipboardOwner();
  const auto foreign = focusedForeignField("nothing selected here", false);
  foreign->select(0, 0);

  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(keys->count, 1);
  EXPECT_EQ(clipboardOwner(), before);
  EXPECT_EQ(clipboardAs("text/html"), "<i>user</i>");
}

// A large image on the clipboard, which its owner hands out in many parts: saved and put back whole, byte for
// byte, around the copy of the selected words.
TEST_F(SelectionCaptureX11, ALargeImageOnTheClipboardIsSavedAndPutBackWhole) {
  QTemporaryFile image;
  ASSERT_TRUE(image.open());
  // 8 MB still go in many parts; what 40 MB cost is for bench_clipboard_snapshot to say.
  QByteArray bytes(8 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_EQ(image.write(bytes), bytes.size());
  image.close();
  Peer owner;
  startPeer(owner, QUORVELLE_BINARY_DIR "/tools/clipboard-owner",
            {"image/png", "@" + image.fileName(), "text/plain", "user text"});
  ASSERT_TRUE(test::waitUntil([&] { return owner.process.canReadLine(); }, "the clipboard owner is ready"));
  ASSERT_EQ(owner.process.readLine(), "ready\n");
  const auto foreign = focusedForeignField("selected words", false);
  // This test is about the bytes: on a busy machine the owner may be slower than the program's own deadlines
  // allow (which give up and leave the clipboard alone), so its answers get the tests' deadline.
  capture.reset();
  pasteboard = std::make_unique<platform::X11ClipboardPasteboard>(*x11, *executor, test::kStateDeadline);
  capture =
      std::make_unique<SelectionCapture>(*accessibility, *pasteboard, *keys, *executor, nullptr, kCopySettle);

  const auto result = captureNow();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "selected words");

  owner.process.kill();
  owner.process.waitForFinished(5000);
  const QByteArray restored = clipboardAs("image/png");
  EXPECT_EQ(restored.size(), bytes.size());
  EXPECT_EQ(QCryptographicHash::hash(restored, QCryptographicHash::Sha256),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
  EXPECT_EQ(clipboardAs("UTF8_STRING"), "user text");
}

TEST_F(SelectionCaptureX11, PasteKeyPastesTheClipboardIntoTheFocusedField) {
  field.clear();
  ASSERT_TRUE(pasteboard->writeString("pasted text"));
  capture->postCommandKey(SelectionCapture::pasteKeyCode);
  EXPECT_TRUE(waitUntil([&] { return field.text() == "pasted text"; }, "field.text() == \"pasted text\""))
      << field.text().toStdString();
}

// The capture starts on the hot key's key-down, with the user's Alt still held: typed at once, the copy
// would be Ctrl+Alt+C. Held briefly, the sender waits; held past the timeout, the sender lets go of Alt
// itself. Either way the copy works and no modifier stays down.
TEST_F(SelectionCaptureX11, CopyWaitsForOrReleasesTheUsersModifiers) {
  const auto foreign = focusedForeignField("selected words", false);
  for (const bool userReleases : {true, false}) {
    SCOPED_TRACE(userReleases ? "user releases Alt" : "user keeps holding Alt");
    pasteboard->writeString("before");
    const int sentBefore = keys->count;
    run("xdotool", {"keydown", "alt"});
    if (userReleases) {
      executor->postAfter(300ms, [] { QProcess::startDetached("xdotool", {"keyup", "alt"}); });
    }
    const auto result = captureNow();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "selected words");
    EXPECT_EQ(keys->count, sentBefore + 1);
    EXPECT_EQ(clipboardAs("UTF8_STRING"), "before");

    const auto down = x11->keysDown();
    for (const auto code : x11->modifierKeycodes(true))
      EXPECT_FALSE(down[code]) << "modifier keycode " << int(code) << " still down";
    run("xdotool", {"keyup", "alt"});
  }
}

}  // namespace
}  // namespace quorvelle
