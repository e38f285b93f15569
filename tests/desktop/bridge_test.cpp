/*
 * Exercises both directions of the bridge between page and backend. Incoming JSON text is parsed
 * against a token into an invoke or shell message, or refused with a fixed error. Outgoing answers
 * become reply JSON, and events become script text that the page evaluates. The remaining tests
 * cover the pieces around that exchange: the injected bridge script, the check for the app's own
 * URLs and the making of tokens.
 */
#include "desktop/bridge.h"

#include "core/dispatch/request.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::desktop {
namespace {

// The JSON literals below spell this value out again, so a change here must be made in them too.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, ReadsInvokeAndShell) {
  Result<BridgeMessage> invoke = parse_bridge_message(
      R"({"kind":"invoke","command":"project_register","args":{"root":"/p"},"token":"0123456789abcdef0123456789abcdef"})",
      kToken);
  ASSERT_TRUE(invoke.ok()) << invoke.error();
  // std::get throws if the variant holds the other message type, so this line also checks how
  // "kind" was read.
  const auto& call = std::get<InvokeMessage>(invoke.value());
  EXPECT_EQ(call.command, "project_register");
  EXPECT_EQ(call.args, Json({{"root", "/p"}}));

  Result<BridgeMessage> shell =
      parse_bridge_message(R"({"kind":"shell","op":"window.show","token":"0123456789abcdef0123456789abcdef"})", kToken);
  ASSERT_TRUE(shell.ok()) << shell.error();
  EXPECT_EQ(std::get<ShellMessage>(shell.value()).op, "window.show");
  // Left-out arguments arrive as an empty object, not as null.
  EXPECT_EQ(std::get<ShellMessage>(shell.value()).args, Json::object());
}

struct RefusedCase {
  std::string text;
  std::string error;
};

class RefusedMessageTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMessageTest, IsRefused) {
  Result<BridgeMessage> message = parse_bridge_message(GetParam().text, kToken);
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error(), GetParam().error);
}

// The cases fix which error wins. A missing, wrong or non-string token gives the untrusted error
// even when the rest is well formed. Text that is not a JSON object is malformed, although it
// carries no token either. Wrong kinds, commands and arguments are reported with the right token
// present.
INSTANTIATE_TEST_SUITE_P(
    Messages, RefusedMessageTest,
    ::testing::Values(
        RefusedCase{R"({"kind":"invoke","command":"x"})", std::string(kUntrustedSender)},
        RefusedCase{R"({"kind":"invoke","command":"x","token":"wrong"})", std::string(kUntrustedSender)},
        RefusedCase{R"({"kind":"invoke","command":"x","token":7})", std::string(kUntrustedSender)},
        RefusedCase{"not json", std::string(kMalformedMessage)}, RefusedCase{"[1,2]", std::string(kMalformedMessage)},
        RefusedCase{R"({"kind":"other","token":"0123456789abcdef0123456789abcdef"})", std::string(kMalformedMessage)},
        RefusedCase{R"({"kind":"invoke","command":5,"token":"0123456789abcdef0123456789abcdef"})",
                    std::string(kMalformedMessage)},
        RefusedCase{R"({"kind":"invoke","command":"x","args":[1],"token":"0123456789abcdef0123456789abcdef"})",
                    "Arguments must be an object"}));

TEST(BridgeMessage, NestingBeyondTheLimitIsRefusedBeforeAnyCopy) {
  // The brackets nest empty arrays inside "args", so a depth of d gives d + 2 levels in all.
  const auto message = [](std::size_t depth) {
    return R"({"kind":"invoke","command":"js_log","args":{"deep":)" + std::string(depth, '[') +
           std::string(depth, ']') + R"(},"token":"0123456789abcdef0123456789abcdef"})";
  };
  // The message object and its "args" are two of the levels.
  EXPECT_TRUE(parse_bridge_message(message(dispatch::kMaxRequestNesting - 2), kToken).ok());
  // The first depth is one level over the limit, at kMaxRequestNesting + 1 in total. The second is
  // deep enough to exhaust the stack of code that recurses once per level.
  for (std::size_t depth : {dispatch::kMaxRequestNesting - 1, std::size_t(200000)}) {
    Result<BridgeMessage> refused = parse_bridge_message(message(depth), kToken);
    ASSERT_FALSE(refused.ok()) << depth;
    EXPECT_EQ(refused.error(), dispatch::kRequestTooDeep) << depth;
  }
}

