/*
 * Passes a body from asynchronous reads on the main loop to a blocking Read on another thread,
 * through a queue of chunks guarded by one mutex. OnRead appends a chunk and starts the next read
 * until the queue is full; Read takes chunks out and restarts the reading once there is room. The
 * reading_ flag keeps it to one outstanding read at a time.
 */
#include "desktop/body_pipe-gtk.h"

#include <gio/gio.h>

#include "desktop/main_loop-gtk.h"

namespace studio::desktop {
namespace {
constexpr gsize kChunk = 64 * 1024;
// With full 64 KiB chunks the sixteenth brings the queue to exactly 1 MiB and pauses the reads;
// taking one out leaves 960 KiB and resumes them.
constexpr size_t kHighWater = 1 << 20;  // reads pause while this much waits for the handler
}  // namespace

BodyPipe::BodyPipe(GInputStream* stream) : stream_(stream), cancel_(g_cancellable_new()) {}

BodyPipe::~BodyPipe() {
    g_cancellable_cancel(cancel_);
    // WebKit's stream is released where it lives.
    GInputStream* s = stream_;
    GCancellable* c = cancel_;
    // The lambda takes the bare pointers, since the pipe itself is gone by the time a queued call
    // runs.
    OnMainLoop([s, c] {
        if (s) g_object_unref(s);
        g_object_unref(c);
    });
}

std::shared_ptr<BodyPipe> BodyPipe::Start(GInputStream* stream) {
    auto p = std::make_shared<BodyPipe>(stream);
    if (!stream) {
        p->eof_ = true;
        return p;
    }
    p->reading_ = true;
    // Not done in the constructor: ReadMore calls shared_from_this, which needs the shared_ptr to
    // exist already.
    p->ReadMore();
    return p;
}

void BodyPipe::ReadMore() {
    g_input_stream_read_bytes_async(stream_, kChunk, G_PRIORITY_DEFAULT, cancel_,
                                    reinterpret_cast<GAsyncReadyCallback>(&BodyPipe::OnRead),
                                    new std::shared_ptr<BodyPipe>(shared_from_this()));
}

void BodyPipe::OnRead(void* source, void* result, void* data) {
    // Takes back the reference made in ReadMore, which kept the pipe alive during the read.
    std::unique_ptr<std::shared_ptr<BodyPipe>> holder(static_cast<std::shared_ptr<BodyPipe>*>(data));
    BodyPipe& self = **holder;
    GError* err = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), G_ASYNC_RESULT(result), &err);
    bool more = false;
    {
        std::lock_guard lock(self.mu_);
        self.reading_ = false;
        // Closed while the read was under way: the bytes are dropped and no further read starts.
        if (self.error_) {
        } else if (!bytes) {
            self.error_ = err ? err->message : "read failed";
        } else if (g_bytes_get_size(bytes) == 0) {
            self.eof_ = true;
        } else {
            gsize n = 0;
            auto* d = static_cast<const char*>(g_bytes_get_data(bytes, &n));
            self.chunks_.emplace_back(d, n);
            self.queued_ += n;
            more = self.queued_ < kHighWater;
            self.reading_ = more;
        }
    }
    self.cv_.notify_all();
    if (bytes) g_bytes_unref(bytes);
    if (err) g_error_free(err);
    if (more) self.ReadMore();
}

Result<> BodyPipe::Read(const http::BodyChunk& chunk) {
    for (;;) {
        std::string piece;
        bool resume = false;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return !chunks_.empty() || eof_ || error_; });
            // Checked before the queue, so chunks still waiting are not delivered once the body
            // has failed.
            if (error_) return Fail("http: request body: " + *error_);
            if (chunks_.empty()) return {};  // end of the body
            piece = std::move(chunks_.front());
            chunks_.pop_front();
            queued_ -= piece.size();
            // Claimed under the lock, so that a second read cannot be started before ReadMore
            // runs.
            if (!reading_ && !eof_ && queued_ < kHighWater) resume = reading_ = true;
        }
        if (resume) OnMainLoop([self = shared_from_this()] { self->ReadMore(); });
        // A false return means the handler wants no more; that ends the body without an error.
        if (!chunk(piece)) {
            Close();
            return {};
        }
    }
}

void BodyPipe::Close() {
    {
        std::lock_guard lock(mu_);
        // A body already read to its end keeps that state, so a later Read reports the end and not
        // an error.
        if (!eof_ && !error_) error_ = "closed";
        chunks_.clear();
        queued_ = 0;
    }
    g_cancellable_cancel(cancel_);
    cv_.notify_all();
}

}  // namespace studio::desktop
