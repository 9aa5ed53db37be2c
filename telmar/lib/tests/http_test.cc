// The HTTP responder: requests served on 127.0.0.1, the answers it writes, its pure functions,
// the client address test through a scripted socket, and bad input from the peer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "http_support.h"
#include "telmar/httpserverbase.h"

namespace {

using namespace std::chrono_literals;

// The complete answer Recorder gives for paths other than "/flood": what response_200Ok and
// ContentType_texthtml write, then the empty line and "ok" that Recorder sends itself.
const std::string ok_answer =
    "HTTP/1.1 200 OK\r\nServer: PiroBuiltin/1.0\r\nConnection: close\r\n"
    "Content-Type: text/html; charset=Shift_JIS\r\n\r\nok";

// The texts are Shift_JIS bytes, matching the charset announced in the header, and are spelled as
// hex escapes so the comparison does not depend on this source's encoding.
const std::string forbidden_answer =
    "HTTP/1.1 403 Forbidden\r\nServer: PiroBuiltin/1.0\r\nConnection: close\r\n"
    "Content-Type: text/html; charset=Shift_JIS\r\n\r\n<html><body><h1>\x83\x47\x83\x89\x81\x5B "
    "(403 Forbidden)</h1><br>\x8C\xA0\x8C\xC0\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1."
    "</body></html>";

// Serves one request and answers the one request recorded.
Request served(LoopbackServer& server, const std::string& request) {
  // Counting first lets one server be used for several calls: the request just sent must add
  // exactly one record to those already there.
  const std::size_t before = server.requests().size();
  // Reading up to the close comes before looking at the records, because the server copies a
  // request into its list after execute has returned; an earlier look could miss it.
  const Reply reply = exchange(server.port(), request);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, ok_answer);
  const std::vector<Request> all = server.requests();
  EXPECT_EQ(all.size(), before + 1);
  // The size is tested again because EXPECT_EQ does not stop the function, and back() on an empty
  // vector is undefined.
  return all.size() == before + 1 ? all.back() : Request{};
}

TEST(HttpTest, AGetSplitsTheQueryIntoParametersAndDecodesThePath) {
  LoopbackServer server;
  const Request r = served(server, "GET /a%20b?x=1&y=%41 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.params, (std::map<std::string, std::string>{{"x", "1"}, {"y", "A"}}));
  // The method is upper-cased; a bare LF ends a line too; "+" is a blank in parameters.
  const Request lower = served(server, "get /q?a+b=c%2Bd&e&f=g=h\n\n");
  EXPECT_EQ(lower.method, "GET");
  EXPECT_EQ(lower.path, "/q");
  // An escaped plus stays a plus: "c%2Bd" gives "c+d", while the bare one in "a+b" becomes a
  // blank. "e" has no equals sign and gets an empty value, and "f=g=h" keeps "g" and loses what
  // follows the second equals sign.
  EXPECT_EQ(lower.params,
            (std::map<std::string, std::string>{{"a b", "c+d"}, {"e", ""}, {"f", "g"}}));
}

TEST(HttpTest, APostTakesItsParametersFromTheBodyWhateverTheCaseOfContentLength) {
  LoopbackServer server;
  const std::map<std::string, std::string> expected{{"p", "q"}, {"r", "s"}};
  for (const char* name : {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
    // The body "p=q&r=s" is exactly the 7 bytes announced. The query mark in the target is not
    // split off for a POST, so "/p?q" stays whole as the path and adds no parameter.
    const Request r =
        served(server, std::string("POST /p?q HTTP/1.0\r\n") + name + ": 7\r\n\r\np=q&r=s");
    EXPECT_EQ(r.method, "POST") << name;
    EXPECT_EQ(r.path, "/p?q") << name;
    EXPECT_EQ(r.params, expected) << name;
    EXPECT_EQ(r.headers.count(name), 1u) << "names are kept as sent: " << name;
  }
}

TEST(HttpTest, APostBodyArrivingInTwoWritesIsReadWhole) {
  LoopbackServer server;
  Client c(server.port());
  ASSERT_TRUE(c.send_bytes("POST /p HTTP/1.0\r\nContent-Length: 7\r\n\r\np=q"));
  // The pause is shorter than the server's 200 ms read limit. As the client does not end its side,
  // the server has to go by the announced length: 3 bytes come first, the other 4 after the pause.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.send_bytes("&r=s"));
  const Reply reply = c.reply();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, ok_answer);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].params,
            (std::map<std::string, std::string>{{"p", "q"}, {"r", "s"}}));
}

