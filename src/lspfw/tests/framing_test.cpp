#include "lspfw/framing.hpp"
#include "lspfw/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilm::lspfw {
namespace {

// "B:<body>" for a frame, "E" for a header error.
std::vector<std::string> decode_all(const std::string& stream, std::size_t chunk) {
  FrameDecoder decoder;
  for (std::size_t i = 0; i < stream.size(); i += chunk)
    decoder.feed(std::string_view(stream).substr(i, chunk));
  std::vector<std::string> out;
  for (auto& e : decoder.take_events()) {
    if (auto* body = std::get_if<FrameBody>(&e)) {
      out.push_back("B:" + body->body);
    } else if (auto* large = std::get_if<FrameTooLarge>(&e)) {
      out.push_back("L:" + std::to_string(large->length) + ":" + large->start.substr(0, 12));
    } else {
      out.push_back("E");
    }
  }
  return out;
}

TEST(FrameDecoder, SplitsFramesAndResynchronisesAfterBadHeaders) {
  const std::string good = frame_message("{\"a\":1}");
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two frames", good + frame_message("[]"), {"B:{\"a\":1}", "B:[]"}},
      {"other headers and any case",
       "content-type: x\r\nCONTENT-LENGTH:  2\r\n\r\n{}" + good,
       {"B:{}", "B:{\"a\":1}"}},
      {"empty body", "Content-Length: 0\r\n\r\n" + good, {"B:", "B:{\"a\":1}"}},
      {"no length", "Content-Type: x\r\n\r\n{\"lost\":1}" + good, {"E", "B:{\"a\":1}"}},
      {"non-numeric length", "Content-Length: abc\r\n\r\n{}" + good, {"E", "B:{\"a\":1}"}},
      {"negative length", "Content-Length: -5\r\n\r\nhello" + good, {"E", "B:{\"a\":1}"}},
      // A rejected block is dropped whole: its second header never starts a frame that would
      // swallow the next message.
      {"duplicate length",
       "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" + good,
       {"E", "B:{\"a\":1}"}},
      {"duplicate length, two values",
       "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}" + good,
       {"E", "B:{\"a\":1}"}},
      {"garbage glued to a header", "{\"x\":1}" + good, {"E", "B:{\"a\":1}"}},
      {"length beyond any body", "Content-Length: 9999999999999\r\n\r\n" + good,
       {"E", "B:{\"a\":1}"}},
      // Lines ended by LF alone: the header is unreadable, and the next message is read.
      {"LF-only lines", "Content-Length: 7\n\n{\"b\":2}" + good, {"E", "B:{\"a\":1}"}},
      {"LF-only lines twice",
       "Content-Length: 7\n\n{\"b\":2}Content-Length: 2\n\n{}" + good,
       {"E", "E", "B:{\"a\":1}"}},
      // The unread body names a header of its own, glued to the next message's.
      {"bad length and a body that mentions a header",
       "Content-Length: 12abc\r\n\r\n{\"t\":\"Content-Length: 5\"}" + good,
       {"E", "E", "B:{\"a\":1}"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(decode_all(c.stream, chunk), c.expected) << c.name << ", chunk " << chunk;
    }
  }
}

