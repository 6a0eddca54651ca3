/* A keyboard for the Wayland desktop tests: one long-lived virtual keyboard (US keymap) that presses
 * what standard input says, line by line: "key CODE 1|0" (an evdev key code, pressed or released) and
 * "sleep MS". Prints "ready" once the compositor has the keyboard. While it lives the seat has a
 * keyboard, which a headless compositor needs before it gives any window the keyboard focus. */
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

/* on_global fills both during the first roundtrip in main. If either is still null after it, main
   exits with 2. */
static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
    (void)data;
    (void)version;
    /* The first seat announced is kept and later ones are ignored. */
    if (!strcmp(iface, "wl_seat") && !seat) seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    if (!strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name))
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* The event time in milliseconds: 12 s and 345678901 ns give 12345. The cast keeps the low 32
   bits, so the value wraps after about 49 days. */
static uint32_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    /* The listener has to be in place before the roundtrip, which returns once the compositor's
       announcements have been handed to on_global. */
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!manager || !seat) {
        fprintf(stderr, "the compositor has no virtual keyboard\n");
        return 2;
    }
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_rule_names names = {.layout = "us"};
    struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    /* A local copy of the key state. The compositor takes modifiers from our own requests, so they
       are worked out here. */
    struct xkb_state* state = xkb_state_new(keymap);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    /* The size counts the closing zero byte. The same number is written to the file and told to
       the compositor. */
    size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) return 3;
    struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    /* The protocol refuses key and modifier requests that come before a keymap. */
    zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);
    char line[128];
    /* The loop ends with the input. A line that fits neither form is skipped without a word. */
    while (fgets(line, sizeof line, stdin)) {
        unsigned code, down, ms;
        if (sscanf(line, "key %u %u", &code, &down) == 2) {
            zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, down ? 1 : 0);
            /* XKB key codes are the evdev codes plus 8: left Ctrl is 29 in the request above and
               37 here. */
            xkb_state_update_key(state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
            /* Sent after the state has taken in the key, so a pressed Ctrl counts for the next
               key. */
            zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                              xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                              xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                              xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
            /* Waits until the compositor has handled the key, so a following sleep is counted from
               then. */
            wl_display_roundtrip(display);
        } else if (sscanf(line, "sleep %u", &ms) == 1) {
            usleep(ms * 1000);
        }
    }
    wl_display_roundtrip(display);
    return 0;
}