TEST(HttpTest, HeaderLinesKeepTheLaterValueAndALineWithoutAColonIsAName) {
  LoopbackServer server;
  const Request r = served(server,
                           "GET / HTTP/1.0\r\nHost: one\r\n  X-A:1:2\r\nHost: two\r\nbare line\r\n"
                           "Content-Length: 5\r\n\r\n");
  // A line is split at its first colon, so "X-A:1:2" gives "1:2". Blanks before the name are
  // dropped, but the one after the colon stays in the value, as in " two".
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"Host", " two"},
                                                           {"X-A", "1:2"},
                                                           {"bare line", ""},
                                                           {"Content-Length", " 5"}}));
  // A GET reads no body, whatever the length says.
  EXPECT_TRUE(r.params.empty());
}

TEST(HttpTest, ContentLengthCountsOnlyItsLeadingNumber) {
  LoopbackServer server;
  // "7 bytes" is 7; a negative or missing number reads no body.
  EXPECT_EQ(served(server, "POST / HTTP/1.0\r\nContent-Length: 7 b\r\n\r\np=q&r=s").params.size(),
            2u);
  // No body follows in either request. A responder that still expected one would meet the client's
  // end and drop the request, and served would then miss the "ok" answer.
  EXPECT_TRUE(served(server, "POST / HTTP/1.0\r\nContent-Length: -3\r\n\r\n").params.empty());
  EXPECT_TRUE(served(server, "POST / HTTP/1.0\r\nContent-Length: x\r\n\r\n").params.empty());
  // Empty words between "&" give no parameter.
  EXPECT_EQ(served(server, "GET /?&a=1&&b=2& HTTP/1.0\r\n\r\n").params,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST(HttpTest, LinesAndBodiesAtTheirLimitsAreServed) {
  // With 5 s instead of the default 200 ms, a pause while the large requests are being moved does
  // not end them.
  LoopbackServer server(5s);
  // A request line of 1023 bytes and its LF.
  std::string line = "GET /";
  line.resize(1023, 'a');
  // The path is the line without "GET ": 1023 - 4 = 1019 bytes. One byte more in the line and the
  // request is dropped, as the bad input tests show.
  EXPECT_EQ(served(server, line + "\n\n").path.size(), 1019u);
  // 100 header lines.
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 100; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(served(server, many + "\r\n").headers.size(), 100u);
  // A body of 1 MiB.
  const std::string body = "k=" + std::string((1 << 20) - 2, 'v');
  const Request r = served(server, "POST / HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n" + body);
  EXPECT_EQ(r.params.at("k").size(), (1u << 20) - 2);
}

TEST(HttpTest, AResponderThatDeclinesReadsAndWritesNothing) {
  struct Declining : HTTPServerBase {
    using HTTPServerBase::HTTPServerBase;
    bool accept_connection() override { return false; }
    void handle_request() override { ADD_FAILURE() << "handled"; }
  };
  ScriptedSocket s("127.0.0.1");
  {
    // The inner block destroys the responder before written() is called, since written() takes
    // what has already arrived and does not wait for more.
    Declining d(&s);
    d.execute();
  }
  EXPECT_EQ(s.written(), "");
}

TEST(HttpTest, UrlEncodingAndDecoding) {
  EXPECT_EQ(HTTPServerBase::urlencode(" "), "%20");
  EXPECT_EQ(HTTPServerBase::urlencode("\xE9"), "%E9");
  EXPECT_EQ(HTTPServerBase::urlencode("a-_Z9"), "a-_Z9");
  // The length 6 is passed because the text holds a NUL, at which a plain C string would end.
  // Letters pass unchanged, while the dot, the slash, the NUL and the tilde are escaped.
  EXPECT_EQ(HTTPServerBase::urlencode(std::string("a.b/\0~", 6)), "a%2Eb%2F%00%7E");
  // A percent sign without two hex digits after it is kept, and decoding goes on with the next
  // character: in "%%41" the first sign stays and "%41" becomes "A".
  const struct {
    const char* in;
    std::string out;
  } decodes[] = {
      {"%ZZ%4", "%ZZ%4"},  {"a+b%41", "a bA"}, {"%e9%E9", "\xE9\xE9"}, {"%", "%"},
      {"%4g", "%4g"},      {"%%41", "%A"},     {"%00", std::string(1, '\0')},
  };
  for (const auto& d : decodes) EXPECT_EQ(HTTPServerBase::urldecode(d.in), d.out) << d.in;
}

TEST(HttpTest, TheClientAddressTestKnowsPrivateAndLoopbackRanges) {
  const struct {
    const char* address;
    bool local;
  } cases[] = {
      {"172.31.0.5", true},  {"172.32.0.5", false}, {"172.16.0.1", true},
      {"172.15.0.1", false}, {"10.1.2.3", true},    {"11.1.2.3", false},
      {"192.168.1.1", true}, {"192.169.1.1", false}, {"127.0.0.1", true},
      {"::ffff:127.0.0.1", true}, {"::FFFF:10.0.0.1", true}, {"::1", true},
      {"::ffff:8.8.8.8", false}, {"2001:db8::1", false}, {"", false}, {"172", false},
  };
  for (const auto& c : cases) {
    ScriptedSocket s(c.address);
    Recorder r(&s, 200ms);
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.connect_from_localaddr(), c.local) << c.address;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.local ? "connected!\n" : "") << c.address;
    // The second capture keeps this call's output out of the test log without checking it. It has
    // to be ended before the next row, as gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.connect_from_globaladdr(), !c.local) << c.address;
    testing::internal::GetCapturedStdout();
  }
}