// A body over the limit is skipped as it arrives, never held whole: its first bytes are kept to
// answer it, and the next message is read.
TEST(FrameDecoder, SkipsABodyOverTheLimit) {
  const std::size_t over = FrameDecoder::kMaxBodyBytes + 1;
  const std::string start = R"({"id":3,"method":"m","params":[)";
  std::string big = start + std::string(over - start.size(), '1');
  const std::string good = frame_message("{}");
  FrameDecoder decoder;
  decoder.feed("Content-Length: " + std::to_string(over) + "\r\n\r\n" + big.substr(0, 100));
  for (std::size_t at = 100; at < big.size(); at += 1 << 20) {
    decoder.feed(std::string_view(big).substr(at, 1 << 20));
  }
  big = {};
  decoder.feed(good);
  std::vector<FrameEvent> events;
  for (auto& e : decoder.take_events()) events.push_back(std::move(e));
  ASSERT_EQ(events.size(), 2u);
  const auto* large = std::get_if<FrameTooLarge>(&events[0]);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->length, over);
  EXPECT_EQ(large->start.size(), FrameDecoder::kKeptBodyStart);
  EXPECT_EQ(readable_id(large->start), RequestId{3});
  ASSERT_NE(std::get_if<FrameBody>(&events[1]), nullptr);
  EXPECT_EQ(std::get<FrameBody>(events[1]).body, "{}");
  EXPECT_FALSE(decoder.has_partial_frame());
}

TEST(FrameDecoder, ReportsAnUnfinishedFrame) {
  FrameDecoder decoder;
  decoder.feed("Content-Length: 10\r\n\r\n{\"a\"");
  EXPECT_TRUE(decoder.take_events().empty());
  EXPECT_TRUE(decoder.has_partial_frame());
  decoder.feed(":1234}");
  EXPECT_EQ(decoder.take_events().size(), 1u);
  EXPECT_FALSE(decoder.has_partial_frame());
}

TEST(DecodeMessage, ClassifiesBodiesAndPrescribesErrors) {
  struct Case {
    std::string body;
    std::string kind;   // request, notification, response, invalid, ignored
    int code = 0;       // for invalid
    Json id = nullptr;  // for invalid
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", "request"},
      {R"({"jsonrpc":"2.0","id":"x","method":"m"})", "request"},
      {R"({"jsonrpc":"2.0","method":"m","params":[1]})", "notification"},
      // Null params are no params.
      {R"({"jsonrpc":"2.0","id":9,"method":"shutdown","params":null})", "request"},
      {R"({"jsonrpc":"2.0","method":"exit","params":null})", "notification"},
      {R"({"jsonrpc":"2.0","id":4,"result":null})", "response"},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":-1,"message":"no"}})", "response"},
      {"{", "invalid", error_code::kParseError},
      {"", "invalid", error_code::kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a\xff\"}", "invalid", error_code::kParseError, 1},
      {std::string("42\0{]", 5), "invalid", error_code::kParseError},  // not 42 and a stray tail
      {"[]", "invalid", error_code::kInvalidRequest},
      {"42", "invalid", error_code::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1})", "invalid", error_code::kInvalidRequest, 1},
      {R"({"jsonrpc":"2.0","id":2,"method":5})", "invalid", error_code::kInvalidRequest, 2},
      {R"({"jsonrpc":"1.0","id":3,"method":"m"})", "invalid", error_code::kInvalidRequest, 3},
      {R"({"jsonrpc":"2.0","id":"a","method":"m","params":3})", "invalid",
       error_code::kInvalidRequest, "a"},
      {R"({"jsonrpc":"2.0","id":{},"method":"m"})", "invalid", error_code::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", "invalid", error_code::kInvalidRequest},
      {R"({"jsonrpc":"2.0","method":"m","params":3})", "ignored"},
      {R"({"method":"m"})", "ignored"},
      {R"({"jsonrpc":"2.0","id":null,"result":1})", "ignored"},
  };
  for (const auto& c : cases) {
    IncomingMessage m = decode_message(c.body);
    std::string kind = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, RequestMessage>) return "request";
          if constexpr (std::is_same_v<T, NotificationMessage>) return "notification";
          if constexpr (std::is_same_v<T, ResponseMessage>) return "response";
          if constexpr (std::is_same_v<T, InvalidMessage>) return "invalid";
          return "ignored";
        },
        m);
    EXPECT_EQ(kind, c.kind) << c.body;
    if (auto* invalid = std::get_if<InvalidMessage>(&m)) {
      EXPECT_EQ(invalid->error.code, c.code) << c.body;
      EXPECT_EQ(invalid->id, c.id) << c.body;
    }
  }
}

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// `depth` arrays or objects around `inner`.
std::string nested(std::size_t depth, bool objects, std::string_view inner = "0") {
  return objects ? repeat(R"({"a":)", depth) + std::string(inner) + repeat("}", depth)
                 : repeat("[", depth) + std::string(inner) + repeat("]", depth);
}

