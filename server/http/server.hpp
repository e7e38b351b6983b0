// The network layer: HTTP/1.1 on Boost.Beast over Asio. Idle keep-alive connections cost no
// thread; calls that hash passwords run on a small worker pool so that polls never wait.
#pragma once

#include "http/service.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vs {

struct ServerConfig {
  std::string host = "127.0.0.1";
  unsigned short port = 8787;
  size_t body_limit = 32u * 1024u * 1024u; // a push (PUT /state)
  size_t small_body_limit = 64u * 1024u;   // every other request
  // Connections open at once; past it a new connection is answered 503 and closed.
  size_t max_connections = 10000;
  // Request bodies held at once (each counted at its declared length); past it a request is
  // answered 503 before its body is read.
  size_t max_body_memory = 256u * 1024u * 1024u;
  // Peers whose X-Real-IP names the client (a reverse proxy on this machine); from anyone else
  // the header is ignored and the peer's own address counts.
  std::vector<std::string> trusted_proxies;
  std::chrono::milliseconds header_timeout{10000}; // from the first byte to the end of the header
  std::chrono::milliseconds body_timeout{60000};
  std::chrono::milliseconds idle_timeout{120000}; // a keep-alive connection between requests
  // After a refusal the rest of the request is read and dropped this long at most, so that the
  // client sees the reply instead of a reset.
  std::chrono::milliseconds linger_timeout{2000};
  unsigned io_threads = 2;
  unsigned hash_threads = 2;
};

// Serves until SIGINT or SIGTERM. `ready` gets the bound address and port once listening.
// Returns 0 after a clean stop, 1 when the address cannot be bound.
// When the process runs out of descriptors or memory for a new connection, accepting pauses
// and is tried again, less often the longer it lasts, instead of spinning.
int serve(Service &svc, const ServerConfig &cfg,
          const std::function<void(const std::string &, unsigned short)> &ready);

} // namespace vs
