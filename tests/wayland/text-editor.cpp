// A text editor for the Wayland session tests: a Qt window, Wayland-native or an X11 window under XWayland
// (QT_QPA_PLATFORM), with one word selected as a user selects it, the selection published as PRIMARY as a
// selection gesture publishes it. Prints one line per event on standard output:
//   SELECTED <word>   the word is selected and PRIMARY holds it
//   SELECTION <text>  the selection changed (keys, the mouse)
//   FOCUS in|out      the editor gained or lost the keyboard focus
//   KEY <text>        a key reached it
//   TEXT <text>       its whole text changed (keys, the accessibility bus)
//   CLIPBOARD <text>  the clipboard changed, as the editor sees it
// With EDITOR_CLIPBOARD set, the editor puts that text on the clipboard when it first gains the focus, as
// a user's earlier copy; with EDITOR_CLIPBOARD_BINARY=1 as well, beside a binary type
// (application/x-editor-binary, bytes with NULs); with EDITOR_CLIPBOARD_AT=key, at the first key press
// instead (a Wayland compositor takes the clipboard only from a client with a recent input event of its
// own, and a keyboard focus is none). With EDITOR_PRIMARY=no the word is selected through the
// widget alone, as a program selects text: PRIMARY is left as it was (a selection made with keys or the
// mouse still publishes it). With EDITOR_ROLE=terminal the editor tells the accessibility bus it is a
// terminal (its text and selection as a terminal's), as VTE and Konsole do, and takes a terminal's copy
// and paste keys, Ctrl+Shift+C and Ctrl+Shift+V (Ctrl+C and Ctrl+V alone do nothing there).
//
// Usage: text-editor TITLE TEXT WORD
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cstdio>

namespace {

void say(const char* what, const QString& detail) {
  std::printf("%s %s\n", what, qPrintable(detail));
  std::fflush(stdout);
}

class Editor : public QPlainTextEdit {
 public:
  Editor(const QString& text, const QString& word) : word_(word) {
    setPlainText(text);
    connect(this, &QPlainTextEdit::selectionChanged, this,
            [this] { say("SELECTION", textCursor().selectedText()); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] { say("TEXT", toPlainText()); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [] { say("CLIPBOARD", QGuiApplication::clipboard()->text()); });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    say("KEY", event->text().isEmpty() ? QString::number(event->key(), 16) : event->text());
    if (!clipboardPublished_ && qEnvironmentVariable("EDITOR_CLIPBOARD_AT") == QLatin1String("key"))
      publishClipboard();
    if (qEnvironmentVariable("EDITOR_ROLE") == QLatin1String("terminal") &&
        (event->key() == Qt::Key_C || event->key() == Qt::Key_V)) {
      // A terminal's copy and paste keys; Ctrl+C and Ctrl+V alone go to the command it runs.
      if (event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))
        return event->key() == Qt::Key_C ? copy() : paste();
      if (event->modifiers() == Qt::ControlModifier) return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusInEvent(event);
    say("FOCUS", "in");
    if (selected_) return;
    // Selected once the window has the focus: a selection made before would not be the focused one's.
    const int start = static_cast<int>(toPlainText().indexOf(word_));
    if (start < 0) return;
    QTextCursor cursor = textCursor();
    cursor.setPosition(start);
    cursor.setPosition(start + static_cast<int>(word_.size()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    if (qEnvironmentVariable("EDITOR_PRIMARY") != QLatin1String("no"))
      QGuiApplication::clipboard()->setText(word_, QClipboard::Selection);
    if (qEnvironmentVariable("EDITOR_CLIPBOARD_AT") != QLatin1String("key")) publishClipboard();
    selected_ = true;
    say("SELECTED", word_);
  }
  void publishClipboard() {
    clipboardPublished_ = true;
    const QString clipboard = qEnvironmentVariable("EDITOR_CLIPBOARD");
    if (clipboard.isEmpty()) return;
    auto* data = new QMimeData;
    data->setText(clipboard);
    if (qEnvironmentVariable("EDITOR_CLIPBOARD_BINARY") == QLatin1String("1"))
      data->setData(QStringLiteral("application/x-editor-binary"),
                    QByteArray("\0\x89PNG\r\n\x1a\n\0\xff", 11));
    QGuiApplication::clipboard()->setMimeData(data);
  }
  void focusOutEvent(QFocusEvent* event) override {
    say("FOCUS", "out");
    QPlainTextEdit::focusOutEvent(event);
  }

 private:
  QString word_;
  bool selected_ = false;
  bool clipboardPublished_ = false;
};

// The editor as a terminal on the accessibility bus: its text, selection and focus, with a terminal's role.
class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TerminalAccessible(QPlainTextEdit* editor) : QAccessibleWidget(editor, QAccessible::Terminal) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QPlainTextEdit* edit() const { return static_cast<QPlainTextEdit*>(widget()); }
  void selection(int index, int* start, int* end) const override {
    const QTextCursor cursor = edit()->textCursor();
    *start = index == 0 && cursor.hasSelection() ? cursor.selectionStart() : 0;
    *end = index == 0 && cursor.hasSelection() ? cursor.selectionEnd() : 0;
  }
  int selectionCount() const override { return edit()->textCursor().hasSelection() ? 1 : 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return edit()->textCursor().position(); }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return edit()->toPlainText().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(edit()->toPlainText().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }
};

QAccessibleInterface* terminalFactory(const QString&, QObject* object) {
  if (auto* editor = qobject_cast<QPlainTextEdit*>(object); editor && editor->isWindow())
    return new TerminalAccessible(editor);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (qEnvironmentVariable("EDITOR_ROLE") == QLatin1String("terminal"))
    QAccessible::installFactory(terminalFactory);
  if (argc != 4) {
    std::fprintf(stderr, "usage: text-editor TITLE TEXT WORD\n");
    return 2;
  }
  // The title names the window in sway's tree (app_id under Wayland, WM_CLASS under X11).
  QGuiApplication::setDesktopFileName(QString::fromUtf8(argv[1]));
  Editor editor(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
  editor.setWindowTitle(QString::fromUtf8(argv[1]));
  editor.resize(500, 200);
  editor.show();
  say("PLATFORM", QGuiApplication::platformName());
  return QApplication::exec();
}
