#include "desktop/main_loop-gtk.h"

#include <glib.h>

namespace studio::desktop {

void OnMainLoop(std::function<void()> fn) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) return fn();
    // An idle source rather than g_main_context_invoke: the latter runs the function on the
    // calling thread whenever it can acquire the context, which would put GTK calls on a worker.
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(src, main);
    g_source_unref(src);
}

}  // namespace studio::desktop
