// The test-control connection's protocol: nothing is read before the right token, requests are bounded,
// and every malformed request is refused.
#include "testing/test_control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

using namespace vexmoor::platform;
using Json = nlohmann::json;

namespace {

// These tests feed text to a TestControlSession and check what comes out on its separate paths:
// feed returns accepted requests, takeRefusals hands over error replies, and closed gives the
// reason once the session has ended. A session starts by matching its first line against the
// token, and only then are later lines parsed as JSON requests. The remaining tests cover the
// token rules and the builders of outgoing lines. Each session is built with the shared
// 40-character token below.
const std::string kToken = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

}  // namespace

TEST(TestControl, TokensMustBeLongAndPlain) {
  EXPECT_FALSE(testControlTokenProblem(kToken));
  EXPECT_TRUE(testControlTokenProblem(""));
  // The first 31 characters of the token are refused for length alone, since the same characters
  // pass as part of all 40.
  EXPECT_TRUE(testControlTokenProblem(kToken.substr(0, 31)));
  EXPECT_TRUE(testControlTokenProblem(kToken + " x"));
  // The session reads the token as one line, so a token containing a line break could not be
  // matched.
  EXPECT_TRUE(testControlTokenProblem(kToken + "\n"));
  EXPECT_TRUE(constantTimeEqual(kToken, kToken));
  EXPECT_FALSE(constantTimeEqual(kToken, kToken + "x"));
  // Both strings have 40 characters and differ only in the last, so a comparison that stops early
  // or checks only lengths would fail here.
  EXPECT_FALSE(constantTimeEqual(kToken, kToken.substr(0, 39) + "E"));
  EXPECT_FALSE(constantTimeEqual("", kToken));
}

TEST(TestControl, NothingIsReadBeforeTheRightToken) {
  struct Case {
    std::string input;
    const char* why;
  };
  // The first line alone decides: a request sent first is judged as a token, and the right token
  // on the second line comes too late.
  const std::vector<Case> cases = {
      {"wrong\n{\"id\":1,\"op\":\"title\"}\n", "wrong token"},
      {kToken + "x\n{\"id\":1,\"op\":\"title\"}\n", "wrong token"},
      {"{\"id\":1,\"op\":\"title\"}\n", "wrong token"},
      {"\n" + kToken + "\n", "wrong token"},
      {std::string(2000, 'a'), "no token"},  // a long first line is refused before it ends
  };
  for (const auto& c : cases) {
    TestControlSession session(kToken);
    EXPECT_TRUE(session.feed(c.input).empty()) << c.input.substr(0, 40);
    ASSERT_TRUE(session.closed()) << c.input.substr(0, 40);
    EXPECT_EQ(*session.closed(), c.why);
    EXPECT_FALSE(session.authenticated());
    // Closing is final: even the right token followed by a well-formed request yields nothing.
    EXPECT_TRUE(session.feed(kToken + "\n{\"id\":2,\"op\":\"title\"}\n").empty());
  }
}

TEST(TestControl, ReadsRequestsSplitAnywhereAfterTheToken) {
  // The token line may end in CR LF, and the empty line between requests 2 and 3 is skipped, so
  // this input holds exactly five requests.
  const std::string input = kToken + "\r\n" +
                            R"({"id":1,"op":"evaluate","script":"return document.title;"})"
                            "\n"
                            R"({"id":2,"op":"navigate","url":"http://127.0.0.1:5/#/editor"})"
                            "\n\n"
                            R"({"id":3,"op":"resize","width":1000,"height":800})"
                            "\n"
                            R"({"id":4,"op":"reload"})"
                            "\n"
                            R"({"id":5,"op":"addInitScript","script":"window.x = 1;"})"
                            "\n";
  // One byte at a time splits every token, line ending and JSON text; 7 cuts at uneven places; the
  // full size delivers everything in one call.
  for (size_t chunk : {size_t{1}, size_t{7}, input.size()}) {
    TestControlSession session(kToken);
    std::vector<TestControlRequest> requests;
    for (size_t at = 0; at < input.size(); at += chunk)
      for (auto& r : session.feed(std::string_view(input).substr(at, chunk))) requests.push_back(r);
    EXPECT_FALSE(session.closed());
    // This must stop the test on a wrong count, because the indexed reads below would run past the
    // vector.
    ASSERT_EQ(requests.size(), 5u) << chunk;
    EXPECT_EQ(requests[0].op, TestControlRequest::Op::Evaluate);
    EXPECT_EQ(requests[0].text, "return document.title;");
    EXPECT_EQ(requests[1].op, TestControlRequest::Op::Navigate);
    EXPECT_EQ(requests[1].text, "http://127.0.0.1:5/#/editor");
    EXPECT_EQ(requests[2].op, TestControlRequest::Op::Resize);
    EXPECT_EQ(requests[2].width, 1000);
    EXPECT_EQ(requests[2].height, 800);
    EXPECT_EQ(requests[3].op, TestControlRequest::Op::Reload);
    EXPECT_EQ(requests[4].op, TestControlRequest::Op::AddInitScript);
    EXPECT_EQ(requests[4].id, 5);
  }
}