TEST(HttpTest, TheErrorAnswersAreWrittenWhole) {
  ScriptedSocket s("127.0.0.1");
  {
    Recorder r(&s, 200ms);
    EXPECT_TRUE(r.response_404NotFound());
  }
  EXPECT_EQ(s.written(),
            "HTTP/1.1 404 Not Found\r\nServer: PiroBuiltin/1.0\r\nConnection: close\r\n"
            "Content-Type: text/html; charset=Shift_JIS\r\n\r\n<html><body><h1>\x83\x47\x83\x89"
            "\x81\x5B (404 Object Not Found)</h1><br>\x83\x49\x83\x75\x83\x57\x83\x46\x83\x4E\x83"
            "\x67\x82\xAA\x8C\xA9\x95\x74\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1.</body></html>");
  // A second socket is needed because a ScriptedSocket hands over its connection once; after that
  // grab_connected_socket returns null.
  ScriptedSocket f("127.0.0.1");
  {
    Recorder r(&f, 200ms);
    EXPECT_TRUE(r.response_403Forbidden());
  }
  EXPECT_EQ(f.written(), forbidden_answer);
}

TEST(HttpTest, TagsOpenWhenMadeAndCloseWhenDestroyed) {
  ScriptedSocket s("127.0.0.1");
  {
    Recorder r(&s, 200ms);
    {
      // The closing tag is written by the destructor, so the inner block ends this paragraph
      // before the next one opens. An empty attribute text adds no blank here, unlike in httag.
      HTTPServerBase::_Tag p(&r, "p", "");
      r.out("x");
    }
    HTTPServerBase::_Tag q(&r, "p", "class=x");
    // Locals are destroyed in reverse order: "b" closes before "q", which gives proper nesting,
    // and "r" goes last, so it is still there to write both closing tags.
    HTTPServerBase::_Tag b(&r, "b");
  }
  EXPECT_EQ(s.written(), "<p>x</p><p class=x><b></b></p>");
}

