#include "platform/linux/desktop/qt/QtAppShell.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace platform {
namespace {

// The program's icon, the one the package installs in the hicolor theme, compiled in at each of its PNG
// sizes so that the tray and the onboarding splash find it whatever icon theme the desktop has, and
// neither shows a scaled-up picture.
QIcon bookIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/com.quorvelle.app.png").arg(size), QSize(size, size));
  }
  return icon;
}

QIcon iconNamed(const std::string& name) {
  // The book is compiled in rather than looked up in the icon theme: the look-up costs start-up time and
  // finds the same picture.
  if (name == "book.fill") return bookIcon();
  return QIcon::fromTheme(QString::fromStdString(name), bookIcon());
}

}  // namespace

// Qt acts on a menu action's shortcut only through the window whose menu bar holds the menu, and a tray's
// menu is in none: the keys it shows would do nothing. Each is given its own shortcut in the open menu
// and in every window of the program as it first takes the keyboard (a shortcut acts only in the active
// window).
class QtAppShell::KeyEquivalents final : public QObject {
 public:
  void add(const QKeySequence& keys, QAction* action) { entries_.emplace_back(keys, action); }

  void install(QMenu* menu) {
    attach(menu, menu);
    if (QWidget* active = QApplication::activeWindow()) attachToWindow(active);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
      if (focused == nullptr) return;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() == focused) attachToWindow(window);
      }
    });
  }

 private:
  static constexpr const char* kAttached = "quorvelleKeyEquivalents";

  void attachToWindow(QWidget* window) {
    if (!window->isWindow() || window->windowType() != Qt::Window || window->property(kAttached).toBool())
      return;
    window->setProperty(kAttached, true);
    attach(window, nullptr);
  }

  // Shortcuts of `owner`'s window; `menu`, when given, closes before the item runs.
  void attach(QWidget* owner, QMenu* menu) {
    for (const auto& [keys, action] : entries_) {
      auto* shortcut = new QShortcut(keys, owner);
      QObject::connect(shortcut, &QShortcut::activated, owner, [menu, action = QPointer<QAction>(action)] {
        if (menu) menu->hide();
        if (action) action->trigger();
      });
    }
  }

  std::vector<std::pair<QKeySequence, QAction*>> entries_;
};

// An open menu holds the keyboard and the pointer, so that a click elsewhere or Escape closes it and its
// keys reach it. Qt asks the X server for both once as the menu opens and goes on without them when another
// client holds one at that moment (a window manager that has the pointer while it handles the click that
// opened the menu); the menu then ignores the keyboard and stays open over whatever the user does next. So
// while it is open and lacks them, it asks again.
class QtAppShell::MenuGrab final : public QObject {
 public:
  explicit MenuGrab(QMenu* menu) : menu_(menu) {
    menu->installEventFilter(this);
    timer_.setInterval(kAskAgainEvery);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { takeKeyboardAndPointer(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt's own request comes as the menu shows; this one after it, on a turn of the event loop.
    if (watched == menu_ && event->type() == QEvent::Show && QGuiApplication::platformName() == "xcb") {
      attempts_ = 0;
      QTimer::singleShot(0, this, [this] { takeKeyboardAndPointer(); });
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kAskAgainEvery{50};
  // Ten seconds: a grab that long in coming is not waited for any more.
  static constexpr int kMostAttempts = 200;

  void takeKeyboardAndPointer() {
    QWindow* window = menu_->windowHandle();
    if (!menu_->isVisible() || window == nullptr) {
      timer_.stop();
      return;
    }
    // Asked of a window that holds them already, each is granted again and nothing changes.
    const bool keyboard = window->setKeyboardGrabEnabled(true);
    const bool pointer = keyboard && window->setMouseGrabEnabled(true);
    if (keyboard && pointer) {
      if (attempts_ > 0)
        platform::log(LogLevel::debug, "the open menu has the keyboard and the pointer after asking again");
      timer_.stop();
      return;
    }
    if (attempts_ == 0)
      platform::log(LogLevel::debug, std::string("the open menu could not take the ") +
                                         (keyboard ? "pointer" : "keyboard") +
                                         ", which another program holds; asking again");
    if (++attempts_ >= kMostAttempts) {
      platform::log(LogLevel::info, "the open menu never had the keyboard and the pointer");
      timer_.stop();
      return;
    }
    if (!timer_.isActive()) timer_.start();
  }

  QMenu* menu_;
  QTimer timer_;
  int attempts_ = 0;
};

QtAppShell::QtAppShell() = default;

QIcon QtAppShell::applicationIcon() {
  return iconNamed("book.fill");
}
QtAppShell::~QtAppShell() = default;

bool QtAppShell::hasStatusIcon() const {
  return tray_ && tray_->isVisible();
}

bool QtAppShell::installStatusMenu(const std::string& title, const std::string& iconName,
                                   std::vector<StatusMenuItem> items) {
  menu_ = std::make_unique<QMenu>();
  keyEquivalents_ = std::make_unique<KeyEquivalents>();
  for (auto& item : items) {
    if (item.isDivider()) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.title));
    if (!item.keyEquivalent.empty()) {
      const QKeySequence keys(Qt::CTRL | QKeySequence(QString::fromStdString(item.keyEquivalent))[0].key());
      action->setShortcut(keys);
      keyEquivalents_->add(keys, action);
    }
    QObject::connect(action, &QAction::triggered, [run = std::move(item.action)] { run(); });
  }
  keyEquivalents_->install(menu_.get());
  menuGrab_ = std::make_unique<MenuGrab>(menu_.get());
  tray_ = std::make_unique<QSystemTrayIcon>(iconNamed(iconName));
  tray_->setToolTip(QString::fromStdString(title));
  tray_->setContextMenu(menu_.get());
  // A left click opens the same menu, as on a menu bar.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu_.get(),
                   [this](QSystemTrayIcon::ActivationReason why) {
                     if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
                   });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  tray_->show();
  return true;
}

void QtAppShell::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
}

void QtAppShell::activateIgnoringOtherApps() {
  // Windows raise and activate themselves when fronted; here only the one that is active is raised again.
  if (QWidget* window = QApplication::activeWindow()) {
    window->raise();
    window->activateWindow();
  }
}

void QtAppShell::terminate() {
  QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
}

}  // namespace platform
