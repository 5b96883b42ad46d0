#include "program/StartAtLogin.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace quorvelle {

bool isVirtualDisplay(const QStringList& screenNames) {
  return !screenNames.isEmpty() &&
         std::all_of(screenNames.begin(), screenNames.end(),
                     [](const QString& name) { return name == QLatin1String("screen"); });
}

bool switchesOnStartAtLoginByItself(const ProgramFiles& files, const QStringList& screenNames) {
  return !files.sourceFolder().has_value() && !isVirtualDisplay(screenNames);
}

QStringList displayScreenNames() {
  QStringList names;
  for (const QScreen* screen : QGuiApplication::screens()) names << screen->name();
  return names;
}

}  // namespace quorvelle
