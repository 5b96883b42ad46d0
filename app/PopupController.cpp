#include "app/PopupController.h"

#include <QString>
#include <algorithm>
#include <iterator>

#include "GlobalShortcuts/Key.h"
#include "app/AppNotifications.h"
#include "app/PopupViewState.h"
#include "app/UnicodeText.h"

namespace quorvelle {
namespace {

using platform::MonitoredEvent;
using platform::MonitoredEventType;
using platform::Task;
using platform::weakly;

constexpr std::size_t kMaxWordCharacters = 32;
constexpr const char* kEnglish = "en";
constexpr const char* kRussian = "ru";

bool isLetterOrMark(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return false;
  }
}

bool isWordPunctuation(char32_t c) {
  return c == U'-' || c == U'\'' || c == U'\u2019';
}

// The session's screens with the pointer where a locator found it (when it did).
class PointerAt final : public platform::Screens {
 public:
  PointerAt(const platform::Screens& screens, std::optional<platform::Point> pointer)
      : screens_(screens), pointer_(pointer) {}
  std::vector<platform::Screen> screens() const override { return screens_.screens(); }
  std::optional<platform::Screen> mainScreen() const override { return screens_.mainScreen(); }
  // Asks the screens only without a pointer of its own: each asking is a round trip to the window server.
  platform::Point mouseLocation() const override { return pointer_ ? *pointer_ : screens_.mouseLocation(); }

 private:
  const platform::Screens& screens_;
  std::optional<platform::Point> pointer_;
};

}  // namespace

std::optional<std::string> PopupController::dictionaryWord(std::string_view text) {
  const std::string trimmed = trimmedWhitespaceAndNewlines(text);
  if (trimmed.empty() || graphemeCount(trimmed) > kMaxWordCharacters) return std::nullopt;
  const QString word = QString::fromStdString(trimmed);
  for (const char32_t c : word.toStdU32String()) {
    // Inner white space is ruled out here too: it is neither a letter nor word punctuation.
    if (!isLetterOrMark(c) && !isWordPunctuation(c)) return std::nullopt;
  }
  return word.toLower().toStdString();
}

std::shared_ptr<PopupController> PopupController::create(Services services) {
  std::shared_ptr<PopupController> controller(new PopupController(std::move(services)));
  controller->start();
  return controller;
}

PopupController::PopupController(Services services) : services_(std::move(services)) {}

PopupController::~PopupController() {
  loadTask_.cancel();
  removeDismissMonitors();
  services_.panel.setResizeHandler(nullptr);
}

void PopupController::start() {
  // A panel that grows (the content changed, or the toolkit resized it) must stay on its screen.
  // It keeps the edge that faces the pointer (or its middle) as it was placed.
  services_.panel.setResizeHandler(weakly(weak_from_this(), [](PopupController& c) {
    if (c.anchor_) return PopupPlacement::keep(*c.anchor_, c.services_.panel, c.services_.screens);
    PopupPlacement::clampToVisibleFrame(c.services_.panel, c.services_.screens);
  }));
}

PopupController::ViewCallbacks PopupController::viewCallbacks() {
  const std::weak_ptr<PopupController> self = weak_from_this();
  return ViewCallbacks{
      .onPlayAudio = weakly(self, [](PopupController& c) { c.playAudio(); }),
      .onCopy = weakly(self, [](PopupController& c, const std::string& text) { c.copy(text); }),
      .onReplace =
          weakly(self, [](PopupController& c, const std::string& text) { c.replaceSelection(text); }),
      .onInput =
          weakly(self, [](PopupController& c, const std::string& text) { c.quickTranslateInput(text); }),
      .onToggleTarget = weakly(self, [](PopupController& c) { c.toggleQuickTarget(); }),
  };
}

void PopupController::show(const std::string& text, PopupMode mode) {
  showLoading(text, mode, std::nullopt);
}

void PopupController::showRefine(const std::string& text, platform::SecretReadResult key) {
  showLoading(text, PopupMode::refine, std::move(key));
}