TEST(DecodeMessage, RefusesNestingBeyondTheLimitWhileParsing) {
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)";
  // The message object is one level, so params may nest one level less than the limit.
  const std::size_t params_limit = kMaxJsonDepth - 1;
  const std::size_t hostile = 200000;  // far beyond what any stack holds when walked recursively
  struct Case {
    std::string name;
    std::string body;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", request + nested(params_limit, false) + "}", false},
      {"objects at the limit", request + nested(params_limit, true) + "}", false},
      {"arrays past the limit", request + nested(params_limit + 1, false) + "}", true},
      {"objects past the limit", request + nested(params_limit + 1, true) + "}", true},
      {"deep arrays", request + nested(hostile, false) + "}", true},
      {"deep objects", request + nested(hostile, true) + "}", true},
      {"deep unclosed arrays", request + repeat("[", hostile), true},
      {"deep member before another member",
       R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":)" + nested(hostile, false) +
           R"(,"b":0}})",
       true},
      {"deep result", R"({"jsonrpc":"2.0","id":1,"result":)" + nested(hostile, false) + "}", true},
      {"deep top-level value", nested(hostile, false), true},
  };
  for (const auto& c : cases) {
    IncomingMessage m = decode_message(c.body);
    if (!c.refused) {
      auto* r = std::get_if<RequestMessage>(&m);
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(r->params, Json::parse(c.body)["params"]) << c.name;
      continue;
    }
    auto* invalid = std::get_if<InvalidMessage>(&m);
    ASSERT_NE(invalid, nullptr) << c.name;
    EXPECT_EQ(invalid->error.code, error_code::kParseError) << c.name;
    // Answered under the request's own id, which comes before the value too deep to read.
    EXPECT_EQ(invalid->id, c.body.front() == '{' ? Json(1) : Json(nullptr)) << c.name;
  }
}

// An unpaired surrogate half is valid JSON text: it reads as U+FFFD, one UTF-16 unit like the
// half, so an editor's positions after it still hold; a pair reads as its one character.
TEST(DecodeMessage, ReadsUnpairedSurrogatesAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string param;  // a JSON string
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\uD83D")", fffd},
      {R"("\uDE00")", fffd},
      {R"("\uD83Dx")", fffd + "x"},
      {R"("\uD83D\u0041")", fffd + "A"},
      {R"("\uDE00\uD83D")", fffd + fffd},
      {R"("\uD83D\uD83D\uDE00")", fffd + "\xf0\x9f\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
      // Beside bytes beyond ASCII.
      {"\"caf\xc3\xa9 \\ud800\"", "caf\xc3\xa9 " + fffd},
      {"\"\xc3\xa9\\uDE00\\uD83D\\uDE00\"", "\xc3\xa9" + fffd + "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::string body =
        R"({"jsonrpc":"2.0","method":"m","params":{"text":)" + c.param + "}}";
    IncomingMessage m = decode_message(body);
    auto* note = std::get_if<NotificationMessage>(&m);
    ASSERT_NE(note, nullptr) << c.param;
    EXPECT_EQ(note->params["text"], c.text) << c.param;
  }
}

