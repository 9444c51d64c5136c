#pragma once
// The web view's own scheme ("orvalis://orvalis/…") served by the studio's HTTP handler without
// any socket: method, headers and body go to the handler as they came, the handler runs on a
// thread of its own, and its reply (status, headers, body) goes back to the page.
#include <memory>
#include <mutex>
#include <vector>

#include "studio/core/thread_pool.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace studio::http {
class Handler;
}

namespace studio::desktop {

class BodyPipe;

class SchemeBridge {
  public:
    explicit SchemeBridge(std::shared_ptr<const http::Handler> handler);
    ~SchemeBridge();
    SchemeBridge(const SchemeBridge&) = delete;
    SchemeBridge& operator=(const SchemeBridge&) = delete;

    // On the main loop, before anything loads: the scheme's requests go to the handler, and the
    // scheme counts as secure and CORS-enabled so that the page's fetch calls work as on https.
    void Register(WebKitWebContext* context);
    // The page-side half, for every web view that loads the scheme: WebKitGTK crashes when it
    // hands over a request body holding a Blob (a file in a FormData, a Blob body), so pages on
    // the scheme send such bodies as the same bytes in an ArrayBuffer.
    static void AddPageScripts(WebKitUserContentManager* content);
    // Stops serving: request bodies still being read end with an error, requests not yet started
    // are dropped, running ones are waited for. Called when the shell shuts down.
    void Close();

  private:
    static void OnRequest(WebKitURISchemeRequest* request, void* self);
    void Start(WebKitURISchemeRequest* request);

    std::shared_ptr<const http::Handler> handler_;
    ThreadPool pool_;
    std::mutex mu_;  // guards pipes_
    std::vector<std::weak_ptr<BodyPipe>> pipes_;
};

}  // namespace studio::desktop