void PopupController::showLoading(const std::string& text, PopupMode mode,
                                  std::optional<platform::SecretReadResult> key) {
  if (mode == PopupMode::translate) {
    const std::optional<std::string> word = dictionaryWord(text);
    const Request request{text, services_.settings.targetLanguage(), services_.settings.accent(),
                          answerStamp_ ? answerStamp_() : std::string()};
    if (showRemembered(request, word.has_value())) return;
    // The requests go out first: the backend answers while the popup is laid out, placed and shown, and
    // the answers, delivered as later jobs, find it shown.
    loadTask_.cancel();
    loadTask_ = Task(services_.executor);
    load(loadTask_, request, word);
    model_.reset(text, PopupMode::translate, word.has_value());
    services_.notifications.post(std::string(notifications::kDidTranslateSelection));
    services_.executor.post(weakly(weak_from_this(), [](PopupController& c) { c.showPanel(false); }));
    return;
  }
  model_.reset(text, mode, false);
  services_.executor.post(weakly(weak_from_this(), [](PopupController& c) { c.showPanel(false); }));
  loadTask_.cancel();
  loadTask_ = Task(services_.executor);
  loadTask_.post(weakly(weak_from_this(), [task = loadTask_, mode, text, key](PopupController& c) {
    if (mode == PopupMode::refine) c.loadRefinement(task, text, key);
  }));
}

bool PopupController::showRemembered(const Request& request, bool wordMode) {
  const auto found =
      std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) { return a.request == request; });
  if (found == answers_.end()) return false;
  std::rotate(answers_.begin(), found, std::next(found));
  const Answer& answer = answers_.front();

  loadTask_.cancel();
  loadTask_ = Task(services_.executor);
  PopupModel::Batch batch(model_);
  model_.reset(request.text, PopupMode::translate, wordMode);
  model_.setTranslation(answer.translation);
  model_.setEntry(answer.entry);
  model_.setLoading(false);
  batch.end();
  services_.notifications.post(std::string(notifications::kDidTranslateSelection));
  // The panel opens fitted to the whole answer; the sound starts after it, as with an answer just received.
  services_.executor.post(weakly(weak_from_this(), [](PopupController& c) { c.showPanel(false); }));
  if (answer.entry && answer.entry->audioUrl && services_.settings.autoPlayPronunciation()) {
    loadTask_.post(weakly(weak_from_this(), [](PopupController& c) { c.playAudio(); }));
  }
  return true;
}

void PopupController::rememberAnswer(const Request& request) {
  // Only a whole answer: a translation without a failure, and the entry of a word, with its IPA (one
  // without it was made while the voice could not start, and is asked for again).
  if (!model_.translation() || model_.errorMessage()) return;
  if (model_.isWordMode() && (!model_.entry() || !model_.entry()->ipa)) return;
  std::erase_if(answers_, [&](const Answer& a) { return a.request == request; });
  answers_.push_front(Answer{request, *model_.translation(), model_.entry()});
  if (answers_.size() > kRememberedAnswers) answers_.pop_back();
}

void PopupController::showQuickTranslate() {
  loadTask_.cancel();
  PopupModel::Batch batch(model_);
  model_.reset(std::string(), PopupMode::quickTranslate, false);
  model_.setLoading(false);
  model_.setQuickTarget(kEnglish);
  model_.raiseFocusToken();
  batch.end();
  services_.notifications.post(std::string(notifications::kDidOpenQuickTranslate));
  services_.executor.post(weakly(weak_from_this(), [](PopupController& c) { c.showPanel(true); }));
}

void PopupController::showError(const std::string& text, PopupMode mode, const std::string& message) {
  loadTask_.cancel();
  PopupModel::Batch batch(model_);
  model_.reset(text, mode, false);
  model_.setErrorMessage(message);
  model_.setLoading(false);
  batch.end();
  services_.executor.post(weakly(weak_from_this(), [](PopupController& c) { c.showPanel(false); }));
}

void PopupController::showPanel(bool takeFocus) {
  const std::uint64_t showing = ++showing_;
  if (pointerLocator_ == nullptr) return placeAndShowPanel(takeFocus, std::nullopt);
  pointerLocator_->locate(weakly(
      weak_from_this(), [showing, takeFocus](PopupController& c, std::optional<platform::Point> pointer) {
        // Closed, or shown again, meanwhile: that showing placed (or hid) the panel.
        if (showing != c.showing_) return;
        c.placeAndShowPanel(takeFocus, pointer);
      }));
}

