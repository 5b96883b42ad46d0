// The program's accessibility bus helper (quorvelle-accessibility): libatspi in a process of its own, so
// that its connections, which it ties to GLib's default main context, never meet the program's UI loop,
// and the program loads neither it nor GObject. It answers AtspiAccessibleText's requests on its standard
// input and output (AtspiHelperProtocol.h) until the program closes them.
#include <atspi/atspi.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/Log.h"
#include "platform/linux/desktop/atspi/AtspiHelperProtocol.h"

namespace platform {

namespace {

// Bounds on the walk for the focused element: an application with a huge tree (a spreadsheet, a long
// list) must not keep the worker busy for long.
constexpr int kMaxDepth = 40;
constexpr int kMaxElements = 4000;
// Per D-Bus call: an application that hangs costs at most this.
constexpr int kCallTimeoutMs = 700;
// Where a window's menu bar is looked for: among its children and theirs, within a bounded number.
constexpr int kMenuBarDepth = 2;
constexpr int kMaxMenuBarElements = 200;
constexpr int kMenuBarLooks = 3;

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

// The length InsertText is given. The interface counts bytes of UTF-8 (GTK inserts that many), but Qt's
// bridge counts UTF-16 code units and pads the text to that length: each gets the whole text in its unit.
gint insertLength(AtspiAccessible* element, const std::string& text) {
  GError* error = nullptr;
  GObjectRef<AtspiAccessible> application(atspi_accessible_get_application(element, &error));
  if (failed(error) || !application) return static_cast<gint>(text.size());
  gchar* toolkit = atspi_accessible_get_toolkit_name(application.p, &error);
  const bool qt = !failed(error) && toolkit && g_ascii_strcasecmp(toolkit, "Qt") == 0;
  g_free(toolkit);
  if (!qt) return static_cast<gint>(text.size());
  gint units = 0;
  for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p))
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

// libatspi's side, in the helper process: single-threaded, its main context dispatched between requests.
struct AtspiHelperSession {
  bool started = false;
  bool usable = false;
  GMainContext* context = nullptr;
  GObjectRef<AtspiAccessible> readElement;
  int readStart = 0;
  int readEnd = 0;
  std::string readText;
  // The application whose window is active, as the last read found it ("name", then "\nterminal" when its
  // focused element is a terminal, "\ntext" when it is another element with text); empty when none on the
  // bus has an active window.
  std::string focusedApplication;

  static std::string applicationName(AtspiAccessible* application) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(application, &error);
    std::string result = !failed(error) && name && *name ? name : "unnamed";
    g_free(name);
    return result;
  }

