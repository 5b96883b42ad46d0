#include "platform/linux/desktop/AtspiAccessibleText.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/CancelToken.h"
#include "platform/Log.h"
#include "platform/linux/ThreadSerialQueue.h"

namespace platform {

namespace {

// Bounds on the walk for the focused element: an application with a huge tree (a spreadsheet, a long
// list) must not keep the worker busy for long.
constexpr int kMaxDepth = 40;
constexpr int kMaxElements = 4000;
// Per D-Bus call: an application that hangs costs at most this.
constexpr int kCallTimeoutMs = 700;

template <typename T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : p(adopted) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& o) noexcept {
    if (this != &o) {
      reset();
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~GObjectRef() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  explicit operator bool() const { return p != nullptr; }
};

bool failed(GError*& error) {
  if (!error) return false;
  g_clear_error(&error);
  return true;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.p, state);
}

// The text between two character offsets, or nothing when the element does not answer.
std::optional<std::string> textBetween(AtspiText* text, int start, int end) {
  GError* error = nullptr;
  gchar* chars = atspi_text_get_text(text, start, end, &error);
  if (failed(error) || !chars) return std::nullopt;
  std::string result(chars);
  g_free(chars);
  return result;
}

}  // namespace

struct AtspiAccessibleText::Worker {
  ThreadSerialQueue queue{"atspi"};
  CancelToken alive;

  // Worker thread only.
  bool started = false;
  bool usable = false;
  GMainContext* context = nullptr;
  GObjectRef<AtspiAccessible> readElement;
  int readStart = 0;
  int readEnd = 0;
  std::string readText;

  ~Worker() {
    alive.cancel();
    queue.sync([this] {
      readElement.reset();
      if (context) g_main_context_unref(context);
    });
  }

  // Connects to the accessibility bus on first use. False when the session has none.
  bool start() {
    if (started) return usable;
    started = true;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("XDG_RUNTIME_DIR")) {
      log(LogLevel::info, "AtspiAccessibleText: no session bus; the accessibility bus is out of reach");
      return false;
    }
    context = g_main_context_new();
    if (atspi_init() > 1) {
      log(LogLevel::info, "AtspiAccessibleText: the accessibility bus could not be reached");
      return false;
    }
    // The bus's messages are dispatched here, between requests, never by the UI thread's loop.
    atspi_set_main_context(context);
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    usable = true;
    return true;
  }

  void dispatchPending() {
    while (context && g_main_context_iteration(context, FALSE)) {
    }
  }

  // Depth-first search for a focused element with text under `object`.
  GObjectRef<AtspiAccessible> focusedTextUnder(AtspiAccessible* object, int depth, int& budget) {
    if (depth > kMaxDepth || --budget < 0) return {};
    if (hasState(object, ATSPI_STATE_FOCUSED)) {
      if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        g_object_unref(text);
        return GObjectRef<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(object)));
      }
    }
    GError* error = nullptr;
    const int children = atspi_accessible_get_child_count(object, &error);
    if (failed(error)) return {};
    for (int i = 0; i < children && budget > 0; ++i) {
      GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, &error));
      if (failed(error) || !child) continue;
      if (auto found = focusedTextUnder(child.p, depth + 1, budget)) return found;
    }
    return {};
  }

  // The focused element with text: in an active window when one has it, else the first found.
  GObjectRef<AtspiAccessible> focusedTextElement() {
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error)) return {};
    const auto self = static_cast<guint>(getpid());
    int budget = kMaxElements;
    GObjectRef<AtspiAccessible> inactive;
    for (int a = 0; a < applications && budget > 0; ++a) {
      GObjectRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.p, a, &error));
      if (failed(error) || !application) continue;
      const guint pid = atspi_accessible_get_process_id(application.p, &error);
      if (failed(error) || pid == self) continue;
      const int windows = atspi_accessible_get_child_count(application.p, &error);
      if (failed(error)) continue;
      for (int w = 0; w < windows && budget > 0; ++w) {
        GObjectRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.p, w, &error));
        if (failed(error) || !window) continue;
        auto found = focusedTextUnder(window.p, 1, budget);
        if (!found) continue;
        if (hasState(window.p, ATSPI_STATE_ACTIVE)) return found;
        if (!inactive) inactive = std::move(found);
      }
    }
    return inactive;
  }

  std::optional<std::string> read() {
    readElement.reset();
    readText.clear();
    if (!start()) return std::nullopt;
    dispatchPending();
    auto element = focusedTextElement();
    if (!element) return std::nullopt;
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(element.p));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text.p, &error);
    if (failed(error) || selections < 1) return std::nullopt;
    AtspiRange* range = atspi_text_get_selection(text.p, 0, &error);
    if (failed(error) || !range) return std::nullopt;
    const int start = range->start_offset;
    const int end = range->end_offset;
    g_free(range);
    if (end <= start) return std::nullopt;
    auto selected = textBetween(text.p, start, end);
    if (!selected || selected->empty()) return std::nullopt;
    readElement = std::move(element);
    readStart = start;
    readEnd = end;
    readText = *selected;
    return selected;
  }

  bool replace(const std::string& replacement) {
    if (!readElement || !usable) return false;
    auto element = std::move(readElement);
    // The user may have typed or selected elsewhere in the element since: replace only what was read.
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(element.p));
    if (!text || textBetween(text.p, readStart, readEnd) != readText) return false;
    if (!hasState(element.p, ATSPI_STATE_EDITABLE)) return false;
    GObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element.p));
    if (!editable) return false;
    GError* error = nullptr;
    if (!atspi_editable_text_delete_text(editable.p, readStart, readEnd, &error) || failed(error)) {
      g_clear_error(&error);
      return false;
    }
    // The length is in bytes (toolkits that ignore it take the whole string).
    const bool inserted = atspi_editable_text_insert_text(editable.p, readStart, replacement.c_str(),
                                                          static_cast<gint>(replacement.size()), &error);
    if (failed(error) || !inserted) {
      // Put back what was deleted rather than leave the user's text cut short.
      atspi_editable_text_insert_text(editable.p, readStart, readText.c_str(),
                                      static_cast<gint>(readText.size()), &error);
      g_clear_error(&error);
      return false;
    }
    dispatchPending();
    return true;
  }
};