void PopupController::placeAndShowPanel(bool takeFocus, std::optional<platform::Point> pointer) {
  if (waylandSession_ && !pointer) {
    // Sized for the main screen, and placed in its middle.
    if (const auto main = services_.screens.mainScreen()) {
      const auto& v = main->visibleFrame;
      PopupPlacement::fit(services_.panel,
                          PointerAt(services_.screens, platform::Point{v.minX() + v.size.width / 2,
                                                                       v.minY() + v.size.height / 2}));
    }
    anchor_ = PopupPlacement::centreOnMainScreen(services_.panel, services_.screens);
  } else {
    // The pointer read once, for both the size and the place: each reading asks the window server.
    const PointerAt screens(services_.screens, pointer ? *pointer : services_.screens.mouseLocation());
    PopupPlacement::fit(services_.panel, screens);
    anchor_ = PopupPlacement::positionNearMouse(services_.panel, screens);
  }
  if (takeFocus) {
    services_.panel.makeKeyAndOrderFront();
  } else {
    services_.panel.orderFrontWithoutFocus();
  }
  // A panel that opens at a whole answer's size (one asked for before) may be taller than the room on
  // either side of the pointer, as a long text's is: kept within its screen, as one that grows while
  // shown is.
  PopupPlacement::clampToVisibleFrame(services_.panel, services_.screens);
  installDismissMonitors();
}

void PopupController::load(const Task& task, const Request& request, const std::optional<std::string>& word) {
  // The translation is shown first, then the entry, whichever answers first. A translation whose entry
  // is still to come waits up to a frame for it, so that the two are laid out, fitted and drawn once.
  struct Pending {
    bool translationShown = false;
    std::optional<LookupResult<DictionaryEntry>> entry;
    // Holds the view back from the translation alone while the entry may still come within the frame.
    std::optional<PopupModel::Batch> held;
  };
  auto pending = std::make_shared<Pending>();
  const bool hasWord = word.has_value();
  const auto self = weak_from_this();
  // A closed popup, or the next one, lets go of it at once.
  task.onCancel([pending] { pending->held.reset(); });

  auto showEntry = [task, self, request](PopupController& c, const LookupResult<DictionaryEntry>& result) {
    const PopupModel::Batch batch(c.model_);
    c.model_.setEntry(result.ok() ? std::optional(result.value()) : std::nullopt);
    const auto& entry = c.model_.entry();
    c.finishLoad();
    c.rememberAnswer(request);
    // The popup is refitted to its result first: starting the sound (which may load the audio back end)
    // is a later job, dropped when the popup closes or the next request comes meanwhile.
    if (entry && entry->audioUrl && c.services_.settings.autoPlayPronunciation()) {
      task.post(weakly(self, [](PopupController& c2) { c2.playAudio(); }));
    }
  };

  // Both requests go out at once and are not tied to the load's cancellation: a newer popup only
  // drops their results, which task.resume() does.
  services_.lookup.translate(
      request.text, request.target, platform::CancelToken(),
      task.resume(weakly(self, [task, pending, hasWord, showEntry, request](
                                   PopupController& c, LookupResult<TranslationResult> result) {
        PopupModel::Batch batch(c.model_);
        if (result.ok()) {
          c.model_.setTranslation(result.value());
        } else {
          c.model_.setErrorMessage(result.error().errorDescription());
        }
        pending->translationShown = true;
        if (!hasWord) {
          c.finishLoad();
          c.rememberAnswer(request);
        } else if (pending->entry) {
          showEntry(c, *pending->entry);
        } else {
          pending->held.emplace(std::move(batch));
          task.sleep(kOneFrame, [pending] { pending->held.reset(); });
        }
      })));
  if (hasWord) {
    services_.lookup.lookup(
        *word, request.accent, platform::CancelToken(),
        task.resume(
            weakly(self, [pending, showEntry](PopupController& c, LookupResult<DictionaryEntry> result) {
              pending->entry.emplace(std::move(result));
              if (!pending->translationShown) return;
              showEntry(c, *pending->entry);
              pending->held.reset();
            })));
  }
}

void PopupController::loadRefinement(const Task& task, const std::string& text,
                                     std::optional<platform::SecretReadResult> key) {
  const std::string prompt = services_.settings.refinePrompt();
  const std::string language = services_.settings.targetLanguage();
  auto done = task.resume(weakly(weak_from_this(), [](PopupController& c, LookupResult<RefineResult> result) {
    const PopupModel::Batch batch(c.model_);
    if (result.ok()) {
      c.model_.setRefined(result.value().refined);
    } else {
      c.model_.setErrorMessage(result.error().errorDescription());
    }
    c.finishLoad();
  }));
  if (key) {
    services_.lookup.refine(text, prompt, language, std::move(*key), task.token(), std::move(done));
  } else {
    services_.lookup.refine(text, prompt, language, task.token(), std::move(done));
  }
}

