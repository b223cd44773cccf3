// The /metrics endpoint on the engine's listener, scraped over loopback with a plain socket:
// the page with its media type, the answers to other paths and methods, one connection per
// answer, and a port that cannot be had.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/HttpFetch.h"
#include "engine/DnRtl.h"
#include "metrics/MetricsEndpoint.h"
#include "support/LoopbackPort.h"

namespace {

using testsupport::Exchange;

// The render callback counts its calls so that each request can be checked for whether it built
// the page.
TEST(MetricsEndpoint, ServesThePageAtMetricsAndTellsOtherRequestsApart) {
  std::atomic<int> renders{0};
  TMetricsEndpoint endpoint([&] {
    ++renders;
    return std::string("x_up 1\n");
  });
  // Zero means no free loopback port was found, so the test stops before Start.
  const uint16_t port = testsupport::UnusedLoopbackPort(true);
  ASSERT_NE(port, 0);
  endpoint.Start("127.0.0.1", port);

  const std::string page = Exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << page;
  // Seven is the byte length of "x_up 1\n": six characters plus the newline.
  EXPECT_NE(page.find("Content-Length: 7\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos) << page;
  EXPECT_EQ(page.substr(page.size() - 7), "x_up 1\n");

  // A query string still reaches /metrics, while a path that only begins with /metrics gets 404. A
  // POST with a body gets 405, and an unparseable request line gets 400. Only the 200 answers may
  // call the render.
  const struct {
    const char* request;
    const char* status;
    bool rendered;
  } cases[] = {
      {"GET /metrics?name[]=x HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 405 Method Not Allowed", false},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
  };
  for (const auto& c : cases) {
    const int before = renders.load();
    const std::string reply = Exchange(port, c.request);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request << " -> " << reply;
    // Counting from just before each exchange credits only that request's renders.
    EXPECT_EQ(renders.load() - before, c.rendered ? 1 : 0) << c.request;
  }
  // HEAD announces the page's length and sends no body.
  const std::string head = Exchange(port, "HEAD /metrics HTTP/1.1\r\n\r\n");
  // The reply ends right after the blank line that closes the headers, so none of the 7 body bytes
  // were sent.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
  EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos) << head;

  // A second Stop on an already stopped endpoint returns without throwing. Afterwards nothing
  // answers on the port, so Exchange returns an empty string.
  endpoint.Stop();
  endpoint.Stop();
  EXPECT_EQ(Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n"), "");
}

// The first endpoint keeps the port. The second's Start must throw EDnException with sub-code
// 10048, the same address-in-use code the platform bind test expects, and leave the second
// endpoint not running.
TEST(MetricsEndpoint, APortInUseIsRefusedAtStartAndNothingIsLeftRunning) {
  TMetricsEndpoint first([] { return std::string("first 1\n"); });
  const uint16_t port = testsupport::UnusedLoopbackPort(true);
  ASSERT_NE(port, 0);
  first.Start("127.0.0.1", port);
  TMetricsEndpoint second([] { return std::string("second 1\n"); });
  try {
    second.Start("127.0.0.1", port);
    FAIL() << "a second endpoint bound the same port";
  } catch (const EDnException& e) {
    EXPECT_EQ(e.ErrorSubCode, 10048) << e.what();
  }
  EXPECT_FALSE(second.Running());
  const std::string page = Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n");
  // The last eight bytes are "first 1\n", so the page still comes from the endpoint that bound
  // first.
  EXPECT_EQ(page.substr(page.size() - 8), "first 1\n");
}

// The second callback receives log lines. The test reads logged under the same mutex that callback
// takes, and fail is atomic because the render reads it while the test clears it.
TEST(MetricsEndpoint, ARenderThatThrowsAnswers500AndTheEndpointKeepsServing) {
  std::atomic<bool> fail{true};
  std::mutex lock;
  std::string logged;
  TMetricsEndpoint endpoint(
      [&]() -> std::string {
        if (fail) throw std::runtime_error("no figures");
        return "ok 1\n";
      },
      [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        logged = line;
      });
  const uint16_t port = testsupport::UnusedLoopbackPort(true);
  endpoint.Start("127.0.0.1", port);
  // A render that throws yields a reply starting with "HTTP/1.1 500 ", and the exception's text
  // reaches the log callback.
  EXPECT_EQ(Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 500 ", 0), 0u);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_NE(logged.find("no figures"), std::string::npos) << logged;
  }
  fail = false;
  // Once the render stops throwing, the same endpoint answers 200, so the failed render did not
  // end serving.
  EXPECT_EQ(Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// A peer that connects and never sends a whole request head is closed after the idle time,
// and the endpoint goes on serving.
TEST(MetricsEndpoint, APeerThatSendsNoWholeRequestIsClosedAfterTheIdleTime) {
  TMetricsEndpoint endpoint([] { return std::string("x_up 1\n"); });
  // The idle time is kept short so the endpoint closes the peer well before Exchange would give up
  // on its own.
  endpoint.SetIdleTimeOut(1);
  const uint16_t port = testsupport::UnusedLoopbackPort(true);
  ASSERT_NE(port, 0);
  endpoint.Start("127.0.0.1", port);
  // Within the exchange's 10 s: the endpoint, not the time limit, ends the read.
  for (const std::string sent : {"", "GET /metr"}) {
    bool closed = false;
    EXPECT_EQ(Exchange(port, sent, &closed), "") << sent;
    EXPECT_TRUE(closed) << sent;
  }
  // A whole request afterwards still gets 200, so closing idle peers left the listener serving.
  EXPECT_EQ(Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
  endpoint.Stop();
}

}  // namespace