// A request whose body cannot be read whole is answered under its own id when that can be read.
TEST(DecodeMessage, AnswersAnUnreadableRequestUnderItsOwnId) {
  struct Case {
    std::string body;
    Json id;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":1e400}})", 7},
      {R"({"jsonrpc":"2.0","id":"r-1","method":"m","params":[1e400]})", "r-1"},
      {R"({ "params" : {"x":[1,{"id":3}],"s":"}\"," } , "id" : 12 , "method":"m","b":1e400})", 12},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m","params":[1e400]})", nullptr},
      {R"({"jsonrpc":"2.0","id":{"a":1},"params":[1e400]})", nullptr},
      {R"({"jsonrpc":"2.0","method":"m","params":[1e400]})", nullptr},
      {R"([{"id":5},1e400])", nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a\xff\"}", 1},
  };
  for (const auto& c : cases) {
    IncomingMessage m = decode_message(c.body);
    auto* invalid = std::get_if<InvalidMessage>(&m);
    ASSERT_NE(invalid, nullptr) << c.body;
    EXPECT_EQ(invalid->error.code, error_code::kParseError) << c.body;
    EXPECT_EQ(invalid->id, c.id) << c.body;
  }
}

// A message of more values than the limit is refused while it is read (a long array of small
// values would cost many times its size), under the request's own id.
TEST(DecodeMessage, RefusesMessagesOfTooManyValues) {
  const std::string request = R"({"jsonrpc":"2.0","id":5,"method":"m","params":)";
  // The message object, its four members and the params array are values of their own.
  const std::size_t room = kMaxJsonValues - 5;
  const auto items = [](std::size_t n, std::string_view item) {
    return "[" + repeat(std::string(item) + ",", n - 1) + std::string(item) + "]";
  };
  struct Case {
    std::string name;
    std::string params;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"digits at the limit", items(room, "1"), false},
      {"digits past the limit", items(room + 1, "1"), true},
  };
  for (const auto& c : cases) {
    IncomingMessage m = decode_message(request + c.params + "}");
    if (!c.refused) {
      auto* r = std::get_if<RequestMessage>(&m);
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(r->params.size(), room) << c.name;
      continue;
    }
    auto* invalid = std::get_if<InvalidMessage>(&m);
    ASSERT_NE(invalid, nullptr) << c.name;
    EXPECT_EQ(invalid->error.code, error_code::kParseError) << c.name;
    EXPECT_EQ(invalid->id, 5) << c.name;
  }
}

// Members are read in order, and a repeated key keeps its first place with its last value, as the
// library's own reader has it; large objects take the indexed path.
TEST(DecodeMessage, ReadsObjectsLikeTheLibraryReader) {
  const auto object = [](std::size_t members, std::size_t repeat_every) {
    std::string body = "{";
    for (std::size_t i = 0; i < members; ++i) {
      const std::size_t key = repeat_every != 0 && i % repeat_every == repeat_every - 1 ? i / 2 : i;
      body += (i ? ",\"k" : "\"k") + std::to_string(key) + "\":[" + std::to_string(i) + ",{}]";
    }
    return body + "}";
  };
  const std::vector<std::string> params = {object(0, 0), object(3, 0), object(5, 2),
                                           object(15, 4), object(16, 0), object(17, 3),
                                           object(1000, 7), R"({"b":{"x":1,"x":2},"a":[{"y":null}]})"};
  for (const std::string& p : params) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + p + "}";
    IncomingMessage m = decode_message(body);
    auto* request = std::get_if<RequestMessage>(&m);
    ASSERT_NE(request, nullptr) << p;
    const Json expected = Json::parse(p);
    EXPECT_EQ(request->params, expected) << p;
    EXPECT_EQ(request->params.dump(), expected.dump()) << "member order of " << p;
  }
}

// Equal, and of the same types all the way down (1 and 1u compare equal).
bool same_value(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (a.is_object() && x.key() != y.key()) return false;
      if (!same_value(*x, *y)) return false;
    }
    return true;
  }
  return a == b;
}