void PopupController::quickTranslateInput(const std::string& text) {
  if (model_.mode() != PopupMode::quickTranslate) return;
  loadTask_.cancel();
  std::string trimmed = trimmedWhitespaceAndNewlines(text);
  if (trimmed.empty()) {
    const PopupModel::Batch batch(model_);
    model_.setTranslation(std::nullopt);
    model_.setEntry(std::nullopt);
    model_.setErrorMessage(std::nullopt);
    model_.setLoading(false);
    resizeToFitContent();
    return;
  }
  model_.setLoading(true);
  resizeToFitContent();
  loadTask_ = Task(services_.executor);
  loadTask_.sleep(
      kQuickTranslatePause,
      weakly(weak_from_this(), [task = loadTask_, trimmed = std::move(trimmed)](PopupController& c) {
        c.loadQuickTranslation(task, trimmed);
      }));
}

void PopupController::loadQuickTranslation(const Task& task, const std::string& text) {
  const std::string target = model_.quickTarget();
  const auto self = weak_from_this();
  // The user's own language (the native language onboarding asks for), which the backend prefers when it
  // cannot tell the text's language for sure. (The desktop's language is no such sign: an English desktop's
  // default target is a fallback.)
  const std::vector<std::string> languages = {services_.settings.targetLanguage()};
  services_.lookup.translate(
      text, target, languages, task.token(),
      task.resume(
          weakly(self, [task, target, self](PopupController& c, LookupResult<TranslationResult> result) {
            const PopupModel::Batch batch(c.model_);
            if (!result.ok()) {
              c.model_.setTranslation(std::nullopt);
              c.model_.setEntry(std::nullopt);
              c.model_.setErrorMessage(result.error().errorDescription());
              c.finishLoad();
              return;
            }
            c.model_.setTranslation(result.value());
            c.model_.setErrorMessage(std::nullopt);
            const auto word = target == kEnglish ? dictionaryWord(result.value().translated) : std::nullopt;
            if (!word) {
              c.model_.setEntry(std::nullopt);
              c.finishLoad();
              return;
            }
            c.services_.lookup.lookup(
                *word, c.services_.settings.accent(), task.token(),
                task.resume(weakly(self, [](PopupController& c2, LookupResult<DictionaryEntry> entry) {
                  const PopupModel::Batch batch(c2.model_);
                  c2.model_.setEntry(entry.ok() ? std::optional(entry.value()) : std::nullopt);
                  c2.finishLoad();
                })));
          })));
}

void PopupController::toggleQuickTarget() {
  if (model_.mode() != PopupMode::quickTranslate) return;
  model_.setQuickTarget(model_.quickTarget() == kEnglish ? kRussian : kEnglish);
  quickTranslateInput(model_.sourceText());
}

void PopupController::finishLoad() {
  model_.setLoading(false);
  resizeToFitContent();
}

void PopupController::playAudio() {
  const auto& entry = model_.entry();
  if (!entry || !entry->audioUrl) return;
  const auto url = services_.lookup.audioProxyURL(*entry->audioUrl);
  if (!url) return;
  services_.audio.setSource(*url);
  services_.audio.setVolume(static_cast<float>(services_.settings.pronunciationVolume()));
  services_.audio.play();
}

void PopupController::copy(const std::string& text) {
  services_.pasteboard.writeString(text);
  dismiss();
}

void PopupController::replaceSelection(const std::string& text) {
  if (services_.selection.selectionIsAccessibleText()) {
    // Read through the accessibility bus: replaced there, with no keystroke and the clipboard untouched;
    // where the application refuses, the paste path below takes over.
    services_.selection.replaceAccessibleSelection(
        text, weakly(weak_from_this(), [text](PopupController& c, bool replaced) {
          if (!replaced) return c.pasteSelection(text);
          c.services_.notifications.post(std::string(notifications::kDidReplaceRefined));
          c.dismiss();
        }));
    return;
  }
  pasteSelection(text);
}

