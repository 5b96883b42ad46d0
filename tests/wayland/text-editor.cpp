// A text editor for the Wayland session tests: a Qt window, Wayland-native or an X11 window under XWayland
// (QT_QPA_PLATFORM), with one word selected as a user selects it, the selection published as PRIMARY as a
// selection gesture publishes it. Prints one line per event on standard output:
//   SELECTED <word>   the word is selected (and PRIMARY holds it)
//   SELECTION <text>  the selection changed (keys, the mouse)
//   FOCUS in|out      the editor gained or lost the keyboard focus
//   KEY <text>        a key reached it
//   TEXT <text>       its whole text changed (keys, the accessibility bus)
//   CLIPBOARD <text>  the clipboard changed, as the editor sees it
// With EDITOR_CLIPBOARD set, the editor puts that text on the clipboard when it first gains the focus, as
// a user's earlier copy. With EDITOR_PRIMARY=no it keeps its selection to itself (PRIMARY stays as it was),
// as an application that publishes no primary selection does.
//
// Usage: text-editor TITLE TEXT WORD
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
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
    if (qEnvironmentVariable("EDITOR_PRIMARY") != "no")
      QGuiApplication::clipboard()->setText(word_, QClipboard::Selection);
    if (const QString clipboard = qEnvironmentVariable("EDITOR_CLIPBOARD"); !clipboard.isEmpty())
      QGuiApplication::clipboard()->setText(clipboard);
    selected_ = true;
    say("SELECTED", word_);
  }
  void focusOutEvent(QFocusEvent* event) override {
    say("FOCUS", "out");
    QPlainTextEdit::focusOutEvent(event);
  }

 private:
  QString word_;
  bool selected_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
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
