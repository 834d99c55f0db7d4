/*
 * Pins how the Web API client reads addresses, frames HTTP answers and runs a whole exchange. The
 * framing tests open no connection: they hand received text to the parsers with a flag that says
 * whether more bytes can come. The exchange tests run the client against a scripted RawServer on
 * the loopback address, which sends exact bytes and then closes or falls silent. Failures come in
 * two kinds: NoAnswer for a spent budget, a refused connection or a silent server, and a not-JSON
 * message when what arrived cannot be framed.
 */
#include "tdw/simwatch/http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "simwatch_server.hpp"

namespace {

using namespace std::chrono_literals;
using tdw::SystemClock;
using tdw::simwatch::SocketAddr;
using tdw::simwatch::testing::RawReply;
using tdw::simwatch::testing::RawRequest;
using tdw::simwatch::testing::RawServer;
namespace webapi = tdw::simwatch::webapi;

// Turns a budget into a fixed point on the steady clock. It counts from this call, so each
// exchange needs a fresh one.
webapi::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

TEST(SocketAddrTest, ParsesAddressesAndRefusesHostNames) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;  // none: refused
  };
  // The port is required and must fit 16 bits, so 65536 is refused. An IPv6 address needs both
  // brackets, since in ::1:8086 the port could not be told from a last group.
  const Case cases[] = {
      {"127.0.0.1:8086", "127.0.0.1:8086"},
      {"[::1]:8086", "[::1]:8086"},
      {"[2001:db8::5]:1", "[2001:db8::5]:1"},
      {"localhost:8086", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"::1:8086", std::nullopt},
      {"[::1:8086", std::nullopt},
      {"[::1]8086", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto addr = SocketAddr::parse(c.text);
    if (c.shown) {
      ASSERT_TRUE(addr.has_value()) << c.text << ": " << addr.error().message();
      EXPECT_EQ(addr->to_string(), *c.shown);
    } else {
      EXPECT_FALSE(addr.has_value()) << c.text;
    }
  }
}

