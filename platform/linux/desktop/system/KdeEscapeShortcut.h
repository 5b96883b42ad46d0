#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

// Escape taken from the focused application for as long as the program acts on it, on a desktop whose
// shortcuts are KDE's (kglobalaccel, which runs inside KWin): KWin hands the keyboard's keys to the
// focused window, and those that are no characters to XWayland too, so an Escape that closes the popup
// also reached the window the user works in (a terminal's command read ESC). A global shortcut is KWin's
// own: the key it matches reaches no window. So while take()n, Escape is a shortcut of the program's
// ("Close the popup"), and each press runs `pressed`; letGo() gives the key back to the applications.
//
// kglobalaccel keeps a shortcut whose program has gone: the destructor lets go, and create() lets go of
// one an earlier run left taken. Calls go without waiting for their answers; their order holds on the
// one connection. Main thread only.
class KdeEscapeShortcut final : public QObject {
  Q_OBJECT

 public:
  // Nothing unless kglobalaccel is on the session bus now (it is not started for this).
  static std::unique_ptr<KdeEscapeShortcut> create(std::function<void()> pressed);
  ~KdeEscapeShortcut() override;
  KdeEscapeShortcut(const KdeEscapeShortcut&) = delete;
  KdeEscapeShortcut& operator=(const KdeEscapeShortcut&) = delete;

  // Escape is the program's until letGo(). Repeated calls change nothing.
  void take();
  void letGo();
  bool taken() const { return taken_; }

 private slots:
  void onPressed(const QString& component, const QString& action, qlonglong timestamp);

 private:
  KdeEscapeShortcut(QDBusConnection bus, std::function<void()> pressed);

  QDBusConnection bus_;
  std::function<void()> pressed_;
  bool taken_ = false;
};

}  // namespace platform
