// Another program's window for the desktop tests in a Wayland session: a grey toplevel exported
// through xdg-foreign v2, as GNOME Files exports its window before it calls the previewer. Prints the
// handle on one line (or "none" and exits 2 when the compositor has no exporter) and stays until it
// is ended.

#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-foreign-unstable-v2-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { width = 400, height = 300 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm;
static struct zxdg_exporter_v2* exporter;
static int configured;
static char handle[512];

// Registry callback run during the roundtrip in main: binds the four interfaces this client needs,
// each at version 1, and ignores every other global. A global seen twice rebinds and replaces the
// earlier proxy.
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        wm = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, zxdg_exporter_v2_interface.name) == 0)
        exporter = wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1);
}

// Globals that go away are ignored; the process keeps whatever it has bound until it is ended.
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    // xdg-shell requires every ping to be answered with its serial, or the compositor may treat
    // the client as unresponsive.
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wm_listener = {ping};

static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    (void)data;
    // The configure must be acknowledged before a buffer is attached. Setting the flag ends the
    // wait loop in main that follows the first commit.
    xdg_surface_ack_configure(surface, serial);
    configured = 1;
}

static const struct xdg_surface_listener surface_listener = {surface_configure};

// The suggested size is ignored: the buffer stays at the fixed width and height whatever the
// compositor proposes.
static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h, struct wl_array* states) {
    (void)data;
    (void)toplevel;
    (void)w;
    (void)h;
    (void)states;
}

// A close request is ignored, so the window stays until the process is ended from outside.
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    (void)data;
    (void)toplevel;
}

// Bound at version 1: the later events never come.
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, NULL, NULL};

// Stores the exported handle for main, which waits until its first byte is set. snprintf truncates
// text longer than the 511 usable bytes and always terminates the string.
static void exported_handle(void* data, struct zxdg_exported_v2* exported, const char* text) {
    (void)data;
    (void)exported;
    snprintf(handle, sizeof handle, "%s", text);
}

static const struct zxdg_exported_v2_listener exported_listener = {exported_handle};

int main(void) {
    // A NULL name makes libwayland take the display from the environment, normally
    // WAYLAND_DISPLAY.
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    // One roundtrip guarantees that every global announced at connect time has reached global()
    // and been bound before the checks below.
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wm) {
        fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    // A distinct exit code and the word "none" on stdout let the test tell a compositor without
    // xdg-foreign apart from a failed start, which exits 1.
    if (!exporter) {
        printf("none\n");
        return 2;
    }
    xdg_wm_base_add_listener(wm, &wm_listener, NULL);

    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xsurface = xdg_wm_base_get_xdg_surface(wm, surface);
    xdg_surface_add_listener(xsurface, &surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xsurface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "Files stand-in");
    // xdg-shell sends no first configure until the surface is committed once without a buffer; the
    // loop below waits for it and stops early if dispatch fails.
    wl_surface_commit(surface);
    while (!configured && wl_display_dispatch(display) != -1) {
    }

    // Four bytes per XRGB8888 pixel: stride is 1600 bytes and size is 480000 bytes for 400 by 300.
    const int stride = width * 4, size = stride * height;
    // An anonymous memory file whose descriptor wl_shm_create_pool passes to the compositor, which
    // maps the same pages.
    const int fd = memfd_create("stand-in", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return 1;
    unsigned char* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return 1;
    // The same byte in every channel gives a uniform grey; the X byte of XRGB8888 is ignored.
    memset(pixels, 0xa0, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);

    // Exporting only after the buffer is committed means the toplevel is mapped when the handle is
    // asked for.
    struct zxdg_exported_v2* exported = zxdg_exporter_v2_export_toplevel(exporter, surface);
    zxdg_exported_v2_add_listener(exported, &exported_listener, NULL);
    // Waits for the handle event; a dispatch error ends the wait with an empty handle, which then
    // prints as an empty line.
    while (!handle[0] && wl_display_dispatch(display) != -1) {
    }
    printf("%s\n", handle);
    // stdout to a pipe is fully buffered, so it must be flushed for the reader to see the handle
    // while the process keeps running.
    fflush(stdout);
    // Keeps serving events, pings included, so the window and its export live until the process is
    // ended or the connection drops.
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