// Header names match in any case, and of two lengths the later counts: 9 and then 1 cuts the body
// ab to a. A length that does not parse acts as if absent, so the body runs to the close. Chunked
// framing beats a length: Content-Length 1 with a chunk of 3 still yields abc.
TEST(CompleteAnswerTest, FramesBodies) {
  struct Case {
    std::string name;
    std::string received;
    // True when no more bytes will come. A short body, or one without a usable length, is then
    // taken as it stands; before that it gives no answer yet.
    bool finished;
    std::optional<webapi::HttpAnswer> answer;
  };
  const std::string h200 = "HTTP/1.1 200 OK\r\n";
  // Chunk sizes are hexadecimal, so +A takes 10 bytes. The size ffffffffffffffff still fits 64
  // bits but must not wrap when added to a position, and 10000000000000000 no longer fits; at the
  // close both end the walk and only the chunks before them are kept.
  const Case cases[] = {
      {"nothing yet", "", false, std::nullopt},
      {"head not ended", h200 + "Content-Length: 2", true, std::nullopt},
      {"length reached", h200 + "Content-Length: 2\r\n\r\nab", false, {{200, "ab"}}},
      {"length waits", h200 + "Content-Length: 3\r\n\r\nab", false, std::nullopt},
      {"short body at close", h200 + "Content-Length: 10\r\n\r\nabcd", true, {{200, "abcd"}}},
      {"extra bytes dropped", h200 + "CONTENT-LENGTH: 2\r\n\r\nabcde", false, {{200, "ab"}}},
      {"last length decides", h200 + "content-length: 9\r\ncontent-length: 1\r\n\r\nab", false,
       {{200, "a"}}},
      {"bad length ignored", h200 + "Content-Length: x1\r\n\r\nab", false, std::nullopt},
      {"bad length at close", h200 + "Content-Length: x1\r\n\r\nab", true, {{200, "ab"}}},
      {"name not trimmed", h200 + "Content-Length : 1\r\n\r\nab", true, {{200, "ab"}}},
      {"until close", h200 + "\r\n{}", true, {{200, "{}"}}},
      {"until close waits", h200 + "\r\n{}", false, std::nullopt},
      {"plus status", "HTTP/1.1 +204 No\r\nContent-Length: 0\r\n\r\n", false, {{204, ""}}},
      {"minus status", "HTTP/1.1 -204 No\r\nContent-Length: 0\r\n\r\n", true, std::nullopt},
      {"word status", "HTTP/1.1 OK 200\r\nContent-Length: 0\r\n\r\n", true, std::nullopt},
      {"status too big", "HTTP/1.1 70000 X\r\nContent-Length: 0\r\n\r\n", true, std::nullopt},
      {"no second field", "HTTP/1.1\r\n\r\n", true, std::nullopt},
      {"bare LF status line", "HTTP/1.1 404\nX: y\r\n\r\n", true, {{404, ""}}},
      {"chunked mixed case",
       h200 + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n", false,
       {{200, "abcde"}}},
      {"chunked beats length",
       h200 + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false,
       {{200, "abc"}}},
      {"chunked not cleared later",
       h200 + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n1\r\na\r\n0\r\n",
       false, {{200, "a"}}},
      {"chunked waits for final", h200 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false,
       std::nullopt},
      {"chunked final missing at close",
       h200 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n", true,
       {{200, "abcde"}}},
      {"chunked partial data dropped",
       h200 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nde", true, {{200, "abc"}}},
      {"chunked bad size at close",
       h200 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nde\r\n0\r\n\r\n", true,
       {{200, "abc"}}},
      {"chunked hex sizes",
       h200 + "Transfer-Encoding: chunked\r\n\r\n+A\r\n0123456789\r\n0\r\n", false,
       {{200, "0123456789"}}},
      {"chunked huge size at close",
       h200 + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab", true, {{200, ""}}},
      {"chunked size overflows at close",
       h200 + "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n10000000000000000\r\nab", true,
       {{200, "x"}}},
      {"invalid UTF-8 replaced", h200 + "\r\nA\xff" "B", true, {{200, "A\xEF\xBF\xBD" "B"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapi::complete_answer(c.received, c.finished), c.answer) << c.name;
  }
}

// Strict decoding gives text only once a zero-size chunk is reached; the blank line after it is
// not needed. The partial walk keeps each chunk whose data arrived whole and drops one cut short,
// so a size of 2 followed by one byte gives nothing.
TEST(ChunkedTest, StrictAndPartialWalks) {
  struct Case {
    std::string body;
    std::optional<std::string> strict;
    std::string partial;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"0\r\n", "", ""},
      {"2\r\nab\r\n0\r\n", "ab", "ab"},
      {"2\r\nab", std::nullopt, "ab"},  // data complete, closing line end missing: kept
      {"2\r\nab\r", std::nullopt, "ab"},
      {"2\r\na", std::nullopt, ""},
      {"\r\nab", std::nullopt, ""},
      {"+\r\n", std::nullopt, ""},
      {" 1 \r\nx\r\n0\r\n", "x", "x"},
      {"1\r\nx\r\n-1\r\n", std::nullopt, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapi::decode_chunked(c.body), c.strict) << c.body;
    EXPECT_EQ(webapi::decode_chunked_partial(c.body), c.partial) << c.body;
  }
}

struct ExchangeCase {
  std::string name;
  RawReply reply;
  std::optional<webapi::HttpAnswer> answer;
  std::string error;  // the display text, when the exchange fails
};

// An answer of many small chunks arriving a few bytes at a time is walked once, not from its start
// after every piece; at each step the reader agrees with the whole-text framing.
TEST(AnswerReaderTest, ResumesWhereTheWalkStopped) {
  // The head is 47 bytes and each chunk 12, so 2000 chunks and the 5-byte end make 24052 bytes.
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    text += "1;ext=x\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
    expected += static_cast<char>('a' + i % 26);
  }
  text += "0\r\n\r\n";
  webapi::AnswerReader reader;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    const std::string_view piece = std::string_view(text).substr(at, 3);
    reader.feed(piece);
    // The offset is a multiple of 3, so the first test hits once in 2991 bytes; the last piece is
    // checked as well. Comparing after each of the 8018 pieces would be slow, as complete_answer
    // is given the whole prefix every time.
    if (at % 997 == 0 || at + 3 >= text.size()) {
      EXPECT_EQ(reader.answer(false), webapi::complete_answer(text.substr(0, at + 3), false)) << at;
      // Asking for the answer as if the connection had closed must not disturb the reader, since
      // more pieces are fed afterwards.
      EXPECT_EQ(reader.answer(true), webapi::complete_answer(text.substr(0, at + 3), true)) << at;
    }
  }
  ASSERT_EQ(reader.answer(false), (webapi::HttpAnswer{200, expected}));
  // Starting over after every piece would scan about 96 million bytes in all.
  EXPECT_LE(reader.bytes_scanned(), text.size());
}

TEST(ExchangeTest, MisbehavingServers) {
  // The header line never ends, so no answer can be framed and the length limit decides the
  // outcome.
  const std::string too_long = "HTTP/1.1 200 OK\r\nX: " + std::string(2 * 1024 * 1024, 'a');
  // Silence and close both end the wait. Once a full head with a valid status has arrived,
  // whatever came of the body is the answer, even 4 bytes out of 10. Without one, the error quotes
  // the received text unchanged, line ends included.
  const ExchangeCase cases[] = {
      {"accept and close", {"", RawReply::Then::close}, std::nullopt,
       "the X-Plane Web API answered something that is not JSON: no status line in "},
      {"stall after status line", {"HTTP/1.1 200 OK\r\n", RawReply::Then::stall}, std::nullopt,
       "the X-Plane Web API answered something that is not JSON: no status line in HTTP/1.1 200 "
       "OK\r\n"},
      {"status not a number", {"HTTP/1.1 abc OK\r\n\r\n{}", RawReply::Then::close}, std::nullopt,
       "the X-Plane Web API answered something that is not JSON: no status line in HTTP/1.1 abc "
       "OK\r\n\r\n{}"},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", RawReply::Then::close},
       {{200, "abcd"}}, ""},
      {"length reached, then silence",
       {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2\r\n\r\nabcde", RawReply::Then::stall},
       {{200, "ab"}}, ""},
      {"body cut by silence", {"HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", RawReply::Then::stall},
       {{200, "{\"a\":1}"}}, ""},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: cHuNkEd\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n",
        RawReply::Then::stall},
       {{200, "{\"a\":1}"}}, ""},
      {"chunked without final chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n",
        RawReply::Then::close},
       {{200, "abcd"}}, ""},
      {"bad chunk size",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nq\r\ncd\r\n",
        RawReply::Then::close},
       {{200, "ab"}}, ""},
      {"over-long answer", {too_long, RawReply::Then::close}, std::nullopt,
       "the X-Plane Web API answered something that is not JSON: the answer is too long"},
  };
  for (const auto& c : cases) {
    // The script reads c by reference on the server's thread. The server's destructor joins that
    // thread before the loop moves on to the next case.
    RawServer server([&](const RawRequest&) { return c.reply; });
    auto addr = SocketAddr::ipv4_loopback(server.port());
    // A stalling server ends the answer only when the budget runs out, so those cases get a
    // short one; the others end on their own and get room enough for a loaded machine (a 2 MiB
    // answer in 4 KiB reads can take longer than 300 ms there).
    const auto budget = c.reply.then == RawReply::Then::stall ? 1500ms : 20000ms;
    auto result = webapi::exchange(addr, SystemClock::instance(), "GET", "/x", std::nullopt,
                                   in(budget));
    if (c.answer) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      EXPECT_EQ(*result, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
}

TEST(ExchangeTest, SendsExactlyTheRequestText) {
  RawServer server([](const RawRequest&) { return tdw::simwatch::testing::http_reply(204, ""); });
  auto addr = SocketAddr::ipv4_loopback(server.port());
  ASSERT_TRUE(webapi::exchange(addr, SystemClock::instance(), "GET", "/api/v2/datarefs?x=1",
                               std::nullopt, in(2000ms)));
  ASSERT_TRUE(webapi::exchange(addr, SystemClock::instance(), "PATCH", "/v", "{\"data\":1}",
                               in(2000ms)));
  // The server logs a request before it sends the reply, so both entries are there once both
  // exchanges have their answer.
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  const std::string host = addr.to_string();
  EXPECT_EQ(log[0].raw, "GET /api/v2/datarefs?x=1 HTTP/1.1\r\nHost: " + host +
                            "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  // The two content headers are sent only with a body, which is 10 bytes long here.
  EXPECT_EQ(log[1].raw, "PATCH /v HTTP/1.1\r\nHost: " + host +
                            "\r\nAccept: application/json\r\nConnection: close\r\n"
                            "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n"
                            "{\"data\":1}");
}

TEST(ExchangeTest, NoAnswerCases) {
  // A spent deadline opens no connection at all.
  RawServer server([](const RawRequest&) { return tdw::simwatch::testing::http_reply(200, ""); });
  auto addr = SocketAddr::ipv4_loopback(server.port());
  auto spent = webapi::exchange(addr, SystemClock::instance(), "GET", "/", std::nullopt,
                                std::chrono::steady_clock::now() - 1ms);
  ASSERT_FALSE(spent);
  ASSERT_NE(spent.error().no_answer(), nullptr);
  EXPECT_EQ(spent.error().message(),
            "the X-Plane Web API at " + addr.to_string() + " did not answer: the budget is spent");
  EXPECT_EQ(server.accepted(), 0);

  // Nothing listening: the system's refusal.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the system pick a free one, which getsockname reads back. The socket is
  // bound but never listens, and it stays open through the exchange so that no other process can
  // take the port and answer.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  auto closed = SocketAddr::ipv4_loopback(ntohs(sa.sin_port));
  auto refused = webapi::exchange(closed, SystemClock::instance(), "GET", "/", std::nullopt,
                                  in(1000ms));
  ::close(fd);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().no_answer(), nullptr);
  EXPECT_NE(refused.error().message().find("Connection refused (os error 111)"),
            std::string::npos)
      << refused.error().message();

  // A server that never says anything: the read time-out, no bytes, so NoAnswer.
  RawServer mute([](const RawRequest&) { return RawReply{"", RawReply::Then::stall}; });
  auto silent = webapi::exchange(SocketAddr::ipv4_loopback(mute.port()), SystemClock::instance(),
                                 "GET", "/", std::nullopt, in(150ms));
  ASSERT_FALSE(silent);
  ASSERT_NE(silent.error().no_answer(), nullptr) << silent.error().message();
  // Stalling after a status line also uses up the budget, but there some bytes have arrived, so
  // MisbehavingServers expects the not-JSON error instead.
  EXPECT_TRUE(silent.error().no_answer()->timed_out);
}

}  // namespace
