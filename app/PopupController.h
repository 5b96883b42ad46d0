#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppSettings.h"
#include "app/LookupClient.h"
#include "app/PopupMode.h"
#include "app/PopupModel.h"
#include "app/PopupPlacement.h"
#include "app/SelectionCapture.h"
#include "platform/AudioPlayer.h"
#include "platform/EventMonitors.h"
#include "platform/MainExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/Pasteboard.h"
#include "platform/PointerLocator.h"
#include "platform/PopupPanel.h"
#include "platform/Screens.h"
#include "platform/Task.h"

namespace quorvelle {

// Turns one request into the popup: resets the model, shows the panel next to the pointer, runs the
// backend calls and writes their results into the model, plays pronunciations, copies a variant or puts
// it in place of the selection, and closes the popup on Escape, on a click or scroll elsewhere and after
// a copy or replacement. A replacement in a terminal that has no paste key puts the variant on the
// clipboard and in the primary selection, which that terminal's own paste takes: the popup stays open and
// says how to paste it (the model's notice). It posts
// notifications::kDidTranslateSelection, kDidReplaceRefined and kDidOpenQuickTranslate (AppNotifications.h),
// without user info, for the onboarding tutorial.
//
// One controller lives for the whole program. Main thread only: every public call, every callback and
// every task step runs there. At most one load runs at a time; each new request, each quick-translate
// input and each close cancels it, and a cancelled load writes nothing more.
class PopupController : public std::enable_shared_from_this<PopupController> {
 public:
  static constexpr auto kQuickTranslatePause = std::chrono::milliseconds(350);
  static constexpr auto kPasteDelay = std::chrono::milliseconds(150);
  // How long a word's translation waits for its dictionary entry before it is shown alone: a frame.
  static constexpr auto kOneFrame = std::chrono::milliseconds(16);
  // How many translate popups' complete answers are kept, shown at once when the same request comes again.
  static constexpr std::size_t kRememberedAnswers = 8;

  // What the controller drives. Everything referenced must outlive the controller.
  struct Services {
    platform::MainExecutor& executor;
    platform::NotificationCenter& notifications;
    const LookupClient& lookup;
    platform::PopupPanel& panel;
    const platform::Screens& screens;
    platform::EventMonitors& monitors;
    // The one player of every pronunciation.
    platform::AudioPlayer& audio;
    // Read at the moment each step needs a setting.
    const AppSettings& settings;
    platform::Pasteboard& pasteboard;
    // Sends the paste keystroke of a replacement.
    SelectionCapture& selection;
  };

  // The view's actions. Each holds the controller weakly and does nothing once it is gone.
  struct ViewCallbacks {
    std::function<void()> onPlayAudio;
    std::function<void(const std::string& text)> onCopy;
    std::function<void(const std::string& text)> onReplace;
    // Quick translate's input changed; the view has already stored it as the model's sourceText.
    std::function<void(const std::string& text)> onInput;
    std::function<void()> onToggleTarget;
  };

  static std::shared_ptr<PopupController> create(Services services);
  ~PopupController();
  PopupController(const PopupController&) = delete;
  PopupController& operator=(const PopupController&) = delete;

  // Shows the popup for a non-empty selection, in translate or refine mode; a refine reads the Gemini key.
  void show(const std::string& text, PopupMode mode);
  // Shows the popup refining `text` with the key its caller has just read (ok or notFound), which the
  // refine sends without asking the keyring again.
  void showRefine(const std::string& text, platform::SecretReadResult key);
  // Shows the empty type-to-translate popup, with keyboard focus in it.
  void showQuickTranslate();
  // Shows the popup for `text` in `mode` with `message` in place of a result, and loads nothing.
  void showError(const std::string& text, PopupMode mode, const std::string& message);
  // Quick translate's input changed: translated after a pause in typing. Ignored in other modes.
  void quickTranslateInput(const std::string& text);
  // Switches quick translate between English and Russian and translates the input again. Ignored in
  // other modes.
  void toggleQuickTarget();
  // Closes the popup: cancels the load, pauses the pronunciation, removes the monitors, hides the panel.
  // The model keeps its content until the next popup.
  void dismiss();

