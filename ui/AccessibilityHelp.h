#pragma once

namespace quorvelle {

// What a user can do on Linux when the program lacks the accessibility permission, which no settings
// page grants there: the permission comes with an X server that offers synthetic keystrokes (XTEST), as
// Xorg and XWayland do. Shown by the onboarding's permission step and the settings window's accessibility
// bar.
inline constexpr const char* kAccessibilityHowTo =
    "This display's X server offers no synthetic keystrokes (the XTEST extension, which Xorg and XWayland "
    "have): start Quorvelle on an X server that does.";

}  // namespace quorvelle
