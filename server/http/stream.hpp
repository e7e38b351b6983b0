// Live news of a teacher's data: one server-sent event stream per signed-in device
// (GET /vellora/api/events). A stream carries only "changed, newest revision N" as
// `data: {"top":N}`; the device then pulls what it lacks with `since`. Nothing of the data and
// nothing of another teacher goes out on it.
#pragma once

#include "http/service.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace vs {

// The user's revision counter is now `top`: each of the user's open streams (in this process)
// hears of it, on its own connection's thread. Any thread may call it.
void publish_change(int64_t user_id, int64_t top);

// Takes over a connection whose request opened a stream (`r` says for whom): sends the head
// and the current revision at once, then news as it comes, and a comment every heartbeat
// (VELLORA_STREAM_HEARTBEAT_MS, 25 s by default) so that proxies keep it open. At a heartbeat
// a stream whose session has ended closes. A user keeps at most kStreamsPerUser streams open:
// the oldest gives way.
void start_event_stream(boost::asio::ip::tcp::socket sock, Service &svc, const Reply &r);

constexpr size_t kStreamsPerUser = 16;

} // namespace vs
