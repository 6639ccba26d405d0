// Painting on the headless side: the last draw list of each window is kept for the host.
#include <map>
#include <memory>

#include "../platform.h"
#include "internal.h"

using namespace headless::detail;

namespace {

struct painted {
    std::unique_ptr<draw_list> last;
    uint32_t count = 0;
};

std::mutex paint_mutex;
std::map<window_handle, painted>& paints() {
    static auto* p = new std::map<window_handle, painted>;
    return *p;
}

}  // namespace

void paint_draw_list(window_handle window, const draw_list* list) {
    if (!list || !headless::window_exists(window)) return;
    std::lock_guard lock(paint_mutex);
    painted& p = paints()[window];
    if (!p.last) p.last = std::make_unique<draw_list>();
    *p.last = *list;
    ++p.count;
}

namespace headless {

const draw_list* last_draw_list(window_handle window) {
    std::lock_guard lock(paint_mutex);
    auto it = paints().find(window);
    return it == paints().end() ? nullptr : it->second.last.get();
}

uint32_t paint_count(window_handle window) {
    std::lock_guard lock(paint_mutex);
    auto it = paints().find(window);
    return it == paints().end() ? 0 : it->second.count;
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
