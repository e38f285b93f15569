/*
 * Sends commands through dispatch and invoke and checks the answers, the thread that ran them and
 * what is left held afterwards. A command's handler first reads its arguments and returns the
 * work. Only then does the table take the shutdown guard and the lock its policy names and run
 * that work, so a bad argument is answered without touching shared state. The probe tables below
 * count and record their work to make this order visible. The later tests cover the layers around
 * it: error wording, JSON key order, decoding of request lines and the escaping of invalid UTF-8
 * in errors.
 */
#include "core/dispatch/dispatch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/dispatch/request.h"
#include "core/runtime/fifo_lock.h"
#include "tests/support/sandbox.h"

namespace lumora::dispatch {
namespace {

using testing::TestBackend;
using namespace std::chrono_literals;

// A command that reads every argument kind and counts how often its body ran.
struct Probe {
  // Atomic because the work runs on a pool thread while the test reads the count from its own.
  std::atomic<int> bodies{0};
  CommandTable table;

  // The handlers capture this, so a Probe must stay where it was built and outlive every call made
  // through its table.
  Probe() {
    table.add("probe", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::none},
              [this](const Request& r) -> Work {
                // Arguments are read here, outside the returned work, so a bad one throws before
                // there is any work to run. The order of these lines decides which error is
                // reported when several arguments are bad: name comes first.
                auto text = r.args.text("name");
                auto count = r.args.integer("count");
                auto bytes = r.args.bytes("bytes");
                auto flag = r.args.boolean("flag");
                auto maybe = r.args.optional_text("maybe");
                // Captures the values that were read, not the request, so the work does not depend
                // on how long the request lives.
                return [this, text, count, size = bytes.size(), flag, maybe] {
                  ++bodies;
                  Json out;
                  out["name"] = text;
                  out["count"] = count;
                  out["bytes"] = size;
                  out["flag"] = flag;
                  out["maybe"] = maybe ? Json(*maybe) : Json(nullptr);
                  return Answer::success(OrderedJson(out));
                };
              });
    // Sleeps long enough for a shutdown to arrive while the work is still running.
    table.add("slow", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::none},
              [](const Request&) -> Work {
                return [] {
                  std::this_thread::sleep_for(50ms);
                  return Answer::success("done");
                };
              });
  }
};

// Leaves out the optional "maybe", which must read as absent and not as an error. The byte 255 is
// the largest that fits.
Json good_args() { return Json{{"name", "n"}, {"count", 3}, {"bytes", {1, 2, 255}}, {"flag", true}}; }

TEST(Dispatcher, ArgumentErrorsRunNoBodyAndTakeNoGuard) {
  TestBackend t;
  Probe probe;
  struct Case {
    const char* what;
    Json args;
    std::string error;
  };
  // Both helpers start from valid arguments and spoil one key, so the error can only be about that
  // key.
  auto with = [](const char* key, Json value) {
    Json args = good_args();
    args[key] = std::move(value);
    return args;
  };
  auto without = [](const char* key) {
    Json args = good_args();
    args.erase(key);
    return args;
  };
  // The empty object misses every required key, and the answer names the first one read. The byte
  // 256 is one above the range of u8.
  const Case cases[] = {
      {"missing text", without("name"),
       "invalid args `name` for command `probe`: command probe missing required key name"},
      {"null text", with("name", nullptr),
       "invalid args `name` for command `probe`: invalid type: null, expected a string"},
      {"number for text", with("name", 5),
       "invalid args `name` for command `probe`: invalid type: integer `5`, expected a string"},
      {"fraction for integer", with("count", 1.5),
       "invalid args `count` for command `probe`: invalid type: floating point `1.5`, expected i64"},
      {"byte out of range", with("bytes", Json::array({1, 256})),
       "invalid args `bytes` for command `probe`: invalid type: integer `256`, expected u8"},
      {"missing bytes", without("bytes"),
       "invalid args `bytes` for command `probe`: command probe missing required key bytes"},
      {"string for boolean", with("flag", "yes"),
       "invalid args `flag` for command `probe`: invalid type: string \"yes\", expected a boolean"},
      {"number for optional text", with("maybe", 1),
       "invalid args `maybe` for command `probe`: invalid type: integer `1`, expected a string"},
      {"first bad key wins", Json::object(),
       "invalid args `name` for command `probe`: command probe missing required key name"},
  };
  for (const Case& c : cases) {
    auto answer = invoke(probe.table, t.backend, "probe", c.args);
    ASSERT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.error, c.error) << c.what;
  }
  EXPECT_EQ(probe.bodies, 0);
  // No refused call may leave itself counted as active, or a later shutdown would wait for it.
  EXPECT_EQ(t.backend.lifecycle().active, 0u);

  auto answer = invoke(probe.table, t.backend, "probe", good_args());
  ASSERT_TRUE(answer.ok) << answer.error;
  // The keys come out sorted because the work fills a plain Json, and converting it to the ordered
  // kind keeps that order. "bytes" is the number of bytes read, 3.
  EXPECT_EQ(answer.value.dump(), R"({"bytes":3,"count":3,"flag":true,"maybe":null,"name":"n"})");
  EXPECT_EQ(probe.bodies, 1);
}