TEST(HttpTest, OutfWritesTextsOfAnyLength) {
  ScriptedSocket s("127.0.0.1");
  const std::string text(5000, 'z');
  {
    Recorder r(&s, 200ms);
    EXPECT_TRUE(r.outf("%s|%d", text.c_str(), 42));
    // Writing an empty text counts as a success and adds nothing after "42".
    EXPECT_TRUE(r.outf("%s", ""));
  }
  EXPECT_EQ(s.written(), text + "|42");
}

TEST(HttpTest, WithoutAConnectionWritesFailAndNothingIsServed) {
  // This socket has neither been opened nor accepted anything, so the responder has no connection
  // to take over. Each write and read must report failure, and execute must simply return.
  WSCvssocket nothing_accepted;
  Recorder r(&nothing_accepted, 200ms);
  EXPECT_FALSE(r.out("x"));
  EXPECT_FALSE(r.outf("%d", 1));
  EXPECT_FALSE(r.response_200Ok());
  char line[8];
  EXPECT_FALSE(r.read_line(line, sizeof line));
  r.execute();
}

// ---- Bad input ------------------------------------------------------------------------------

// After each bad request the server has closed with nothing written, handled nothing, and serves
// the next request normally.
void expect_dropped(LoopbackServer& server, const Reply& reply, const char* what) {
  EXPECT_TRUE(reply.closed) << what;
  EXPECT_EQ(reply.bytes, "") << what;
  // This needs a server that has handled nothing yet, and it must come before served, which adds a
  // record. Callers therefore make a new LoopbackServer for each bad request.
  EXPECT_TRUE(server.requests().empty()) << what;
  EXPECT_EQ(served(server, "GET /next HTTP/1.0\r\n\r\n").path, "/next") << what;
}

TEST(HttpBadInputTest, RequestsThatCannotBeReadWholeAreDropped) {
  std::string long_line = "GET /";
  // One byte past the longest line that is served: 1023 bytes and a LF pass, 1024 bytes without
  // one do not.
  long_line.resize(1024, 'a');
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* what;
    std::string request;
  } rows[] = {
      {"a request line of 1024 bytes without LF", long_line},
      {"101 header lines", many + "\r\n"},
      {"a body shorter than announced", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\na=b"},
      {"a request that ends before its empty line", "GET / HTTP/1.0\r\nHost: x\r\n"},
      {"nothing at all", ""},
  };
  for (const auto& row : rows) {
    LoopbackServer server;
    // exchange ends the client's side after sending, so the truncated rows meet the end of the
    // stream instead of a silent peer.
    expect_dropped(server, exchange(server.port(), row.request), row.what);
  }
}

TEST(HttpBadInputTest, SilenceEndsTheRequestAtTheReadLimit) {
  LoopbackServer server;
  Client c(server.port());
  // The client leaves its side open, so the server sees no end of stream and has to give up by its
  // own 200 ms limit.
  ASSERT_TRUE(c.send_bytes("GET /a"));
  expect_dropped(server, c.reply(), "half a request line, then silence");
}

