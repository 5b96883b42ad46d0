/* A keyboard for the Wayland session tests, through the compositor's zwp_virtual_keyboard_manager_v1: it
   uploads a whole "us" keymap, as a real keyboard has (a keymap holding only the typed keys would move
   the keycodes XWayland's clients see), then sends the keys given, and goes.

   Usage: virtual-keyboard [STEP...]   where STEP is +CODE (press), -CODE (release), each an evdev code,
   or mMASK (the modifiers held down: Shift 1, Ctrl 4, Alt 8, Super 64). Without steps it stays, one
   device for the whole session (each new device makes the compositor send XWayland its keymap again),
   and reads lines of steps from standard input, answering each with "ok" once the compositor has them. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void step(struct wl_display* display, struct zwp_virtual_keyboard_v1* keyboard, const char* step) {
  if (step[0] == 'm') {
    zwp_virtual_keyboard_v1_modifiers(keyboard, (uint32_t)strtoul(step + 1, NULL, 0), 0, 0, 0);
  } else {
    zwp_virtual_keyboard_v1_key(
        keyboard, now_ms(), (uint32_t)atoi(step + 1),
        step[0] == '+' ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  /* Each step reaches the compositor before the next: a press and its release in one batch may be
     merged by a client that reads them late. */
  wl_display_roundtrip(display);
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual-keyboard: no Wayland display\n");
    return 2;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!manager || !seat) {
    fprintf(stderr, "virtual-keyboard: the compositor offers no zwp_virtual_keyboard_manager_v1\n");
    return 3;
  }
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) return 4;
  struct zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  wl_display_roundtrip(display);
  for (int i = 1; i < argc; i++) step(display, keyboard, argv[i]);
  if (argc == 1) {
    char line[1024];
    while (fgets(line, sizeof line, stdin)) {
      for (char* word = strtok(line, " \t\n"); word; word = strtok(NULL, " \t\n"))
        step(display, keyboard, word);
      printf("ok\n");
      fflush(stdout);
    }
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  wl_display_disconnect(display);
  return 0;
}
