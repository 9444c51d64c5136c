/*
 * Registers a GInputStream subclass by hand so that GIO can read an http::BodySource.
 * NewSourceStream gives each instance its source, sourceRead fetches successive ranges from the
 * offset kept there, and sourceFinalize releases the source.
 */
#include "desktop/source_stream-gtk.h"

#include <gio/gio.h>

#include "studio/http/request.h"

namespace studio::desktop {
namespace {

struct SourceStream {
    // Must stay first: the casts between GInputStream and SourceStream rely on both sharing one
    // address.
    GInputStream parent;
    // GObject runs no C++ constructors on instance memory, so the shared_ptr lives on the heap.
    std::shared_ptr<http::BodySource>* source;
    uint64_t offset;
};
struct SourceStreamClass {
    GInputStreamClass parent_class;
};

GType sourceStreamType();

SourceStream* self(GInputStream* s) { return reinterpret_cast<SourceStream*>(s); }

// WebKit reads asynchronously; GInputStream's default asynchronous read runs this on a GIO
// worker thread, so a slow disk never holds up the main loop.
gssize sourceRead(GInputStream* stream, void* buf, gsize count, GCancellable*, GError** error) {
    SourceStream* s = self(stream);
    auto n = (*s->source)->Read(s->offset, static_cast<char*>(buf), count);
    if (!n) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().text.c_str());
        return -1;
    }
    // Advances only on success: 4096 bytes read at 0 make the next read start at 4096. Returning 0
    // tells GIO the stream has ended.
    s->offset += *n;
    return static_cast<gssize>(*n);
}

gboolean sourceClose(GInputStream*, GCancellable*, GError**) { return TRUE; }

void sourceFinalize(GObject* obj) {
    SourceStream* s = reinterpret_cast<SourceStream*>(obj);
    delete s->source;
    s->source = nullptr;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(obj)))->finalize(obj);
}

void sourceClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = sourceFinalize;
    auto* in = G_INPUT_STREAM_CLASS(klass);
    in->read_fn = sourceRead;
    in->close_fn = sourceClose;
}

GType sourceStreamType() {
    // Initialized once, even across threads, because GObject refuses a second type of the same
    // name.
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(SourceStreamClass);
        info.class_init = sourceClassInit;
        info.instance_size = sizeof(SourceStream);
        return g_type_register_static(G_TYPE_INPUT_STREAM, "OrvalisSourceStream", &info, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

GInputStream* NewSourceStream(std::shared_ptr<http::BodySource> source) {
    auto* s = static_cast<SourceStream*>(g_object_new(sourceStreamType(), nullptr));
    s->source = new std::shared_ptr<http::BodySource>(std::move(source));
    s->offset = 0;
    return G_INPUT_STREAM(s);
}

}  // namespace studio::desktop
