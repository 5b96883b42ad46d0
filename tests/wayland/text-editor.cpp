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
// mouse still publishes it).
//
// Usage: text-editor TITLE TEXT WORD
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