  // Connects to the accessibility bus on first use. False when the session has none.
  bool start() {
    if (started) return usable;
    started = true;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("XDG_RUNTIME_DIR")) {
      log(LogLevel::info, "AtspiAccessibleText: no session bus; the accessibility bus is out of reach");
      return false;
    }
    context = g_main_context_default();
    if (atspi_init() > 1) {
      log(LogLevel::info, "AtspiAccessibleText: the accessibility bus could not be reached");
      return false;
    }
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    usable = true;
    return true;
  }

  // Calls visit(application, window) for each active window of an application on the bus (never this
  // helper's or the program's), until it returns true or `more()` turns false; whether one did.
  template <typename Visit, typename More>
  static bool visitActiveWindows(Visit visit, More more) {
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error)) return false;
    const auto self = static_cast<guint>(getpid());
    const auto program = static_cast<guint>(getppid());
    for (int a = 0; a < applications && more(); ++a) {
      GObjectRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.p, a, &error));
      if (failed(error) || !application) continue;
      const guint pid = atspi_accessible_get_process_id(application.p, &error);
      if (failed(error) || pid == self || pid == program) continue;
      const int windows = atspi_accessible_get_child_count(application.p, &error);
      if (failed(error)) continue;
      for (int w = 0; w < windows && more(); ++w) {
        GObjectRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.p, w, &error));
        if (failed(error) || !window || !hasState(window.p, ATSPI_STATE_ACTIVE)) continue;
        if (visit(application.p, window)) return true;
      }
    }
    return false;
  }

  // The active window of the application that has one on the bus (never the program's), or nothing.
  static GObjectRef<AtspiAccessible> activeWindow() {
    GObjectRef<AtspiAccessible> active;
    visitActiveWindows(
        [&active](AtspiAccessible*, GObjectRef<AtspiAccessible>& window) {
          active = std::move(window);
          return true;
        },
        [] { return true; });
    return active;
  }

  // Whether a menu bar near the top of `object` (a window's child, or its child's), or one of the menu
  // bar's items, has the keyboard focus.
  static bool focusedMenuBarUnder(AtspiAccessible* object, int depth, int& budget) {
    GError* error = nullptr;
    const int children = atspi_accessible_get_child_count(object, &error);
    if (failed(error)) return false;
    for (int i = 0; i < children && --budget > 0; ++i) {
      GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, &error));
      if (failed(error) || !child) continue;
      const AtspiRole role = atspi_accessible_get_role(child.p, &error);
      if (failed(error)) continue;
      if (role == ATSPI_ROLE_MENU_BAR) {
        if (hasState(child.p, ATSPI_STATE_FOCUSED)) return true;
        const int items = atspi_accessible_get_child_count(child.p, &error);
        if (failed(error)) continue;
        for (int m = 0; m < items && --budget > 0; ++m) {
          GObjectRef<AtspiAccessible> item(atspi_accessible_get_child_at_index(child.p, m, &error));
          if (failed(error) || !item) continue;
          if (hasState(item.p, ATSPI_STATE_FOCUSED)) return true;
        }
      } else if (depth < kMenuBarDepth && focusedMenuBarUnder(child.p, depth + 1, budget)) {
        return true;
      }
    }
    return false;
  }

  // 'M': whether the focused application's menu bar has the keyboard focus (keyboard mode). Asked again
  // while it does not, up to kMenuBarLooks times: each look is a few calls that the application answers
  // in turn, after the input that reached it before them.
  char menuBarFocus() {
    if (!start()) return 'U';
    dispatchPending();
    for (int look = 0; look < kMenuBarLooks; ++look) {
      const auto window = activeWindow();
      if (!window) return 'U';
      int budget = kMaxMenuBarElements;
      if (focusedMenuBarUnder(window.p, 1, budget)) return 'Y';
    }
    return 'N';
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

  // The focused element with text, in the focused application: the one whose window is active. Only
  // that window is walked: every other application on the bus (and there may be many, each with a large
  // tree) costs a few calls, and the program that started this helper (its parent, whose windows are
  // accessible too) none. Where no accessible application has an active window (the focused one is not
  // on the bus), nothing, at once.
  GObjectRef<AtspiAccessible> focusedTextElement() {
    focusedApplication.clear();
    int budget = kMaxElements;
    GObjectRef<AtspiAccessible> found;
    visitActiveWindows(
        [&](AtspiAccessible* application, GObjectRef<AtspiAccessible>& window) {
          if (focusedApplication.empty()) focusedApplication = applicationName(application);
          found = focusedTextUnder(window.p, 1, budget);
          if (!found) return false;
          GError* error = nullptr;
          focusedApplication = applicationName(application);
          focusedApplication +=
              atspi_accessible_get_role(found.p, &error) == ATSPI_ROLE_TERMINAL ? "\nterminal" : "\ntext";
          g_clear_error(&error);
          return true;
        },
        [&budget] { return budget > 0; });
    return found;
  }

  std::optional<std::string> read() {
    readElement.reset();
    readText.clear();
    focusedApplication.clear();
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
    const int countBefore = atspi_text_get_character_count(text.p, &error);
    if (failed(error)) return false;
    if (!atspi_editable_text_delete_text(editable.p, readStart, readEnd, &error) || failed(error)) {
      g_clear_error(&error);
      return false;
    }
    const gint length = insertLength(element.p, replacement);
    const bool inserted =
        atspi_editable_text_insert_text(editable.p, readStart, replacement.c_str(), length, &error);
    if (failed(error) || !inserted) {
      // Put back what was deleted rather than leave the user's text cut short.
      atspi_editable_text_insert_text(editable.p, readStart, readText.c_str(),
                                      insertLength(element.p, readText), &error);
      g_clear_error(&error);
      return false;
    }
    const auto characters = static_cast<int>(g_utf8_strlen(replacement.c_str(), -1));
    const int countAfter = atspi_text_get_character_count(text.p, &error);
    if (failed(error) || countAfter != countBefore - (readEnd - readStart) + characters ||
        textBetween(text.p, readStart, readStart + characters) != replacement) {
      log(LogLevel::warning, "AtspiAccessibleText: the application inserted other text than it was given");
      return false;
    }
    dispatchPending();
    return true;
  }
};

}  // namespace platform

int main() {
  using namespace platform::atspi_helper;
  platform::AtspiHelperSession session;
  while (auto request = readFrame(STDIN_FILENO)) {
    bool written = false;
    if (request->first == 'R') {
      const auto text = session.read();
      written = writeFrame(STDOUT_FILENO, 'A', session.focusedApplication) &&
                (text ? writeFrame(STDOUT_FILENO, 'T', *text) : writeFrame(STDOUT_FILENO, 'N', ""));
    } else if (request->first == 'W') {
      written = writeFrame(STDOUT_FILENO, session.replace(request->second) ? 'Y' : 'N', "");
    } else if (request->first == 'M') {
      written = writeFrame(STDOUT_FILENO, session.menuBarFocus(), "");
    }
    if (!written) break;
  }
  return 0;
}
