#include "app/SelectionCapture.h"

#include <memory>
#include <utility>

#include "GlobalShortcuts/Key.h"
#include "GlobalShortcuts/KeyNames.h"
#include "app/UnicodeText.h"
#include "platform/Log.h"

namespace quorvelle {

SelectionCapture::SelectionCapture(platform::Accessibility& accessibility, platform::Pasteboard& pasteboard,
                                   platform::KeystrokeSender& keystrokes, platform::MainExecutor& executor,
                                   platform::AccessibleText* accessibleText,
                                   std::chrono::milliseconds copySettle)
    : accessibility_(accessibility),
      pasteboard_(pasteboard),
      keystrokes_(keystrokes),
      accessibleText_(accessibleText),
      copySettle_(copySettle),
      task_(executor) {}

SelectionCapture::~SelectionCapture() {
  task_.cancel();
}

AccessibilityRequestResult SelectionCapture::requestAccessibility() {
  if (accessibility_.isTrusted()) return AccessibilityRequestResult::trusted;
  return accessibility_.openURL(privacyPaneURL) ? AccessibilityRequestResult::settingsOpened
                                                : AccessibilityRequestResult::failed;
}

void SelectionCapture::captureSelection(Completion completion) {
  captureSelection(std::move(completion), nullptr);
}

void SelectionCapture::captureSelection(Completion completion, std::function<void()> beyondReach) {
  auto done = std::make_shared<Completion>(std::move(completion));
  // Decided as the capture starts, for the application the user had in front when asking.
  const bool reached = accessibility_.reachesFocusedApplication();
  accessibleSelection_ = false;
  // A Wayland-native application is asked on the bus first even where keystrokes reach it: there its
  // selection is read, and later replaced, without a keystroke and without the clipboard.
  if ((!reached || accessibility_.focusedWindowIsWaylandNative()) && accessibleText_) {
    accessibleText_->readFocusedSelection(
        [this, alive = task_.token(), done, reached,
         beyondReach = std::move(beyondReach)](std::optional<std::string> text) mutable {
          if (alive.isCancelled()) return;
          if (text && !text->empty()) {
            accessibleSelection_ = true;
            accessibility_.selectionTakenElsewhere();
            return (*done)(std::move(text));
          }
          // The bus may just have told which application that is (where the compositor does not), and so
          // whether a keystroke may go to it: asked again for a Wayland-native one.
          bool reachedNow = accessibility_.focusedWindowIsWaylandNative()
                                ? accessibility_.reachesFocusedApplication()
                                : reached;
          // A terminal with nothing selected may pass its copy key on to the command as Ctrl+C (VTE's,
          // Konsole): only a selection read anew (the primary selection) is taken there, and no copy key goes
          // to it, nor to an application that may be a terminal.
          if (reachedNow && accessibility_.focusedTerminalCopiesOnlyASelection()) {
            platform::log(
                platform::LogLevel::info,
                "SelectionCapture: the application in front is a terminal, or may be one, and no selection "
                "is known there; no copy key goes to it");
            reachedNow = false;
          }
          readThroughAccessibilityService(done, reachedNow, std::move(beyondReach));
        });
    return;
  }
  readThroughAccessibilityService(done, reached, std::move(beyondReach));
}

void SelectionCapture::readThroughAccessibilityService(std::shared_ptr<Completion> done, bool reached,
                                                       std::function<void()> beyondReach) {
  accessibility_.readFocusedSelectedText(
      [this, alive = task_.token(), done, reached,
       beyondReach = std::move(beyondReach)](std::optional<std::string> text) {
        if (alive.isCancelled()) return;
        if (text && !text->empty()) return (*done)(std::move(text));
        if (!reached) {
          platform::log(platform::LogLevel::info,
                        "SelectionCapture: the focused application is beyond reach (a Wayland application)");
          return beyondReach ? beyondReach() : (*done)(std::nullopt);
        }
        waiting_.push_back(std::move(*done));
        startNextPasteboardCapture();
      });
}

void SelectionCapture::startNextPasteboardCapture() {
  if (capturing_ || waiting_.empty()) return;
  capturing_ = true;
  auto done = std::make_shared<Completion>(std::move(waiting_.front()));
  waiting_.pop_front();
  if (accessibility_.focusedWindowCopyPasteKeys() == platform::CopyPasteKeys::none) {
    platform::log(platform::LogLevel::info,
                  "SelectionCapture: no key copies in the focused terminal; taken as nothing selected");
    return endPasteboardCapture(std::nullopt, std::move(*done));
  }
  // The selection the reads before found nothing of: a terminal's copy key with nothing selected may
  // reach the command as Ctrl+C (Konsole, VTE's), so none goes to a terminal without a known selection.
  if (accessibility_.focusedTerminalCopiesOnlyASelection()) {
    platform::log(platform::LogLevel::info,
                  "SelectionCapture: the application in front is a terminal, or may be one, and no selection "
                  "is known there; no copy key goes to it");
    return endPasteboardCapture(std::nullopt, std::move(*done));
  }

  pasteboard_.readItems(task_.resume([this,
                                      done](std::optional<std::vector<platform::PasteboardItem>> items) {
    if (!items) {
      // The copy would replace what the user has on the clipboard, and what could not be read whole
      // could not be put back: their clipboard is worth more than this one selection.
      platform::log(platform::LogLevel::info,
                    "SelectionCapture: the clipboard could not be saved; no copy, taken as nothing selected");
      return endPasteboardCapture(std::nullopt, std::move(*done));
    }
    auto snapshot = std::make_shared<std::vector<platform::PasteboardItem>>(std::move(*items));
    const auto changeCount = pasteboard_.changeCount();
    // The settle time counts from the moment the keystroke is out: the sender may first wait for the
    // user to let go of the hot key.
    sendCommandKey(copyKeyCode, platform::Keystroke::Use::copy,
                   task_.resume([this, snapshot, changeCount, done] {
                     task_.sleep(copySettle_, [this, snapshot, changeCount, done] {
                       finishPasteboardCapture(std::move(*snapshot), changeCount, std::move(*done));
                     });
                   }));
  }));
}

void SelectionCapture::finishPasteboardCapture(std::vector<platform::PasteboardItem> snapshot,
                                               std::int64_t changeCount, Completion completion) {
  auto saved = std::make_shared<std::vector<platform::PasteboardItem>>(std::move(snapshot));
  if (pasteboard_.changeCount() != changeCount) return readCopyAndRestore(saved, std::move(completion));
  // Nothing copied: the clipboard still holds the user's own contents, served by their own application.
  if (!accessibility_.focusedWindowOwnsClipboard())
    return endPasteboardCapture(std::nullopt, std::move(completion));
  // Unless that application is the one the copy went to: it may copy onto its own clipboard without
  // claiming it again, and then only its contents tell.
  auto done = std::make_shared<Completion>(std::move(completion));
  pasteboard_.readItems(
      task_.resume([this, saved, done](std::optional<std::vector<platform::PasteboardItem>> now) {
        if (!now || *now == *saved) return endPasteboardCapture(std::nullopt, std::move(*done));
        readCopyAndRestore(saved, std::move(*done));
      }));
}

void SelectionCapture::readCopyAndRestore(std::shared_ptr<std::vector<platform::PasteboardItem>> saved,
                                          Completion completion) {
  auto done = std::make_shared<Completion>(std::move(completion));
  pasteboard_.readString(task_.resume([this, saved, done](std::optional<std::string> text) {
    pasteboard_.clearContents();
    if (!saved->empty() && !pasteboard_.writeItems(*saved))
      platform::log(platform::LogLevel::warning,
                    "SelectionCapture: the pasteboard refused the restored items");
    if (text) text = trimmedWhitespaceAndNewlines(*text);
    endPasteboardCapture(std::move(text), std::move(*done));
  }));
}

void SelectionCapture::endPasteboardCapture(std::optional<std::string> text, Completion completion) {
  capturing_ = false;
  completion(std::move(text));
  startNextPasteboardCapture();
}

void SelectionCapture::postCommandKey(std::uint16_t keyCode) {
  using Use = platform::Keystroke::Use;
  sendCommandKey(keyCode,
                 keyCode == pasteKeyCode  ? Use::paste
                 : keyCode == copyKeyCode ? Use::copy
                                          : Use::other,
                 {});
}

bool SelectionCapture::canPasteIntoFocusedWindow() {
  return accessibility_.focusedWindowCopyPasteKeys() != platform::CopyPasteKeys::none;
}

bool SelectionCapture::reachesFocusedApplication() {
  return accessibility_.reachesFocusedApplication();
}

bool SelectionCapture::readsWaylandSelectionGestures() {
  return accessibility_.readsWaylandSelectionGestures();
}

void SelectionCapture::replaceAccessibleSelection(std::string text, std::function<void(bool replaced)> done) {
  if (!accessibleSelection_ || !accessibleText_) return done(false);
  // One replacement per selection read: a second one would find the text it read gone.
  accessibleSelection_ = false;
  accessibleText_->replaceReadSelection(std::move(text),
                                        [alive = task_.token(), done = std::move(done)](bool replaced) {
                                          if (!alive.isCancelled()) done(replaced);
                                        });
}

void SelectionCapture::sendCommandKey(std::uint16_t keyCode, platform::Keystroke::Use use,
                                      platform::Job posted) {
  const auto name = GlobalShortcuts::xkbKeyName(GlobalShortcuts::Key(keyCode));
  if (!name) {
    platform::log(platform::LogLevel::warning,
                  "SelectionCapture: no key at position " + std::to_string(keyCode) + "; keystroke dropped");
    if (posted) posted();
    return;
  }
  std::uint8_t modifiers = platform::Keystroke::control;
  switch (accessibility_.focusedWindowCopyPasteKeys()) {
    case platform::CopyPasteKeys::standard:
      break;
    case platform::CopyPasteKeys::withShift:
      modifiers |= platform::Keystroke::shift;
      break;
    case platform::CopyPasteKeys::none:
      platform::log(
          platform::LogLevel::info,
          "SelectionCapture: the focused terminal has no key for this; the text stays on the clipboard");
      if (posted) posted();
      return;
  }
  keystrokes_.send(platform::Keystroke{std::string(*name), modifiers, use}, std::move(posted));
}

}  // namespace quorvelle