TEST(TestControl, RefusesMalformedRequests) {
  // Requests with an id get an error reply and the connection goes on.
  const std::vector<std::string> refused = {
      R"({"id":7,"op":"format-disk"})",
      R"({"id":7,"op":"evaluate"})",
      R"({"id":7,"op":"evaluate","script":42})",
      R"({"id":7,"op":"navigate"})",
      R"({"id":7,"op":"resize","width":0,"height":10})",
      R"({"id":7,"op":"resize","width":20000,"height":10})",
      R"({"id":7,"op":"resize","width":"100","height":10})",
  };
  // A width of 0 or 20000 is out of range, and the string "100" is not converted to a number.
  for (const auto& line : refused) {
    TestControlSession session(kToken);
    EXPECT_TRUE(session.feed(kToken + "\n" + line + "\n").empty()) << line;
    // Refusals are not returned by feed; they wait in the session until taken.
    const auto replies = session.takeRefusals();
    ASSERT_EQ(replies.size(), 1u) << line;
    const Json reply = Json::parse(replies[0]);
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_FALSE(session.closed()) << line;
  }
  // Lines that are no request at all, too deep or too long close the connection.
  struct Closing {
    std::string line;
    const char* why;
  };
  const std::vector<Closing> closing = {
      {"not json", "not a request"},
      {"[1,2]", "not a request"},
      {R"({"op":"title"})", "not a request"},
      {R"({"id":"1","op":"title"})", "not a request"},
      {"{\"id\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "request nested too deeply"},
  };
  // The well-formed request with id 2 arrives in the same feed, so an empty result shows that
  // closing also drops input already received.
  for (const auto& c : closing) {
    TestControlSession session(kToken);
    EXPECT_TRUE(session.feed(kToken + "\n" + c.line + "\n{\"id\":2,\"op\":\"title\"}\n").empty());
    ASSERT_TRUE(session.closed());
    EXPECT_EQ(*session.closed(), c.why);
  }
  TestControlSession session(kToken);
  session.feed(kToken + "\n");
  const std::string huge(1024 * 1024, 'x');
  // No line break is ever sent, so the limit has to act on an unfinished line. Using <= takes the
  // total past the limit: with a limit of 4 MiB, sent would run from 0 to 4 MiB, giving five
  // blocks.
  for (size_t sent = 0; sent <= TestControlSession::kMaximumLine && !session.closed(); sent += huge.size())
    session.feed(huge);
  ASSERT_TRUE(session.closed());
  EXPECT_EQ(*session.closed(), "request line too long");
}

TEST(TestControl, RepliesAreOneJsonLineEach) {
  const std::string ok = testControlReply(3, "a\nb\xff");
  // The first line break must be the last character, so the one inside the value has to be escaped
  // or the reader would see two lines.
  EXPECT_EQ(ok.find('\n'), ok.size() - 1);
  // The byte 0xff is not valid UTF-8 and comes back as U+FFFD. Comparing parsed values keeps key
  // order out of the test.
  EXPECT_EQ(Json::parse(ok), Json::parse(R"({"id":3,"ok":true,"value":"a\nb\ufffd"})"));
  EXPECT_EQ(Json::parse(testControlError(4, "TypeError: x")),
            Json::parse(R"({"id":4,"ok":false,"error":"TypeError: x"})"));
  // The time does not fit in 32 bits, so a narrower type on the way would change it.
  const std::string ended = testControlWebProcessEnded("crashed", 1766147000123);
  EXPECT_EQ(ended.find('\n'), ended.size() - 1);
  EXPECT_EQ(Json::parse(ended), Json::parse(R"({"event":"webProcessEnded","reason":"crashed","at":1766147000123})"));
}