  // For a Wayland session, where `services.screens` (X) knows the pointer only while it is over an X
  // window: each showing asks `locator` where the pointer is and places the panel there once it
  // answered. Without an answer (or without a locator: null) the pointer may be anywhere, and the panel
  // goes to the middle of the main screen. `locator` must outlive the controller.
  void placeForWaylandSession(platform::PointerLocator* locator) {
    waylandSession_ = true;
    pointerLocator_ = locator;
  }

  // What the backend's answers depend on besides the request and the settings it sends (the backend's own
  // settings, the stored Gemini key), read at each translate popup: an answer kept under another stamp is
  // asked for again. Without one, answers depend on the request alone.
  void setAnswerStamp(std::function<std::string()> stamp) { answerStamp_ = std::move(stamp); }

  // Readies what the first popup's requests need, off the main thread; for once start-up is done.
  void prepareTransport() const { services_.lookup.prepare(); }

  const PopupModel& model() const { return model_; }
  PopupModel& model() { return model_; }
  ViewCallbacks viewCallbacks();

  // The dictionary word that `text` is, lower-cased: after trimming, 1 to 32 user-perceived characters,
  // each a letter or mark of any script, a hyphen or an apostrophe (' or ’). Nothing otherwise.
  static std::optional<std::string> dictionaryWord(std::string_view text);

 private:
  explicit PopupController(Services services);
  void start();

  // A translate popup's request with everything its answers depend on.
  struct Request {
    std::string text;
    std::string target;
    std::string accent;
    std::string stamp;
    bool operator==(const Request&) const = default;
  };
  // A request's complete answer: its translation, and its word's entry when the text is a word.
  struct Answer {
    Request request;
    TranslationResult translation;
    std::optional<DictionaryEntry> entry;
  };

  void load(const platform::Task& task, const Request& request, const std::optional<std::string>& word);
  // Shows the kept answer to `request` as the popup's whole content, if there is one.
  bool showRemembered(const Request& request, bool wordMode);
  // Keeps the model's translation (and entry) as the answer to `request`, unless they are not whole.
  void rememberAnswer(const Request& request);
  // Shows the popup in `mode`; `key`: the key read for a refine, when its caller read it.
  void showLoading(const std::string& text, PopupMode mode, std::optional<platform::SecretReadResult> key);
  void loadRefinement(const platform::Task& task, const std::string& text,
                      std::optional<platform::SecretReadResult> key);
  void loadQuickTranslation(const platform::Task& task, const std::string& text);
  void finishLoad();
  void playAudio();
  void copy(const std::string& text);
  void replaceSelection(const std::string& text);
  // Puts `text` on the clipboard and pastes it into the focused window (or says how to paste it).
  void pasteSelection(const std::string& text);
  void installDismissMonitors();
  void removeDismissMonitors();
  void showPanel(bool takeFocus);
  void placeAndShowPanel(bool takeFocus, std::optional<platform::Point> pointer);
  void resizeToFitContent();

  Services services_;
  PopupModel model_;
  std::vector<platform::EventMonitors::Token> dismissMonitors_;
  platform::Task loadTask_;
  bool waylandSession_ = false;
  // What the panel keeps as its content changes its size, from where it was placed last.
  std::optional<PopupPlacement::Anchor> anchor_;
  platform::PointerLocator* pointerLocator_ = nullptr;
  // Raised by every showing and every close: a locator's answer for an older one places nothing.
  std::uint64_t showing_ = 0;
  std::function<std::string()> answerStamp_;
  // The complete answers of the latest translate popups, the most recently shown first.
  std::deque<Answer> answers_;
};

}  // namespace quorvelle
