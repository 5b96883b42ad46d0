/* Input for the KWin session tests, through KWin's org_kde_kwin_fake_input: what the user's keyboard and
   mouse do, KWin delivering it to whichever window it gives the focus. KWin offers the global only to a
   client whose executable a desktop entry names with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
   (or to every client when KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, which these tests do not
   set: the program under test must get what an installed copy gets).

   Usage: kwin-fake-input [--x11] [--check] [STEP...]
     STEP: +CODE / -CODE  press / release a key (Linux evdev code: 1 Esc, 29 Ctrl, 46 C, 47 V)
           at:X,Y         move the pointer to X,Y of the output
           click          press and release the left button
           batch:STEP,... keys sent together, KWin taking them all at once (a hand faster than the desktop)
     --check  prints "fake input: granted" or "fake input: not offered" and ends (status 0 or 3).
     --x11    first connects to the X display (DISPLAY) and maps a small window there, so that the process
              is an X client of KWin's XWayland too, as the program is, before it opens its own Wayland
              connection.
   Without steps it stays and reads lines of steps from standard input, answering each with "ok" once
   KWin has them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener listener = {global, global_remove};

static int step(struct wl_display* display, const char* word) {
  double x, y;
  if (strncmp(word, "batch:", 6) == 0) {
    for (const char* key = word + 6; *key;) {
      if (*key != '+' && *key != '-') {
        fprintf(stderr, "kwin-fake-input: unknown key in %s\n", word);
        return 0;
      }
      org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(key + 1), key[0] == '+' ? 1 : 0);
      key += strcspn(key, ",");
      if (*key == ',') key++;
    }
  } else if (word[0] == '+' || word[0] == '-') {
    org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(word + 1), word[0] == '+' ? 1 : 0);
  } else if (sscanf(word, "at:%lf,%lf", &x, &y) == 2) {
    org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
  } else if (strcmp(word, "click") == 0) {
    org_kde_kwin_fake_input_button(fake, 0x110 /* BTN_LEFT */, 1);
    wl_display_roundtrip(display);
    org_kde_kwin_fake_input_button(fake, 0x110, 0);
  } else {
    fprintf(stderr, "kwin-fake-input: unknown step %s\n", word);
    return 0;
  }
  /* Each step reaches KWin before the next: a press and its release in one batch may be merged. */
  wl_display_roundtrip(display);
  return 1;
}

/* An X client of the session's XWayland with a mapped window; the connection stays open until the end. */
static xcb_connection_t* join_x11(void) {
  xcb_connection_t* x = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(x)) return NULL;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t window = xcb_generate_id(x);
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 40, 40, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
  xcb_map_window(x, window);
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), NULL)); /* a round trip: the map is done */
  return x;
}

int main(int argc, char** argv) {
  int first = 1, check = 0;
  xcb_connection_t* x = NULL;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; first++) {
    if (strcmp(argv[first], "--check") == 0) {
      check = 1;
    } else if (strcmp(argv[first], "--x11") == 0) {
      if (!(x = join_x11())) {
        fprintf(stderr, "kwin-fake-input: no X display\n");
        return 2;
      }
    } else {
      fprintf(stderr, "kwin-fake-input: unknown option %s\n", argv[first]);
      return 2;
    }
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "kwin-fake-input: no Wayland display\n");
    return 2;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (check) {
    printf("fake input: %s\n", fake ? "granted" : "not offered");
    return fake ? 0 : 3;
  }
  if (!fake) {
    fprintf(stderr, "kwin-fake-input: KWin offers this executable no org_kde_kwin_fake_input\n");
    return 3;
  }
  org_kde_kwin_fake_input_authenticate(fake, "Quorvelle tests", "the user's keyboard and mouse");
  wl_display_roundtrip(display);
  int ok = 1;
  for (int i = first; i < argc; i++) ok &= step(display, argv[i]);
  if (first == argc) {
    char line[1024];
    while (fgets(line, sizeof line, stdin)) {
      int all = 1;
      for (char* word = strtok(line, " \t\n"); word; word = strtok(NULL, " \t\n")) all &= step(display, word);
      printf("%s\n", all ? "ok" : "bad step");
      fflush(stdout);
    }
  }
  wl_display_disconnect(display);
  if (x) xcb_disconnect(x);
  return ok ? 0 : 2;
}