TEST(Dispatcher, UnknownNamesAreNotFoundExactly) {
  TestBackend t;
  // Near misses in letter case and length, to show that names are matched whole and exactly.
  for (const char* name : {"project_Register", "project_registe", "project_registerr", "", "PROJECT_REGISTER"}) {
    auto answer = t.invoke(name, Json::object());
    ASSERT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.error, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectReadAsEmpty) {
  TestBackend t;
  // An array has no keys, so the answer is the one for a missing key, not a complaint about the
  // shape of the arguments.
  EXPECT_EQ(t.error("project_register", Json::array()),
            "invalid args `root` for command `project_register`: command project_register missing required key root");
}

TEST(Dispatcher, AsyncCommandsAnswerFromThePoolAndShutdownWaitsForThem) {
  TestBackend t;
  Probe probe;
  // The callback fills this from another thread, so it has to live until the answer has been taken
  // below.
  std::promise<Answer> answered;
  dispatch(probe.table, t.backend, "slow", Json::object(), Caller{},
           [&](Answer a) { answered.set_value(std::move(a)); });
  // The task may not have entered yet; once it has, shutdown must wait for it.
  t.backend.shutdown();
  // Both outcomes are right, depending on which came first: work that entered before the shutdown
  // finishes with "done", and work that came later is refused. Either way the callback must be
  // called, or this would wait for ever.
  auto answer = answered.get_future().get();
  if (answer.ok) {
    EXPECT_EQ(answer.value, "done");
  } else {
    EXPECT_EQ(answer.error, kShuttingDown);
  }
  // Here nothing races any more: the shutdown has returned, so the call must be refused.
  auto refused = invoke(probe.table, t.backend, "slow", Json::object());
  EXPECT_EQ(refused.error, kShuttingDown);
}

TEST(Dispatcher, EscapedExceptionBecomesTheErrorText) {
  TestBackend t;
  CommandTable table;
  // The exception leaves the work itself, after the arguments were read, and its what() text
  // becomes the error.
  table.add("boom", Policy{.thread = Thread::pool, .guarded = false, .lock = Lock::none},
            [](const Request&) -> Work { return []() -> Answer { throw std::runtime_error("exploded"); }; });
  auto answer = invoke(table, t.backend, "boom", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "exploded");
}

// The table applies each command's policy: arguments first, then the guard,
// then the lock, then the work.
struct PolicyProbe {
  std::atomic<int> works{0};
  // The work stores its thread here so that a test can compare it with its own.
  std::atomic<std::thread::id> ran_on{};
  CommandTable table;

  PolicyProbe() {
    // Registers a command that reads one label and then runs the given body, or answers with the
    // label when the body is an empty function. The count goes up before the body runs, so work
    // that throws is counted too.
    auto add = [this](const char* name, Policy policy, std::function<Answer()> body) {
      table.add(name, policy, [this, body](const Request& r) -> Work {
        auto label = r.args.text("label");
        return [this, body, label] {
          ++works;
          ran_on = std::this_thread::get_id();
          return body ? body() : Answer::success(label);
        };
      });
    };
    // The commands differ only in thread, guard, lock or body, so a difference in their answers
    // can be put down to that one setting.
    add("guarded", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::none}, {});
    add("unguarded", Policy{.thread = Thread::pool, .guarded = false, .lock = Lock::none}, {});
    add("on_main", Policy{.thread = Thread::main, .guarded = false, .lock = Lock::none}, {});
    add("serviced", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::service}, {});
    add("registered", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::registry}, {});
    add("registered_throws", Policy{.thread = Thread::pool, .guarded = true, .lock = Lock::registry},
        []() -> Answer { throw std::runtime_error("failed inside"); });
  }
};

