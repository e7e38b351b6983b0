/*
 * Drives the page server through FakeConnection, a scripted Connection. classify_request picks
 * page, favicon or host command from the request's start. read_request collects bytes until the
 * header block ends, a time-out, a close or the buffer limit. serve_connection answers with the
 * page, an empty favicon reply or whatever the host command callback writes. The fake records each
 * receive's time-out and accepts at most 1000 bytes per send, so the tests show that sending
 * continues after partial writes and stops on a failed one.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A scripted peer: each receive() hands out the next chunk; an empty chunk is a time-out.
class FakeConnection final : public Connection {
public:
  std::vector<std::string> chunks;
  size_t next = 0;
  // Once the script runs out, receive reports 0 (closed) when true and -1 (time-out) when false.
  bool closed_after_chunks = true;
  std::string sent;
  int send_limit = -1; // bytes accepted before sends start failing
  std::vector<int> timeouts;

  int receive(char *buf, int cap, int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (next >= chunks.size())
      return closed_after_chunks ? 0 : -1;
    std::string chunk = chunks[next++];
    if (chunk.empty())
      return -1;
    // A chunk longer than the buffer is cut to fit and its rest is dropped.
    int n = static_cast<int>(chunk.size()) < cap ? static_cast<int>(chunk.size()) : cap;
    std::memcpy(buf, chunk.data(), static_cast<size_t>(n));
    return n;
  }
  int send_some(const char *data, int n) override {
    // The limit is checked before each send, so one more piece of up to 1000 bytes can pass it.
    if (send_limit >= 0 && static_cast<int>(sent.size()) >= send_limit)
      return -1;
    int take = n > 1000 ? 1000 : n; // partial sends must be continued
    sent.append(data, static_cast<size_t>(take));
    return take;
  }
};

const unsigned char kPage[] = "<!DOCTYPE html><title>x</title>";
// The page's length without the string's terminator.
const long long kPageLength = sizeof kPage - 1;

// Writes a fixed header and body and returns the body's length, which serve_connection sends after
// the header.
int fake_host_command(const char *, char *header, size_t header_cap, char *body, size_t body_cap) {
  std::snprintf(body, body_cap, "{}");
  std::snprintf(header, header_cap, "HTTP/1.1 200 OK\r\n\r\n");
  return 2;
}

std::string serve(FakeConnection &conn) {
  serve_connection(conn, kPage, kPageLength, "default-src 'none'", fake_host_command);
  return conn.sent;
}

} // namespace

// Only "GET /__vlra?" or "GET /favicon" as the first twelve bytes is special. "/favicon" without
// ".ico" still counts, while lower-case or other methods, "/__vlra" without '?', short requests
// and an empty one are all pages.
TEST(RequestClassification, ByTheFirstTwelveBytesCaseSensitively) {
  struct Case {
    const char *request;
    RequestKind kind;
  } cases[] = {
      {"GET /__vlra?cmd=status HTTP/1.1\r\n\r\n", RequestKind::HostCommand},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", RequestKind::Favicon},
      {"GET /favicon", RequestKind::Favicon},
      {"GET / HTTP/1.1\r\n\r\n", RequestKind::Page},
      {"GET /__vlra HTTP/1.1\r\n\r\n", RequestKind::Page},
      {"get /__vlra?cmd=status HTTP/1.1\r\n\r\n", RequestKind::Page},
      {"POST /favicon.ico HTTP/1.1\r\n\r\n", RequestKind::Page},
      {"HEAD / HTTP/1.1\r\n\r\n", RequestKind::Page},
      {"GET /__vl", RequestKind::Page},
      {"", RequestKind::Page},
  };
  for (const Case &c : cases)
    EXPECT_EQ(classify_request(c.request), c.kind) << c.request;
}

TEST(RequestReading, StopsAtTheEndOfTheHeadersAcrossChunks) {
  FakeConnection conn;
  conn.chunks = {"GET / HT", "TP/1.1\r\nHost: a\r\n", "\r\n", "never read"};
  char buf[kRequestBufferSize];
  int n = read_request(conn, buf, sizeof buf, 2000);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  // The blank line is completed across the second and third chunks, so reading stops there and the
  // fourth is never asked for.
  EXPECT_EQ(conn.next, 3u);
}

TEST(RequestReading, SilentOrClosedClientsGiveAnEmptyRequest) {
  FakeConnection silent;
  silent.closed_after_chunks = false;
  char buf[kRequestBufferSize];
  EXPECT_EQ(read_request(silent, buf, sizeof buf, 2000), 0);
  EXPECT_STREQ(buf, "");
  // A time-out ends reading at once, and the single wait used is above 1000 ms and at most the
  // 2000 given.
  ASSERT_EQ(silent.timeouts.size(), 1u);
  EXPECT_LE(silent.timeouts[0], 2000);
  EXPECT_GT(silent.timeouts[0], 1000);

  FakeConnection closed;
  EXPECT_EQ(read_request(closed, buf, sizeof buf, 2000), 0);
}

TEST(RequestReading, NeverMoreThan4095Bytes) {
  FakeConnection conn;
  conn.chunks = {std::string(3000, 'a'), std::string(3000, 'b')};
  char buf[kRequestBufferSize];
  // Of 6000 bytes offered, 4095 are kept and terminated at index 4095.
  EXPECT_EQ(read_request(conn, buf, sizeof buf, 2000), 4095);
  EXPECT_EQ(buf[4095], 0);

  FakeConnection small;
  small.chunks = {"GET / HTTP/1.1\r\n", "Host: a\r\n\r\n"};
  char eight[8];
  EXPECT_EQ(read_request(small, eight, sizeof eight, 2000), 7); // the caller's size, not the server's
  EXPECT_STREQ(eight, "GET / H");
}

TEST(Serving, PageFaviconAndHostCommandReplies) {
  FakeConnection page;
  // Method, path and body are ignored. Any request that is neither favicon nor host command gets
  // the page with these headers and its exact length.
  page.chunks = {"POST /any?x HTTP/1.1\r\n\r\nbody"};
  EXPECT_EQ(serve(page), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(kPageLength) +
                             "\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src 'none'\r\n"
                             "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n"
                             "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" +
                             reinterpret_cast<const char *>(kPage));

  FakeConnection empty; // a client that sends nothing still gets the page
  EXPECT_NE(serve(empty).find("<!DOCTYPE html>"), std::string::npos);

  FakeConnection favicon;
  favicon.chunks = {"GET /favicon.ico HTTP/1.1\r\n\r\n"};
  EXPECT_EQ(serve(favicon), "HTTP/1.1 204 No Content\r\nX-Frame-Options: DENY\r\nX-Content-Type-Options: "
                            "nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");

  // A policy too long for the header buffer sends nothing rather than a cut header.
  char header[kHeaderBufferSize];
  // -1 means nothing was written, so no partial header can be sent.
  EXPECT_EQ(format_page_header(header, sizeof header, 1, std::string(2000, 'x').c_str()), -1);

  FakeConnection command;
  command.chunks = {"GET /__vlra?cmd=x HTTP/1.1\r\n\r\n"};
  // The callback's header and body are sent as written, with nothing added.
  EXPECT_EQ(serve(command), "HTTP/1.1 200 OK\r\n\r\n{}");
}

TEST(Serving, LargeBodiesAreSentWholeAndAFailedSendStops) {
  std::string big(250000, 'p');
  FakeConnection conn;
  conn.chunks = {"GET / HTTP/1.1\r\n\r\n"};
  // A null policy is accepted here; only the body's arrival is checked.
  serve_connection(conn, reinterpret_cast<const unsigned char *>(big.data()),
                   static_cast<long long>(big.size()), nullptr, fake_host_command);
  // 250000 bytes take 250 sends from the fake, and the tail of what was sent must be the whole
  // body.
  EXPECT_EQ(conn.sent.substr(conn.sent.size() - big.size()), big);

  FakeConnection failing;
  failing.send_limit = 500;
  failing.chunks = {"GET / HTTP/1.1\r\n\r\n"};
  serve_connection(failing, reinterpret_cast<const unsigned char *>(big.data()),
                   static_cast<long long>(big.size()), nullptr, fake_host_command);
  // After a failed send nothing more is tried, so far less than the body goes out.
  EXPECT_LT(failing.sent.size(), 2000u);
}