// The message read with `params` read as the library's reader reads them: the same value with the
// same number types, or a parse error where it refuses the text.
void expect_read_as_the_library_reads(const IncomingMessage& m, const std::string& params) {
  const Json expected = Json::parse(params, nullptr, false);
  const std::string shown = params.substr(0, 80);
  if (expected.is_discarded()) {
    auto* invalid = std::get_if<InvalidMessage>(&m);
    ASSERT_NE(invalid, nullptr) << shown;
    EXPECT_EQ(invalid->error.code, error_code::kParseError) << shown;
    return;
  }
  auto* request = std::get_if<RequestMessage>(&m);
  ASSERT_NE(request, nullptr) << shown;
  EXPECT_TRUE(same_value(request->params, expected))
      << shown << " read as " << request->params.dump().substr(0, 200);
}

// Values of every kind, well formed or not, read as the library's reader reads them: the same
// value with the same number types, or a parse error where it refuses the text.
TEST(DecodeMessage, ReadsValuesLikeTheLibraryReader) {
  const std::vector<std::string> params = {
      "{}",
      " [ ] ",
      "\t{\r\n\"a\" :\n\"plain text\" , \"b\":[ 1 ,2 ] }\n",
      R"(["\"\\\/\b\f\n\r\t"])",
      R"(["\u0041\u00e9\u20AC\ud83d\ude00", "\u0000"])",
      // Runs of escapes, across the edge of ASCII and ended every way.
      R"(["\u0000\u0001\u007f\u007F\u0080\u00ff\u00E9x\u0000", "a\u0041\u0042", "\u0000\n\u0000"])",
      R"(["\u0000\u00G0"])",
      R"(["\u0000\u00"])",
      "[\"caf\xc3\xa9 \xe2\x82\xac\"]",
      // UTF-8 at the edges of what is well formed.
      "[\"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf\"]",
      "[\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf \x7f\"]",
      R"([0, -0, 7, -7, 123456789012345678, -123456789012345678])",
      R"([1234567890123456789, 18446744073709551615, 18446744073709551616])",
      R"([-1234567890123456789, -9223372036854775808, -9223372036854775809])",
      R"([1.5, -0.0, 1e3, 1E-2, 2.5e+1])",
      R"([true, false, null, [[[]], {"a": {"b": []}}]])",
      // Refused by the library's reader, so parse errors.
      R"(["\u12G4"])",
      R"(["\x"])",
      "[\"a\x01\"]",
      "[\"a\tb\"]",
      "[\"\xff\"]",
      "[\"\xc3\"]",
      "[\"\xc0\x80\"]",
      "[\"\xc1\xbf\"]",
      "[\"\xe0\x9f\xbf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf0\x8f\xbf\xbf\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xf5\x80\x80\x80\"]",
      "[\"\x80\"]",
      "[\"\xe2\x82\"]",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "[tru]",
      "[True]",
      "[nul]",
      "[1,]",
      R"({"a" 1})",
      R"({"a":1,})",
      "{1:2}",
      R"(["open)",
      "[1 2]",
  };
  for (const std::string& p : params) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + p + "}";
    expect_read_as_the_library_reads(decode_message(body), p);
  }
}

// A string long enough to be kept in the storage of the body it came in (a document's text) reads
// as the library's reader reads it, wherever it stands and whatever follows it.
TEST(DecodeMessage, ReadsLongStringsLikeTheLibraryReader) {
  const std::string text = repeat(
      "select 1 -- caf\xc3\xa9 \xf0\x9f\x98\x80 "
      R"(\n\t\"\\\/\u0041\u00e9\u20ac\ud83d\ude00 )",
      4000);
  const std::string s = '"' + text + '"';
  const std::string escapes = '"' + repeat(R"(\u0000\u001f\u007f\u0080)", 20000) + '"';
  const std::vector<std::string> params = {
      R"({"text":)" + s + "}",
      R"({"text":)" + escapes + "}",
      "[" + s + ",[" + s + "]]",
      R"({"text":)" + s + R"(,"text":"short"})",
      R"({"text":"short","text":)" + s + "}",
      "{" + s + R"(:1,"b":)" + s + "}",
      R"({"a":[{"b":)" + s + R"(}],"c":1.5})",
      R"({"text":)" + s + R"(,"c":[1e400]})",
      R"({"text":")" + text + R"(\x"})",
      R"({"text":")" + text + "\xed\xa0\x80\"}",
  };
  for (const std::string& p : params) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + p + "}";
    expect_read_as_the_library_reads(decode_message(std::move(body)), p);
  }
}

