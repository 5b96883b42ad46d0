#pragma once

#include <QStringList>

#include "program/ProgramFiles.h"

namespace quorvelle {

// Whether this copy switches on starting at login by itself once onboarding has finished (LoginItem): only
// an installed copy on a real display. A copy run from its build folder would have the next login start
// that build; one on a virtual display (scripts/run.sh --xvfb, a try-out) is not the user's desktop.
bool switchesOnStartAtLoginByItself(const ProgramFiles& files, const QStringList& screenNames);

// Xvfb has one screen, whose RandR output it names "screen"; a display whose every screen is named so is
// taken for a virtual one.
bool isVirtualDisplay(const QStringList& screenNames);

// The names of the display's screens, as Qt has them (QGuiApplication must exist).
QStringList displayScreenNames();

}  // namespace quorvelle
