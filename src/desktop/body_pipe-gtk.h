#pragma once
// A request body of the web view, moved from WebKit's stream to the handler's thread. WebKit's
// stream is read asynchronously on the main loop, a chunk at a time, and the reads pause while
// 1 MiB waits for the handler, so an upload of any size passes in bounded memory.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "studio/core/error.h"
#include "studio/http/request.h"

typedef struct _GInputStream GInputStream;
typedef struct _GCancellable GCancellable;

namespace studio::desktop {

class BodyPipe : public std::enable_shared_from_this<BodyPipe> {
  public:
    // On the main loop. Takes over the reference to `stream`; starts reading at once.
    static std::shared_ptr<BodyPipe> Start(GInputStream* stream);
    ~BodyPipe();

    // On the handler's thread: hands the body over in order; an error when it broke or the pipe
    // was closed.
    Result<> Read(const http::BodyChunk& chunk);
    // From any thread: stops reading; a waiting Read ends with an error.
    void Close();

    BodyPipe(GInputStream* stream);  // use Start

  private:
    void ReadMore();  // main loop
    static void OnRead(void* source, void* result, void* self);

    GInputStream* stream_;
    GCancellable* cancel_;
    std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    std::deque<std::string> chunks_;
    size_t queued_ = 0;     // bytes in chunks_
    bool reading_ = false;  // a read is outstanding on the main loop
    bool eof_ = false;
    std::optional<std::string> error_;
};

}  // namespace studio::desktop