TEST(Encode, WritesTheBytesOfTheEquivalentValue) {
  const Json params = {{"b", Json::array({1, "\xff"})}, {"a", nullptr}};
  const Json id = 7;
  const ResponseError error{-32602, "Invalid params: \"x\"", Json{{"k", 1}}};
  struct Case {
    std::string encoded;
    Json value;
  };
  const Case cases[] = {
      {encode_request(RequestId{"r\n1"}, "client/\"register\"", params),
       {{"jsonrpc", "2.0"}, {"id", "r\n1"}, {"method", "client/\"register\""}, {"params", params}}},
      {encode_request(RequestId{3}, "m", nullptr),
       {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "m"}}},
      {encode_notification("n", params), {{"jsonrpc", "2.0"}, {"method", "n"}, {"params", params}}},
      {encode_notification("n", nullptr), {{"jsonrpc", "2.0"}, {"method", "n"}}},
      {encode_result(id, params), {{"jsonrpc", "2.0"}, {"id", 7}, {"result", params}}},
      {encode_result(nullptr, nullptr), {{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", nullptr}}},
      {encode_result(id, serialised_json(dump_json(params))),
       {{"jsonrpc", "2.0"}, {"id", 7}, {"result", params}}},
      {encode_error(id, error),
       {{"jsonrpc", "2.0"},
        {"id", 7},
        {"error", {{"code", -32602}, {"message", error.message}, {"data", *error.data}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, dump_json(c.value));
}

TEST(Encode, WritesInvalidUtf8AsReplacementInsteadOfFailing) {
  std::string body = encode_notification("window/logMessage", Json{{"message", "bad \xff byte"}});
  EXPECT_TRUE(Json::accept(body));
}

// The document a message's text names, read without decoding it, agrees with what the decoded
// message names; where the text does not tell plainly, none.
TEST(SkimmedDocument, NamesTheDocumentOfTheDecodedMessage) {
  const struct {
    const char* body;
    std::optional<std::string> document;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"m","params":{"textDocument":{"uri":"file:///a.sql","text":"x"}}})",
       "file:///a.sql"},
      {R"({"params" : { "textDocument" : {"text":"a \" \\\" } { \\","uri":"file:///b.sql"}},"id":1})",
       "file:///b.sql"},
      {R"({"params":{"textDocument":{"uri":"file:\/\/\/c%20d.sql"}}})", "file:///c%20d.sql"},
      {R"({"params":{"textDocument":{"uri":"file:///old"}},"params":{"textDocument":{"uri":"file:///new"}}})",
       "file:///new"},
      {R"({"params":{"textDocument":{"uri":"file:///x"},"items":[{"uri":"file:///y"}]}})", "file:///x"},
      {R"({"params":{"textDocument":{"uri":"file:///x"}},"par\u0061ms":{}})", std::nullopt},
      {R"({"params":{"position":{"line":0}}})", std::nullopt},
      {R"({"params":{"textDocument":{"uri":7}}})", std::nullopt},
      {R"({"params":{"textDocument":{"uri":"file:///x")", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(skimmed_document(c.body), c.document);
    const Json decoded = Json::parse(c.body, nullptr, false);
    if (c.document && decoded.is_object()) {
      EXPECT_EQ(message_document(decoded["params"]), c.document);
    }
  }
}

}  // namespace
}  // namespace quilm::lspfw