// A client that sends one byte every 100 ms, each well within the read limit, is dropped without
// an answer once the request deadline has passed, wherever in its request it is; a normal client
// that connected right after it, and so waits behind it in the one serving loop, is answered no
// later than that. The drip stops when the server has gone (a write fails), else after 8 s.
TEST(HttpBadInputTest, ADripFeedingClientIsDroppedAtTheRequestDeadline) {
  constexpr auto deadline = 1s;
  // 80 letters make the dripped parts 82 to 88 bytes long, more than 8 s at 100 ms each, which is
  // far beyond the 1 s deadline. The body row's 82 bytes match its Content-Length.
  const std::string dots(80, 'a');
  const struct {
    const char* what;
    std::string at_once, dripped;
  } rows[] = {
      {"in the request line", "", "GET /" + dots},
      {"in the header lines", "GET /slow HTTP/1.0\r\n", "X-Slow: " + dots},
      {"in the body", "POST /slow HTTP/1.0\r\nContent-Length: 82\r\n\r\n", "a=" + dots},
  };
  for (const auto& row : rows) {
    LoopbackServer server(5s, deadline);
    Client slow(server.port());
    // For the first row the text is empty, and send_bytes then just tells whether the client is
    // connected.
    ASSERT_TRUE(slow.send_bytes(row.at_once)) << row.what;
    std::size_t sent = 0;
    std::thread drip([&] {
      for (; sent < row.dripped.size(); ++sent) {
        if (!slow.send_bytes(row.dripped.substr(sent, 1))) return;
        std::this_thread::sleep_for(100ms);
      }
    });
    const auto start = platform::sys::now();
    // The server takes one connection at a time, so this exchange lasts as long as the slow client
    // still holds the loop, plus its own short service.
    const Reply normal = exchange(server.port(), "GET /normal HTTP/1.0\r\n\r\n");
    const auto waited = platform::sys::now() - start;
    // The join must come before "sent" is read and before slow.reply(): the counter is a plain
    // variable the thread writes, and both threads would otherwise use the same client.
    drip.join();
    const Reply dropped = slow.reply();
    EXPECT_TRUE(normal.closed) << row.what;
    EXPECT_EQ(normal.bytes, ok_answer) << row.what;
    EXPECT_LT(waited, deadline + 2s) << row.what;
    // The drip stops early when a write fails, so a count below the full length proves that the
    // server closed while bytes were still coming.
    EXPECT_LT(sent, row.dripped.size()) << row.what << ": the drip went on to its end";
    EXPECT_TRUE(dropped.closed) << row.what;
    EXPECT_EQ(dropped.bytes, "") << row.what;
    const std::vector<Request> handled = server.requests();
    ASSERT_EQ(handled.size(), 1u) << row.what;
    EXPECT_EQ(handled[0].path, "/normal") << row.what;
  }
}