// A plain comparison would find two empty strings equal, so an empty expected token has to be
// refused explicitly.
TEST(BridgeMessage, EmptyTokenNeverMatches) {
  EXPECT_FALSE(parse_bridge_message(R"({"kind":"invoke","command":"x","token":""})", "").ok());
}

TEST(BridgeReply, EncodesValueOrError) {
  // The reply keeps insertion order, so "b" stays before "a" instead of being sorted.
  EXPECT_EQ(encode_reply(dispatch::Answer::success(OrderedJson{{"b", 1}, {"a", 2}})),
            R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(encode_reply(dispatch::Answer::success(nullptr)), R"({"ok":true,"value":null})");
  // A failure carries its error's kind beside the text.
  EXPECT_EQ(encode_reply(dispatch::Answer::failure("Something failed")),
            R"({"ok":false,"error":"Something failed","kind":"failed"})");
  EXPECT_EQ(encode_reply(dispatch::Answer::failure(Status(fail(ErrorCode::conflict, "File changed on disk")))),
            R"({"ok":false,"error":"File changed on disk","kind":"conflict"})");
  // The object's own "kind" stays inside "error"; the outer one is still the default "failed".
  EXPECT_EQ(encode_reply(dispatch::Answer::failure_object(OrderedJson{{"kind", "conflict"}})),
            R"({"ok":false,"error":{"kind":"conflict"},"kind":"failed"})");
  // Text that is not UTF-8 still makes a reply, never a crash.
  EXPECT_NE(encode_reply(dispatch::Answer::failure("bad \xFF byte")).find("bad "), std::string::npos);
}

TEST(BridgeScript, CarriesLabelAndTokenAsJson) {
  const std::string script = bridge_script("window-17", kToken);
  EXPECT_NE(script.find(R"(label: "window-17")"), std::string::npos);
  EXPECT_NE(script.find(R"(var token = "0123456789abcdef0123456789abcdef";)"), std::string::npos);
  // No placeholder may survive in the finished script.
  EXPECT_EQ(script.find("@LABEL@"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  // A quote in the label must be escaped, or it would end the script's string literal early.
  EXPECT_NE(bridge_script("a\"b", kToken).find(R"(label: "a\"b")"), std::string::npos);
}

TEST(EmitScript, PassesNameAndPayloadAsJson) {
  // The leading check on window.__LUMORA__ makes the script do nothing in a page where the bridge
  // object is absent.
  EXPECT_EQ(emit_script("project-review", OrderedJson{{"projectId", "p1"}}),
            R"(window.__LUMORA__ && window.__LUMORA__.__emit("project-review", {"projectId":"p1"});)");
  EXPECT_EQ(emit_script("window-focus-restored", nullptr),
            R"(window.__LUMORA__ && window.__LUMORA__.__emit("window-focus-restored", null);)");
  EXPECT_EQ(emit_script("x", OrderedJson("</script>\"); alert(1); (\"")),
            R"(window.__LUMORA__ && window.__LUMORA__.__emit("x", "</script>\"); alert(1); (\"");)");
}

TEST(AppUrl, SchemeAndHostExact) {
  EXPECT_TRUE(is_app_url("lumora://app/index.html"));
  EXPECT_TRUE(is_app_url("lumora://app"));
  EXPECT_FALSE(is_app_url("lumora://application/index.html"));
  EXPECT_FALSE(is_app_url("lumora://other/index.html"));
  EXPECT_FALSE(is_app_url("https://app/index.html"));
  EXPECT_FALSE(is_app_url("about:blank"));
}

TEST(BridgeToken, FreshAndLong) {
  const std::string first = make_bridge_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, make_bridge_token());
}

}  // namespace
}  // namespace lumora::desktop
