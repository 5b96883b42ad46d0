#include "platform/linux/desktop/qt/QtSystemBeep.h"

#include <QApplication>

namespace platform {

void QtSystemBeep::beep() {
  QApplication::beep();
}

}  // namespace platform
