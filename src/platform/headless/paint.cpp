// Painting on the headless side: each window keeps its last draw list and its client area as
// painted, erased to the background when it was invalidated since the last paint.
#include <map>
#include <memory>
#include <mutex>

#include "../platform.h"
#include "internal.h"
#include "paint_api.h"

using namespace headless::detail;

namespace {

struct painted {
    std::unique_ptr<draw_list> last;
    uint32_t count = 0;
    uint32_t invalidations_seen = 0;
    headless::raster_image image;
    headless::paint_audit audit;
};

// Never taken while the window system's lock is wanted: that lock may be held around
// paint_forget, so nothing here calls into the window system while holding this one.
std::mutex paint_mutex;
std::map<window_handle, painted>& paints() {
    static auto* p = new std::map<window_handle, painted>;
    return *p;
}

const painted* find(window_handle window) {
    auto it = paints().find(window);
    return it == paints().end() ? nullptr : &it->second;
}

}  // namespace

void paint_draw_list(window_handle window, const draw_list* list) {
    if (!list || !headless::window_exists(window)) return;
    const plat_rect client = client_rect(window);
    const uint32_t invalidations = headless::invalidation_count(window);
    std::lock_guard lock(paint_mutex);
    painted& p = paints()[window];
    if (!p.last) p.last = std::make_unique<draw_list>();
    *p.last = *list;
    ++p.count;
    if (p.count == 1 || p.invalidations_seen != invalidations || p.image.width != client.right ||
        p.image.height != client.bottom)
        p.image.reset(client.right, client.bottom, headless::WINDOW_BACKGROUND);
    p.invalidations_seen = invalidations;
    p.audit = headless::rasterise(*list, &p.image);
}

namespace headless {

const draw_list* last_draw_list(window_handle window) {
    std::lock_guard lock(paint_mutex);
    const painted* p = find(window);
    return p ? p->last.get() : nullptr;
}

uint32_t paint_count(window_handle window) {
    std::lock_guard lock(paint_mutex);
    const painted* p = find(window);
    return p ? p->count : 0;
}

uint32_t pixel(window_handle window, int32_t x, int32_t y) {
    std::lock_guard lock(paint_mutex);
    const painted* p = find(window);
    return p ? p->image.at(x, y) : CLR_INVALID;
}

raster_image client_image(window_handle window) {
    std::lock_guard lock(paint_mutex);
    const painted* p = find(window);
    return p ? p->image : raster_image{};
}

paint_audit last_paint_audit(window_handle window) {
    std::lock_guard lock(paint_mutex);
    const painted* p = find(window);
    return p ? p->audit : paint_audit{};
}

bool write_png(window_handle window, const std::string& path) {
    return write_png(client_image(window), path);
}

}  // namespace headless

namespace headless::detail {

void paint_forget(window_handle window) {
    std::lock_guard lock(paint_mutex);
    paints().erase(window);
}

void paint_reset() {
    std::lock_guard lock(paint_mutex);
    paints().clear();
}

}  // namespace headless::detail