TEST(DispatcherPolicy, ArgumentsAnswerBeforeTheGuardAndTheGuardBeforeTheWork) {
  TestBackend t;
  PolicyProbe probe;
  EXPECT_EQ(invoke(probe.table, t.backend, "guarded", Json{{"label", "x"}}).value, "x");
  t.backend.shutdown();
  EXPECT_EQ(invoke(probe.table, t.backend, "guarded", Json::object()).error,
            "invalid args `label` for command `guarded`: command guarded missing required key label")
      << "a bad argument is the answer even during shutdown";
  // The same call succeeded before the shutdown, so only the guard can have refused it.
  EXPECT_EQ(invoke(probe.table, t.backend, "guarded", Json{{"label", "x"}}).error, kShuttingDown);
  EXPECT_EQ(invoke(probe.table, t.backend, "unguarded", Json{{"label", "y"}}).value, "y")
      << "an unguarded command still answers";
  // Two works ran: the guarded call before the shutdown and the unguarded one after it. The bad
  // argument and the refused call never reached theirs.
  EXPECT_EQ(probe.works, 2);
}

TEST(DispatcherPolicy, MainThreadCommandsAnswerInsideTheCallPoolCommandsFromTheirTask) {
  TestBackend t;
  PolicyProbe probe;
  std::optional<Answer> answered;
  // The callback writes to a local variable without any synchronisation, which holds only because
  // a main-thread command answers before dispatch returns.
  dispatch(probe.table, t.backend, "on_main", Json{{"label", "m"}}, Caller{}, [&](Answer a) { answered = a; });
  ASSERT_TRUE(answered.has_value()) << "answered before dispatch returned";
  EXPECT_EQ(probe.ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(invoke(probe.table, t.backend, "unguarded", Json{{"label", "p"}}).value, "p");
  // invoke waits for the answer, so the thread has been recorded by now, and it is not the
  // caller's.
  EXPECT_NE(probe.ran_on.load(), std::this_thread::get_id());
}

TEST(DispatcherPolicy, ServiceLockWaitsRegistryLockRefusesWhenPoisoned) {
  TestBackend t;
  PolicyProbe probe;
  // The test holds the lock itself, so the call that needs it has to run on another thread or it
  // would block the test.
  t.backend.service_lock().lock();
  auto waiting = std::async(std::launch::async, [&] { return invoke(probe.table, t.backend, "serviced", Json{{"label", "s"}}); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "waits for the service lock";
  EXPECT_EQ(invoke(probe.table, t.backend, "registered", Json{{"label", "r"}}).value, "r") << "other locks are free";
  // The lock must be released before the waiting call's result is asked for, or the two would wait
  // for each other.
  t.backend.service_lock().unlock();
  EXPECT_EQ(waiting.get().value, "s");

  // The work throws while the registry lock is held. This call still gets the exception's own
  // text, and only later calls meet the poisoned lock.
  EXPECT_EQ(invoke(probe.table, t.backend, "registered_throws", Json{{"label", "r"}}).error, "failed inside");
  EXPECT_TRUE(t.backend.registry_lock().poisoned()) << "a failure while holding the lock poisons it";
  EXPECT_EQ(invoke(probe.table, t.backend, "registered", Json{{"label", "r"}}).error, runtime::kPoisonedLock);
  // The guard is given back after an exception and after a refusal at the lock, not only after
  // success.
  EXPECT_EQ(t.backend.lifecycle().active, 0u);
}

struct WordingCase {
  const char* what;
  // Held by reference, so the wording must live at least as long as the case.
  const Wording& wording;
  Json args;
  std::function<void(const Args&)> read;
  std::string error;  // empty: no error
};

TEST(ArgumentReader, EachTableAnswersInItsOwnWords) {
  // The readers drop the value they get, since only the error text is compared. They all read the
  // key "k", so the cases differ in wording, input and expected type alone.
  auto text = [](const Args& a) { a.text("k"); };
  auto flag = [](const Args& a) { a.flag("k"); };
  auto count = [](const Args& a) { a.count("k"); };
  auto number = [](const Args& a) { a.number("k"); };
  const std::string command = "invalid args `k` for command `ctx`: ";
  const std::string shell = "invalid args `k` for shell operation `ctx`: ";
  // The same faults sound different in each table. Commands tell missing, null and wrong type
  // apart, operations say "Missing k" for all of them, and shell treats null as missing but names
  // the expected type otherwise. An absent flag is no error in shell, and a count may use the full
  // unsigned 64-bit range, up to 18446744073709551615.
  const WordingCase cases[] = {
      {"command, missing", command_wording(), Json::object(), text, command + "command ctx missing required key k"},
      {"command, null", command_wording(), Json{{"k", nullptr}}, text, command + "invalid type: null, expected a string"},
      {"command, number", command_wording(), Json{{"k", 2}}, text, command + "invalid type: integer `2`, expected a string"},
      {"operation, missing", operation_wording(), Json::object(), text, "Missing k"},
      {"operation, null", operation_wording(), Json{{"k", nullptr}}, text, "Missing k"},
      {"operation, number", operation_wording(), Json{{"k", 2}}, text, "Missing k"},
      {"operation, args not an object", operation_wording(), Json::array({"k"}), text, "Missing k"},
      {"operation, negative count", operation_wording(), Json{{"k", -1}}, count, "Missing k"},
      {"operation, fractional count", operation_wording(), Json{{"k", 1.5}}, count, "Missing k"},
      {"operation, count above 64 bits signed", operation_wording(), Json{{"k", 18446744073709551615ull}}, count, ""},
      {"operation, integer as number", operation_wording(), Json{{"k", 72}}, number, ""},
      {"operation, text as number", operation_wording(), Json{{"k", "1"}}, number, "Missing k"},
      {"shell, missing", shell_wording(), Json::object(), text, shell + "missing required key k"},
      {"shell, null", shell_wording(), Json{{"k", nullptr}}, text, shell + "missing required key k"},
      {"shell, number", shell_wording(), Json{{"k", 2}}, text, shell + "expected a string"},
      {"shell, absent flag", shell_wording(), Json::object(), flag, ""},
      {"shell, text flag", shell_wording(), Json{{"k", "yes"}}, flag, shell + "expected a boolean"},
  };
  for (const WordingCase& c : cases) {
    const Args args(c.args, "ctx", c.wording);
    std::string error;
    // The error stays empty when nothing is thrown, which is how a case that expects success
    // passes.
    try {
      c.read(args);
    } catch (const ArgumentError& e) {
      error = e.text;
    }
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(Json, TypedRecordsKeepTheirOrderAssembledObjectsAreSorted) {
  OrderedJson record = OrderedJson::object();
  record["id"] = "i";
  record["root"] = "/r";
  record["name"] = "n";
  // A plain Json sorts its keys, so root, name, id come out as id, name, root. Converting to
  // OrderedJson afterwards keeps the sorted order, because the order of insertion is already lost.
  Json assembled;
  assembled["root"] = "/r";
  assembled["name"] = "n";
  assembled["id"] = "i";
  EXPECT_EQ(record.dump(), R"({"id":"i","root":"/r","name":"n"})");
  EXPECT_EQ(OrderedJson(assembled).dump(), R"({"id":"i","name":"n","root":"/r"})");
}

TEST(Json, MalformedInputAndInvalidUtf8AreErrorsNotCrashes) {
  // An unclosed object, a trailing comma, a byte that is not UTF-8 and no text at all: each must
  // give an error that says something.
  for (std::string text : {std::string("{"), std::string("[1,]"), std::string("\"\xff\""), std::string("")}) {
    auto parsed = parse_json(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().empty());
  }
  // C3 opens a two-byte sequence that never ends, so the text cannot be written as JSON, and the
  // failure comes back as a result, not as an exception.
  auto dumped = dump_compact(OrderedJson(std::string("bad \xC3")));
  EXPECT_FALSE(dumped.ok());
  // The literal is split because b is a hex digit and would be taken into the escape. The bad byte
  // becomes EF BF BD, the replacement character.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD\xE6\x96\x87"));
  // ED A0 80 would encode U+D800, which UTF-8 does not allow.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

TEST(RequestDecoder, NestingBeyondTheLimitIsRefusedBeforeAnyCopy) {
  // The arrays sit inside "args", so a depth of n gives n + 2 levels in all.
  const auto nested = [](std::size_t depth) {
    return R"({"command":"js_log","args":{"msg":"x","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // Two levels are the request object and its "args".
  auto fits = decode_request_line(nested(kMaxRequestNesting - 2));
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->command, "js_log");
  // One array more makes kMaxRequestNesting + 1 levels, the smallest depth that is refused.
  auto deep = decode_request_line(nested(kMaxRequestNesting - 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), kRequestTooDeep);
  // 200,000 levels, as a hostile page or script sends them: refused, no crash.
  auto hostile = decode_request_line(nested(200000));
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), kRequestTooDeep);
  // These braces never close, yet the answer is about the depth and not the syntax, so the limit
  // is noticed before the end of the text is reached.
  EXPECT_EQ(parse_request(std::string(200000, '{')).error(), kRequestTooDeep);
  // Brackets inside strings (escaped quotes too) are text, not nesting.
  auto quoted = decode_request_line(R"({"command":"x","args":{"s":"\")" + std::string(5000, '[') + R"("}})");
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  // The escaped quote counts as one character, and with the 5000 brackets that makes 5001.
  EXPECT_EQ(quoted->args["s"].get<std::string>().size(), 5001u);
}

TEST(RequestDecoder, ShapesAndArgumentsAsTheHarnessReadsThem) {
  auto call = decode_request_line(R"({"command":"project_list","args":{"projectId":"p"}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args.dump(), R"({"projectId":"p"})");
  auto bare = decode_request_line(R"({"command":"detect_texlive"})");
  ASSERT_TRUE(bare.ok());
  // Missing "args" read as an empty object, so a command without arguments needs no special case.
  EXPECT_EQ(bare->args, Json::object());
  // Each of these is valid JSON but no request: an array, an object without a command, a command
  // that is not text, and a bare string. They share one error.
  for (const char* shape : {"[]", R"({"args":{}})", R"({"command":5})", R"("x")"}) {
    auto wrong = decode_request_line(shape);
    ASSERT_FALSE(wrong.ok()) << shape;
    EXPECT_EQ(wrong.error(), kRequestShape) << shape;
  }
  auto malformed = decode_request_line("{\"command\":");
  ASSERT_FALSE(malformed.ok());
  // Text that is not JSON gets a different error from a wrong shape. Only its start is compared,
  // since the parser's own detail may follow.
  EXPECT_TRUE(malformed.error().starts_with(kInvalidRequest)) << malformed.error();
}

TEST(ErrorTexts, InvalidUtf8TheyQuoteIsEscapedSoTheAnswerCanBeSent) {
  // The parser's error quotes the bytes it stopped at.
  auto call = decode_request_line("{\"command\":\"x\",\"args\":{\"root\":\"caf\xC3\xff\"}}");
  ASSERT_FALSE(call.ok());
  EXPECT_TRUE(is_valid_utf8(call.error())) << call.error();
  // C3 needs a continuation byte and FF can never be one, so both are invalid and both appear as
  // lower-case hex escapes.
  EXPECT_NE(call.error().find("\\xc3\\xff"), std::string::npos) << call.error();

  // Whatever a command's error quotes (a file name on disk, say).
  const Answer answer = Answer::failure("cannot open caf\xC3: No such file");
  // Without the escaping, the lone C3 would make this dump fail and the caller would get no error
  // text at all.
  ASSERT_TRUE(dump_compact(answer.error).ok());
  EXPECT_EQ(answer.error.get<std::string>(), "cannot open caf\\xc3: No such file");
  // Complete sequences of two and three bytes pass through unchanged, so valid names stay
  // readable.
  EXPECT_EQ(escape_invalid_utf8("valid caf\xC3\xA9 \xE2\x9C\x93"), "valid caf\xC3\xA9 \xE2\x9C\x93");
  // Each byte of the invalid sequence is escaped by itself, so none of them is lost.
  EXPECT_EQ(escape_invalid_utf8("\xED\xA0\x80"), "\\xed\\xa0\\x80");  // a surrogate
}

}  // namespace
}  // namespace lumora::dispatch
