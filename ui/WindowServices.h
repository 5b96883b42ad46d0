#pragma once

#include <functional>

#include "app/AppSettings.h"
#include "app/GeminiKeyManager.h"
#include "app/HotKeyReach.h"
#include "app/LoginItem.h"
#include "platform/Accessibility.h"
#include "platform/CancelToken.h"
#include "platform/MainExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

namespace quorvelle {

// What the program's windows use of the application core and the system, made once by the program and
// handed to every window it opens. Every reference must outlive the windows.
struct WindowServices {
  AppSettings& settings;
  const GeminiKeyManager& geminiKey;
  platform::Accessibility& accessibility;
  platform::Workspace& workspace;
  // The default center: the application's notifications and the toolkit's application notifications.
  platform::NotificationCenter& notifications;
  platform::MainExecutor& executor;
  // Whether the hot keys reach the program everywhere; nothing where that is never in doubt (tools).
  HotKeyReach* hotKeyReach = nullptr;
  // Asks the backend, without waiting for it, whether it refines without the user's Gemini key;
  // completes on the main thread. None: refining always needs the key.
  std::function<void(platform::CancelToken, std::function<void(bool)>)> refineWithoutKey = nullptr;
  // The user's autostart entry, which the settings' "Start Quorvelle at login" writes and removes; none:
  // the settings show no such check box.
  LoginItem* loginItem = nullptr;
};

}  // namespace quorvelle