TEST(HttpBadInputTest, ABodyAbove1MiBIsRefusedBeforeItIsRead) {
  const struct {
    const char* what;
    const char* length;
  } rows[] = {
      {"2,000,000,000", "2000000000"},
      {"one byte over 1 MiB", "1048577"},
      {"beyond 64 bits", "99999999999999999999999"},
  };
  for (const auto& row : rows) {
    // The read limit is long: the close must come from the length, not from a wait.
    LoopbackServer server(60s);
    // The client keeps its side open and reply gives up after 5 s, well short of the 60 s read
    // limit. A server that sat waiting for the body until that limit would show up as not closed.
    Client c(server.port());
    ASSERT_TRUE(c.send_bytes(std::string("POST / HTTP/1.0\r\nContent-Length: ") + row.length +
                             "\r\n\r\n0123456789"));
    expect_dropped(server, c.reply(), row.what);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The process's mapped size in bytes.
long long mapped_bytes() {
  // The first number in statm is the total program size in pages. AddressSanitizer reserves a huge
  // range of addresses for itself, which makes a limit built on this size useless there, hence the
  // surrounding condition.
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

TEST(HttpBadInputTest, AHugeContentLengthAllocatesNothingUnder64MiBOfAddressSpace) {
  WSCvssocket listener;
  // The socket listens before the fork, so the parent knows the port and its connection can queue
  // until the child accepts it.
  ASSERT_TRUE(listener.open());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child serves one request with 64 MiB of address space to spare: a 2 GB allocation
    // would end it.
    const rlim_t limit = static_cast<rlim_t>(mapped_bytes() + (64 << 20));
    const rlimit as{limit, limit};
    // The child reports through its exit code: 3 when the limit could not be set, 4 when no client
    // came, 5 when the request was handled, 0 when it was dropped. It leaves by _exit, so the test
    // framework's cleanup does not run twice.
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    if (!listener.accept(platform::sys::now() + 5s)) _exit(4);
    std::vector<Request> handled;
    {
      Recorder r(&listener, 60s, &handled);
      r.execute();
    }
    _exit(handled.empty() ? 0 : 5);
  }
  Client c(listener.port());
  ASSERT_TRUE(c.send_bytes("POST / HTTP/1.0\r\nContent-Length: 2000000000\r\n\r\n0123456789"));
  const Reply reply = c.reply();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED matters as well as the code: an uncaught allocation failure would end the child by a
  // signal, not by an exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

TEST(HttpBadInputTest, PathsWithANulOrADotDotSegmentAreForbidden) {
  // The check has to work on the decoded path: "%2e%2e" becomes a dot-dot segment, and "..%2fb"
  // gains the slash that makes one. In the POST the part after the query mark belongs to the path,
  // so it is checked too.
  LoopbackServer server;
  for (const char* request :
       {"GET /a/%2e%2e/b HTTP/1.0\r\n\r\n", "GET /a%00b HTTP/1.0\r\n\r\n",
        "GET /a/.. HTTP/1.0\r\n\r\n", "GET ../etc HTTP/1.0\r\n\r\n",
        "GET /a/..%2fb?x=1 HTTP/1.0\r\n\r\n", "POST /p?/../x HTTP/1.0\r\n\r\n"}) {
    const Reply reply = exchange(server.port(), request);
    EXPECT_TRUE(reply.closed) << request;
    EXPECT_EQ(reply.bytes, forbidden_answer) << request;
  }
  // The refusal is answered before handle_request is reached, so nothing has been recorded.
  EXPECT_TRUE(server.requests().empty());
  // Dots that are not a whole segment pass.
  EXPECT_EQ(served(server, "GET /a/..b/.../c. HTTP/1.0\r\n\r\n").path, "/a/..b/.../c.");
}

TEST(HttpBadInputTest, APeerThatClosesBeforeTheAnswerMakesOutFailWithoutSigpipe) {
  LoopbackServer server;
  Client c(server.port());
  ASSERT_TRUE(c.send_bytes("GET /flood HTTP/1.0\r\n\r\n"));
  // The answer can grow to 256 blocks of 64 KiB, 16 MiB in all. That leaves room for the first
  // writes to succeed, as a closed peer is noticed only once its reset has come back.
  c.drop();
  // The server is still serving: the next request is answered.
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  // With no reply to wait for, the record is polled for up to 5 s. The server runs as a thread of
  // this process, so a SIGPIPE would have ended the whole test program here.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].out_failed);
  const Reply next = exchange(server.port(), "GET /next HTTP/1.0\r\n\r\n");
  EXPECT_EQ(next.bytes, ok_answer);
}

TEST(HttpBadInputTest, RandomBytesEndInAnAnswerOrACloseWithinTheLimit) {
  LoopbackServer server;
  // The fixed seed makes a failing request number reproducible with the same standard library.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> length(0, 4096), byte(0, 255);
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string request(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : request) c = static_cast<char>(byte(random));
    // Every tenth starts like a request, so some get past the request line.
    if (i % 10 == 0) request.insert(0, i % 20 == 0 ? "GET /" : "POST / HTTP/1.0\r\n");
    const Reply reply = exchange(server.port(), request);
    // ASSERT stops at the first request left open, since each further one could cost another 5 s
    // of waiting.
    ASSERT_TRUE(reply.closed) << "request " << i;
    // An answer may be a normal one or a refusal; the total is printed for information and not
    // tested.
    answered += !reply.bytes.empty();
  }
  std::printf("%d of 2000 random requests answered\n", answered);
  // served compares with the count taken just before, so random requests that were handled do not
  // disturb this last check that the server still works.
  EXPECT_EQ(served(server, "GET /next HTTP/1.0\r\n\r\n").path, "/next");
}

}  // namespace