void PopupController::pasteSelection(const std::string& text) {
  services_.pasteboard.writeString(text);
  services_.notifications.post(std::string(notifications::kDidReplaceRefined));
  if (!services_.selection.canPasteIntoFocusedWindow()) {
    // No keystroke would paste it there: the popup stays to say where the text went and how to paste
    // it, and closes as it always does (a click elsewhere, Escape). Such a terminal's own paste
    // (Shift+Insert, a middle click) takes the primary selection, which still holds the draft.
    const bool inPrimary = services_.pasteboard.writePrimarySelection(text);
    if (!services_.selection.reachesFocusedApplication()) {
      // A Wayland application: its own Ctrl+V takes the clipboard, which the compositor shares.
      model_.setNotice(popup_text::kPasteWithCtrlV);
    } else {
      model_.setNotice(inPrimary ? popup_text::kPasteWithShiftInsert : popup_text::kOnlyOnTheClipboard);
    }
    resizeToFitContent();
    return;
  }
  dismiss();
  // The panel must be gone and the other application's window focused again before the paste arrives.
  // Nothing cancels the paste: the text is already on the pasteboard.
  services_.executor.postAfter(kPasteDelay, weakly(weak_from_this(), [](PopupController& c) {
                                 c.services_.selection.postCommandKey(SelectionCapture::pasteKeyCode);
                               }));
}

void PopupController::dismiss() {
  ++showing_;
  loadTask_.cancel();
  services_.audio.pause();
  removeDismissMonitors();
  services_.panel.orderOut();
}

void PopupController::installDismissMonitors() {
  removeDismissMonitors();
  const auto self = weak_from_this();
  auto& monitors = services_.monitors;

  // Clicks and scrolls that go to other applications, and Escape there: translate and refine leave the
  // keyboard with the application the user types in, where Escape still closes the popup (and still
  // reaches that application).
  const auto global =
      monitors.addGlobalMonitor(MonitoredEventType::leftMouseDown | MonitoredEventType::rightMouseDown |
                                    MonitoredEventType::scrollWheel | MonitoredEventType::keyDown,
                                weakly(self, [](PopupController& c, const MonitoredEvent& event) {
                                  if (event.type == MonitoredEventType::keyDown &&
                                      GlobalShortcuts::Key(event.keyCode) != GlobalShortcuts::Key::escape)
                                    return;
                                  c.dismiss();
                                }));

  // Clicks in this application: inside the popup they are the popup's; in any other window they close it.
  const auto mouse =
      monitors.addLocalMonitor(MonitoredEventType::leftMouseDown | MonitoredEventType::rightMouseDown,
                               [self](const MonitoredEvent& event) {
                                 if (auto c = self.lock()) {
                                   if (event.window == 0 || event.window != c->services_.panel.windowId())
                                     c->dismiss();
                                 }
                                 return true;
                               });

  // Keys reach this application only while the popup has keyboard focus (quick translate).
  const auto keys =
      monitors.addLocalMonitor(MonitoredEventType::keyDown, [self](const MonitoredEvent& event) {
        const GlobalShortcuts::Key key(event.keyCode);
        if (key == GlobalShortcuts::Key::escape) {
          if (auto c = self.lock()) c->dismiss();
          return false;
        }
        if (key == GlobalShortcuts::Key::tab) {
          auto c = self.lock();
          if (c && c->model_.mode() == PopupMode::quickTranslate) {
            c->toggleQuickTarget();
            return false;
          }
        }
        return true;
      });

  for (const auto& token : {global, mouse, keys}) {
    if (token) dismissMonitors_.push_back(*token);
  }
}

void PopupController::removeDismissMonitors() {
  for (const auto token : dismissMonitors_) services_.monitors.removeMonitor(token);
  dismissMonitors_.clear();
}

void PopupController::resizeToFitContent() {
  auto refit = weakly(weak_from_this(), [](PopupController& c) {
    if (c.anchor_) return PopupPlacement::refitKeeping(*c.anchor_, c.services_.panel, c.services_.screens);
    PopupPlacement::refitKeepingTopLeft(c.services_.panel, c.services_.screens);
  });
  // A change made in a batch (a load's result) is fitted as soon as the view has been told of it. Left
  // for a later job, the fit could come after the paint that the window server asks for meanwhile (a
  // panel just shown is asked for its first one): the new content would be drawn into the old size,
  // cut off behind a scroll bar, for a frame.
  if (model_.afterBatch(refit)) return;
  services_.executor.post(std::move(refit));
}

}  // namespace quorvelle