namespace {

// A completion that runs once: with the worker's answer, or with `expired` when the deadline comes first.
template <typename Completion, typename Value>
auto onceBefore(MainExecutor& executor, std::chrono::milliseconds deadline, Completion completion,
                Value expired) {
  struct State {
    Completion completion;
    bool done = false;
  };
  auto state = std::make_shared<State>(State{std::move(completion)});
  executor.postAfter(deadline, [state, expired] {
    if (std::exchange(state->done, true)) return;
    log(LogLevel::info, "AtspiAccessibleText: the application did not answer in time");
    state->completion(expired);
  });
  return [state](Value value) {
    if (std::exchange(state->done, true)) return;
    state->completion(std::move(value));
  };
}

}  // namespace

AtspiAccessibleText::AtspiAccessibleText(MainExecutor& executor, std::chrono::milliseconds deadline)
    : executor_(executor), deadline_(deadline), worker_(std::make_shared<Worker>()) {}

AtspiAccessibleText::~AtspiAccessibleText() = default;

void AtspiAccessibleText::readFocusedSelection(ReadCompletion completion) {
  auto finish = onceBefore(executor_, deadline_, std::move(completion), std::optional<std::string>());
  Worker* worker = worker_.get();
  worker->queue.async([worker, finish, &executor = executor_, alive = worker->alive] {
    auto text = worker->read();
    if (alive.isCancelled()) return;
    executor.post([finish, text = std::move(text), alive] {
      if (!alive.isCancelled()) finish(text);
    });
  });
}

void AtspiAccessibleText::replaceReadSelection(std::string text, ReplaceCompletion completion) {
  auto finish = onceBefore(executor_, deadline_, std::move(completion), false);
  Worker* worker = worker_.get();
  worker->queue.async([worker, finish, text = std::move(text), &executor = executor_, alive = worker->alive] {
    const bool replaced = worker->replace(text);
    if (alive.isCancelled()) return;
    executor.post([finish, replaced, alive] {
      if (!alive.isCancelled()) finish(replaced);
    });
  });
}

}  // namespace platform
