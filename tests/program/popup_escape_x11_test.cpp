// Escape closes the translate and refine popups, which leave the keyboard with the application the user
// types in: the program watches the key without taking it, so that application still gets it.

#include <gtest/gtest.h>

#include <algorithm>

#include <QKeyEvent>
#include <QObject>

#include "tests/program/ProgramX11Test.h"
#include "tests/support/Eventually.h"

namespace {

using namespace quorvelle::test;

// Counts the Escape presses that reach a widget.
class EscapeCounter final : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(ProgramX11Test, EscapeClosesTranslateAndRefineAndStillReachesTheApplication) {
  const QString text = "hello there";
  QLineEdit* field = openTextWindow(text);
  ASSERT_NE(field, nullptr);
  EscapeCounter escapes;
  field->installEventFilter(&escapes);

  for (const char* hotKey : {"alt+t", "alt+r"}) {
    SCOPED_TRACE(hotKey);
    const int before = escapes.count;
    ASSERT_NO_FATAL_FAILURE(selectAllAndPress(text, hotKey));
    const auto popup = waitForPopup();
    ASSERT_TRUE(popup) << "no popup mapped";
    // The program starts to watch for Escape in other applications in the turn that shows the popup, after
    // the map, which a loaded machine may let the X server see first. Its probe, answered between turns,
    // lists the popup once that turn is over.
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto snapshot = readProbe(probePath_);
          return snapshot && std::any_of(snapshot->windows.begin(), snapshot->windows.end(),
                                         [&](const ProbedWindow& w) { return w.id == *popup; });
        },
        "the program's probe lists the popup"))
        << probedWindows();
    ASSERT_TRUE(field->hasFocus()) << "the popup took the keyboard";
    ASSERT_NO_FATAL_FAILURE(pressKeysInto(QString::number(textWindow_.winId()), "Escape"));
    EXPECT_TRUE(waitForNoPopup()) << "Escape did not close the popup";
    EXPECT_TRUE(waitUntil([&] { return escapes.count == before + 1; }, "the field gets the Escape"));
  }
}

}  // namespace
