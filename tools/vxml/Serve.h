// vxml serve: a local web viewer of recordings and channel files, following
// each source as it grows and sending new output to connected pages as
// server-sent events. See docs/serve.md.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "OutputRenderer.h"

namespace vxml {

struct ServeOptions {
    std::vector<std::string> sources;  // files (recordings, channel files) and folders of them
    std::string bind = "127.0.0.1";
    int port = 0;                      // 0: any free port
    int pollMs = 100;                  // how often the sources are looked at
    std::size_t maxClients = 64;       // following pages at once; more are refused
    std::size_t clientQueueBytes = std::size_t(32) << 20;  // a page further behind is dropped
    std::size_t maxExports = 2;        // exports made at once; more are asked to wait
    kovarender::RenderOptions render;
    std::string token;                 // "" for a fresh random one
};

// The top-level elements of an HTML fragment (the renderer's <main> or
// outline list), each with the ids it carries and refers to prefixed by
// `prefix` (inside inline SVG drawings nothing is changed). Text between
// elements goes with the element before it.
std::vector<std::string> topLevelBlocks(const std::string& html, const std::string& prefix);

// Whether `given` is the token, in time that does not depend on where they differ.
bool tokenMatches(const std::string& given, const std::string& token);

class LiveServer {
  public:
    explicit LiveServer(ServeOptions options);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Looks at the sources once, binds and starts serving and following in
    // threads of its own. Throws UsageError when a source is not a file or a
    // folder or the address cannot be bound.
    void start();
    // Stops serving and following; every connected page is let go.
    void stop();
    // Blocks until stop() (or a signal handler calling it).
    void wait();

    int port() const;
    const std::string& token() const;
    std::string url() const;  // http://ADDR:PORT/TOKEN/
    std::size_t clients() const;
    // Looks at every source now, as the follower does on its own every pollMs
    // (for tests that want no wait).
    void pollNow();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vxml
