// The framework's serving loop, driven over pipes through the same code path as the binary, with a
// test service whose handlers wait on async mutexes.
#include "lspfw/server.hpp"

#include "lspclient/lsp_client.hpp"
#include "lspfw/framing.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace quilm::lspfw {
namespace {

using lspclient::LspClient;
using namespace std::chrono_literals;

struct TestService {
  runtime::AsyncMutex gate;   // held by the test to keep handlers waiting
  runtime::AsyncMutex inner;  // taken by test/hold before it waits on the gate
  std::atomic<int> in_progress{0};
  std::atomic<int> max_in_progress{0};
  std::atomic<bool> holding_inner{false};
  // test/compute: work on another thread, which no cancellation reaches, until `finish` is set.
  asio::thread_pool computers{1};
  std::atomic<bool> computing{false};
  std::atomic<bool> finish{false};
};

class InProcessServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(to_server_), 0);
    ASSERT_EQ(::pipe(from_server_), 0);
    server_ = std::make_unique<Server>(io_, to_server_[0], from_server_[1]);
    register_test_service();
    client_.emplace(to_server_[1], from_server_[0]);
    thread_ = std::thread([this] { server_->serve(); });
  }

  void TearDown() override {
    client_->close_input();
    thread_.join();
    server_.reset();
    client_.reset();
    ::close(to_server_[0]);
    ::close(from_server_[1]);
  }

  void register_test_service() {
    auto& router = server_->router();
    router.on_request<NoParams>(
        "initialize", [](NoParams) -> asio::awaitable<Json> { co_return Json::object(); });
    router.on_request<NoParams>(
        "shutdown", [](NoParams) -> asio::awaitable<std::nullptr_t> { co_return nullptr; });
    TestService* s = &service_;
    router.on_request<NoParams>("test/wait", [s](NoParams) -> asio::awaitable<std::nullptr_t> {
      int now = ++s->in_progress;
      int seen = s->max_in_progress.load();
      while (now > seen && !s->max_in_progress.compare_exchange_weak(seen, now)) {
      }
      auto guard = co_await s->gate.lock();
      --s->in_progress;
      co_return nullptr;
    });
    router.on_request<NoParams>("test/hold", [s](NoParams) -> asio::awaitable<std::nullptr_t> {
      auto inner = co_await s->inner.lock();
      s->holding_inner = true;
      auto guard = co_await s->gate.lock();
      co_return nullptr;
    });
    router.on_request<NoParams>("test/compute", [s](NoParams) -> asio::awaitable<Json> {
      s->computing = true;
      auto work = [s] {
        while (!s->finish) std::this_thread::sleep_for(1ms);
        return 42;
      };
      const int answer = co_await runtime::run_blocking(s->computers, std::move(work));
      co_return Json(answer);
    });
    router.on_request<Json>("test/echo",
                            [](Json params) -> asio::awaitable<Json> { co_return params; });
    Client client = server_->client();
    router.on_request<NoParams>("test/ask", [client](NoParams) -> asio::awaitable<Json> {
      Json question = {{"q", 1}};
      Json answer = co_await client.send_request("test/question", std::move(question));
      co_return answer;
    });
  }

  void initialize() {
    auto id = client_->request("initialize", Json::object());
    auto response = client_->wait_response(id);
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->contains("result")) << response->dump();
  }

  int error_code_of(const std::optional<Json>& response) {
    if (!response || !response->contains("error")) return 0;
    return (*response)["error"]["code"].get<int>();
  }

  asio::io_context io_;
  int to_server_[2]{};
  int from_server_[2]{};
  std::unique_ptr<Server> server_;
  std::optional<LspClient> client_;
  std::thread thread_;
  TestService service_;
};

// Six requests back to back: four handlers run, the others wait in the queue, in order.
TEST_F(InProcessServer, AtMostFourHandlersRunAtOnce) {
  initialize();
  auto held = service_.gate.lock_blocking();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(client_->request("test/wait"));
  // The framework answers a bad frame at once, after dispatching everything read before it.
  client_->send_raw("Content-Length: x\r\n\r\n");
  auto parse_error = client_->read_message();
  ASSERT_TRUE(parse_error);
  EXPECT_EQ((*parse_error)["error"]["code"], -32700);
  EXPECT_EQ((*parse_error)["id"], nullptr);
  // The dispatched handlers start on the handler thread right after.
  for (int i = 0; i < 5000 && service_.in_progress.load() < 4; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(service_.in_progress.load(), 4);

  // A request still in the queue is cancelled without ever starting.
  client_->notify("$/cancelRequest", Json{{"id", ids[5]}});
  EXPECT_EQ(error_code_of(client_->wait_response(ids[5])), -32800);

  held.release();
  for (int i = 0; i < 5; ++i) {
    auto response = client_->wait_response(ids[i]);
    ASSERT_TRUE(response) << i;
    EXPECT_EQ((*response)["result"], nullptr);
  }
  EXPECT_EQ(service_.max_in_progress.load(), 4);
}

// A cancelled handler stops at its wait, its guards release, and the request gets -32800.
TEST_F(InProcessServer, CancelledRequestIsAnsweredAndReleasesItsLocks) {
  initialize();
  auto held = service_.gate.lock_blocking();
  auto id = client_->request("test/hold");
  while (!service_.holding_inner) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(service_.inner.try_lock().has_value());

  client_->notify("$/cancelRequest", Json{{"id", id}});
  EXPECT_EQ(error_code_of(client_->wait_response(id)), -32800);
  EXPECT_TRUE(service_.inner.try_lock().has_value());

  // The aborted waiter left the gate's queue: a new request gets the gate once it is free.
  held.release();
  auto next = client_->request("test/wait");
  EXPECT_EQ((*client_->wait_response(next))["result"], nullptr);
}

// A handler that finishes with its full answer after its request was cancelled (its work ran on
// another thread, which noticed nothing) is still answered as cancelled.
TEST_F(InProcessServer, CancelledRequestIsAnsweredAsCancelledWhateverItsHandlerReturns) {
  initialize();
  auto id = client_->request("test/compute");
  while (!service_.computing) std::this_thread::sleep_for(1ms);
  client_->notify("$/cancelRequest", Json{{"id", id}});
  // The cancellation is read before the work is let go.
  auto after = client_->request("test/wait");
  auto answer = client_->wait_response(after);
  ASSERT_TRUE(answer);
  service_.finish = true;
  auto response = client_->wait_response(id);
  ASSERT_TRUE(response);
  EXPECT_EQ(error_code_of(response), -32800) << response->dump();
}

// Requests cancelled while their work runs elsewhere are answered at once, and free their handler
// slots: with all four taken by such requests, the next request is answered while their work still
// runs. What the work gives later is dropped.
TEST_F(InProcessServer, CancelledRequestsAreAnsweredAtOnceAndFreeTheirSlots) {
  initialize();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(client_->request("test/compute"));
  while (!service_.computing) std::this_thread::sleep_for(1ms);
  for (std::int64_t id : ids) client_->notify("$/cancelRequest", Json{{"id", id}});
  for (std::int64_t id : ids) EXPECT_EQ(error_code_of(client_->wait_response(id, 10s)), -32800);
  const auto echo = client_->request("test/echo", Json{{"still", "computing"}});
  const std::optional<Json> answer = client_->wait_response(echo, 10s);
  EXPECT_FALSE(service_.finish.load());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], (Json{{"still", "computing"}}));
  service_.finish = true;
  const auto after = client_->request("test/echo", Json::object());
  EXPECT_TRUE(client_->wait_response(after, 10s));
  for (const Json& seen : client_->drain(200ms)) EXPECT_FALSE(seen.contains("id")) << seen.dump();
}

TEST_F(InProcessServer, ServerRequestsAreMatchedWithTheEditorsAnswers) {
  initialize();
  client_->answer_requests = false;
  auto id = client_->request("test/ask");
  auto question = client_->read_message();
  ASSERT_TRUE(question);
  EXPECT_EQ((*question)["method"], "test/question");
  client_->send(Json{{"jsonrpc", "2.0"}, {"id", (*question)["id"]}, {"result", {{"answer", 42}}}});
  auto response = client_->wait_response(id);
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)["result"]["answer"], 42);
}

// Pool threads that write their own notifications while the editor reads slowly (some frames are
// larger than a pipe holds, so a write blocks and the frames of the others queue behind it), and
// answers the handler thread queues meanwhile: every frame arrives whole, each thread's in the
// order it sent them.
TEST_F(InProcessServer, FramesWrittenByPoolThreadsArriveWholeAndInOrder) {
  initialize();
  constexpr int kThreads = 3;
  constexpr int kEach = 30;
  const Client client = server_->client();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&client, t] {
      for (int n = 0; n < kEach; ++n) {
        const std::string pad(n % 7 == 0 ? 100'000 : 10, 'x');
        ClaimedWrite write =
            client.queue_notification("test/sequence", Json{{"thread", t}, {"n", n}, {"pad", pad}});
        write.write();
      }
    });
  }
  std::vector<std::int64_t> echoes;
  for (int i = 0; i < 10; ++i) echoes.push_back(client_->request("test/echo", Json{{"i", i}}));
  std::vector<int> next(kThreads, 0);
  int answers = 0;
  while (answers < 10 || next != std::vector<int>(kThreads, kEach)) {
    auto message = client_->read_message(10s);
    ASSERT_TRUE(message) << "answers " << answers;
    if (message->contains("id")) {
      const auto sent = std::find(echoes.begin(), echoes.end(), (*message)["id"]);
      ASSERT_NE(sent, echoes.end());
      EXPECT_EQ((*message)["result"]["i"], sent - echoes.begin());
      ++answers;
      continue;
    }
    ASSERT_EQ((*message)["method"], "test/sequence");
    const int t = (*message)["params"]["thread"];
    const int n = (*message)["params"]["n"];
    EXPECT_EQ(n, next[t]) << "thread " << t;
    EXPECT_EQ((*message)["params"]["pad"].get<std::string>().size(), n % 7 == 0 ? 100'000u : 10u);
    next[t] = n + 1;
  }
  for (auto& sender : senders) sender.join();
}

TEST_F(InProcessServer, ServerNotificationsAreDroppedUntilInitializeIsAnswered) {
  Client client = server_->client();
  asio::io_context sender;
  auto log = [&](std::string text) {
    asio::co_spawn(sender, client.log_message(MessageType::Info, std::move(text)), asio::detached);
    sender.restart();
    sender.run();
  };
  log("too early");
  initialize();  // the answer is the first message the editor sees
  log("after");
  auto message = client_->read_message();
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["params"]["message"], "after");
}

// Keeps the calling thread, and the threads it starts, on the first processor it may use, so
// that a thread that wakes another is often preempted by it.
class OnOneProcessor {
 public:
  OnOneProcessor() {
    ::sched_getaffinity(0, sizeof(all_), &all_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = ::sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OnOneProcessor() { ::sched_setaffinity(0, sizeof(all_), &all_); }
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t all_;
  bool pinned_ = false;
};

// A server on fresh pipes that answers `initialize`; served on its own thread from start() (add
// handlers before) until the editor's side of the input closes.
class PipedServer {
  asio::io_context io_;  // first: the server refers to it until destroyed

 public:
  PipedServer() {
    if (::pipe(to_server_) != 0 || ::pipe(from_server_) != 0) throw std::runtime_error("pipe");
    server.emplace(io_, to_server_[0], from_server_[1]);
    server->router().on_request<NoParams>(
        "initialize", [](NoParams) -> asio::awaitable<Json> { co_return Json::object(); });
    client.emplace(to_server_[1], from_server_[0]);
  }
  ~PipedServer() {
    client->close_input();
    if (serving_.joinable()) serving_.join();
    ::close(to_server_[0]);
    ::close(from_server_[1]);
  }
  void start() {
    serving_ = std::thread([this] { server->serve(); });
  }

  std::optional<Server> server;
  std::optional<LspClient> client;

 private:
  int to_server_[2]{};
  int from_server_[2]{};
  std::thread serving_;
};

// A notification sent by another thread as soon as the editor has the answer to `initialize` is
// never dropped. Every thread shares one processor, so the handler thread is often preempted right
// after it queued the answer; fresh servers, many times.
TEST(ServerStart, NotificationsRightAfterTheInitializeAnswerArrive) {
  const OnOneProcessor on_one;
  ASSERT_TRUE(on_one.pinned());
  int dropped = 0;
  for (int round = 0; round < 300 && dropped == 0; ++round) {
    PipedServer piped;
    piped.start();
    LspClient& client = *piped.client;
    const auto id = client.request("initialize", Json::object());
    const auto answer = client.wait_response(id);
    ASSERT_TRUE(answer && answer->contains("result"));
    const Client sending = piped.server->client();  // outlives the coroutine that uses it
    asio::io_context sender;
    asio::co_spawn(sender, sending.log_message(MessageType::Info, "after"), asio::detached);
    sender.run();
    const auto message = client.read_message(2s);
    if (!message || (*message)["params"]["message"] != "after") ++dropped;
  }
  EXPECT_EQ(dropped, 0);
}

// A request and its cancellation read together: the cancellation is handled before the handler
// starts, so even a handler that answers at once is answered as cancelled. Every thread shares one
// processor, so the reader is often preempted by the handler thread it wakes; many rounds.
TEST(ServerReading, ARequestCancelledInTheSameReadIsAnsweredAsCancelled) {
  const OnOneProcessor on_one;
  ASSERT_TRUE(on_one.pinned());
  PipedServer piped;
  piped.server->router().on_request<NoParams>(
      "test/now", [](NoParams) -> asio::awaitable<Json> { co_return Json(true); });
  piped.start();
  LspClient& client = *piped.client;
  const auto initialized = client.wait_response(client.request("initialize", Json::object()));
  ASSERT_TRUE(initialized && initialized->contains("result"));
  int answered = 0;
  for (std::int64_t id = 1000; id < 1300; ++id) {
    const Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "test/now"}};
    const Json cancel = {{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", id}}}};
    client.send_raw(frame_message(dump_json(request)) + frame_message(dump_json(cancel)));
    const auto response = client.wait_response(id);
    ASSERT_TRUE(response) << id;
    answered += !response->contains("error");
  }
  EXPECT_EQ(answered, 0);
}

// The arrival hook sees each message, in arrival order, on the reader's thread, before the
// message's handler starts.
TEST(ServerReading, TheArrivalHookSeesEachMessageBeforeItsHandlerStarts) {
  PipedServer piped;
  std::mutex mutex;
  std::vector<Json> seen;
  std::vector<std::thread::id> hook_threads;
  piped.server->on_arrival([&](const IncomingMessage& message, bool) {
    std::lock_guard lock(mutex);
    const auto* request = std::get_if<RequestMessage>(&message);
    seen.push_back(request == nullptr
                       ? Json(nullptr)
                       : Json{{"method", request->method}, {"id", to_json_id(request->id)}});
    hook_threads.push_back(std::this_thread::get_id());
  });
  std::thread::id handler_thread;
  piped.server->router().on_request<NoParams>("test/seen", [&](NoParams) -> asio::awaitable<Json> {
    handler_thread = std::this_thread::get_id();
    std::lock_guard lock(mutex);
    co_return Json(seen.size());
  });
  piped.start();
  LspClient& client = *piped.client;
  const auto initialized = client.wait_response(client.request("initialize", Json::object()));
  ASSERT_TRUE(initialized && initialized->contains("result"));
  std::vector<std::int64_t> ids;
  for (std::size_t n = 0; n < 5; ++n) {
    ids.push_back(client.request("test/seen", Json::object()));
    const auto answer = client.wait_response(ids.back());
    ASSERT_TRUE(answer && answer->contains("result")) << n;
    // `initialize`, the earlier ones and this one.
    EXPECT_GE((*answer)["result"].get<std::size_t>(), n + 2) << n;
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0]["method"], "initialize");
  for (std::size_t n = 0; n < ids.size(); ++n) EXPECT_EQ(seen[n + 1]["id"], ids[n]) << n;
  for (const std::thread::id thread : hook_threads) EXPECT_NE(thread, handler_thread);
}

// A message read while an earlier one still waits in the queue (every handler slot taken) is told
// to the hook as behind others; one read when nothing waits, as alone.
TEST(ServerReading, TheArrivalHookTellsAMessageBehindOthers) {
  PipedServer piped;
  std::mutex mutex;
  std::map<std::int64_t, bool> behind;
  piped.server->on_arrival([&](const IncomingMessage& message, bool behind_others) {
    if (const auto* request = std::get_if<RequestMessage>(&message))
      if (const auto* id = std::get_if<std::int64_t>(&request->id)) {
        std::lock_guard lock(mutex);
        behind[*id] = behind_others;
      }
  });
  runtime::AsyncMutex gate;
  std::atomic<int> waiting{0};
  piped.server->router().on_request<NoParams>("test/wait",
                                              [&](NoParams) -> asio::awaitable<std::nullptr_t> {
                                                ++waiting;
                                                auto guard = co_await gate.lock();
                                                co_return nullptr;
                                              });
  piped.start();
  LspClient& client = *piped.client;
  const auto initialized = client.wait_response(client.request("initialize", Json::object()));
  ASSERT_TRUE(initialized && initialized->contains("result"));
  std::vector<std::int64_t> ids;
  {
    auto held = gate.lock_blocking();
    for (int n = 0; n < 4; ++n) ids.push_back(client.request("test/wait", Json::object()));
    while (waiting.load() < 4) std::this_thread::yield();
    // No slot for either: the first waits in the queue, the second comes behind it.
    for (int n = 0; n < 2; ++n) ids.push_back(client.request("test/wait", Json::object()));
    for (bool seen = false; !seen; std::this_thread::yield()) {
      std::lock_guard lock(mutex);
      seen = behind.contains(ids.back());
    }
  }
  for (const std::int64_t id : ids) ASSERT_TRUE(client.wait_response(id)) << id;
  const std::int64_t alone = client.request("test/wait", Json::object());
  ASSERT_TRUE(client.wait_response(alone));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(behind.at(ids.back()));
  EXPECT_FALSE(behind.at(alone));
}

// While a big message is decoded aside, a request about another document is answered; one about
// the same document, one about no document in particular and every message after that one wait,
// and then go in arrival order. A big message that is no JSON is answered as such in its turn.
TEST(ServerReading, ABigMessageBeingDecodedHoldsOnlyWhatMustFollowIt) {
  PipedServer piped;
  // The big message is not decoded before `release`.
  std::atomic<bool> release{false};
  // Released whatever ends the test, before the server is stopped.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } released{release};
  piped.server->on_decode_aside([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  std::mutex mutex;
  std::vector<std::string> order;
  piped.server->router().on_request<Json>("test/order", [&](Json params) -> asio::awaitable<Json> {
    std::lock_guard lock(mutex);
    order.push_back(params["tag"].get<std::string>());
    co_return Json(order.size());
  });
  piped.start();
  LspClient& client = *piped.client;
  const auto initialized = client.wait_response(client.request("initialize", Json::object()));
  ASSERT_TRUE(initialized && initialized->contains("result"));
  const auto about = [](const char* tag, const char* uri) {
    Json params = {{"tag", tag}};
    if (uri != nullptr) params["textDocument"] = {{"uri", uri}};
    return params;
  };
  Json big = about("big", "file:///w/big.sql");
  big["textDocument"]["text"] = std::string(2u << 20, '\0');
  const std::int64_t big_id = client.request("test/order", big);
  const std::int64_t same = client.request("test/order", about("same", "file:///w/big.sql"));
  const std::int64_t other = client.request("test/order", about("other", "file:///w/a.sql"));
  const std::int64_t none = client.request("test/order", about("none", nullptr));
  const std::int64_t after = client.request("test/order", about("after", "file:///w/a.sql"));
  ASSERT_TRUE(client.wait_response(other));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, std::vector<std::string>{"other"});
  }
  release = true;
  for (const std::int64_t id : {big_id, same, none, after}) ASSERT_TRUE(client.wait_response(id));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"other", "big", "same", "none", "after"}));
  }
  const std::string unreadable =
      R"({"jsonrpc":"2.0","id":77,"method":"test/order","params":{"tag":")" +
      std::string(2u << 20, 'x');
  client.send_raw(frame_message(unreadable));
  const std::int64_t next = client.request("test/order", about("next", nullptr));
  const auto refused = client.wait_response(77);
  ASSERT_TRUE(refused && refused->contains("error")) << refused->dump();
  EXPECT_EQ((*refused)["error"]["code"], error_code::kParseError);
  ASSERT_TRUE(client.wait_response(next));
}

}  // namespace
}  // namespace quilm::lspfw

namespace quilm::lspfw {
namespace {

// Work held back while messages keep coming: the handlers that end while others wait see them
// waiting; the idle hook's work runs once none waits, outside the handlers' slots, and serving
// ends only once it has, unless `exit` cancels it.
TEST(ServerIdle, HeldWorkRunsOnceNoMessageWaitsAndServingWaitsForIt) {
  struct Case {
    const char* name;
    bool exit_first;  // `exit` comes while the held work waits, which is then dropped
  };
  for (const Case& c : {Case{"input ends", false}, Case{"exit", true}}) {
    SCOPED_TRACE(c.name);
    runtime::AsyncMutex gate;     // held by the test to keep the handlers waiting
    runtime::AsyncMutex release;  // held by the test to keep the held work waiting
    std::optional<PipedServer> piped(std::in_place);
    std::atomic<int> waiting{0};
    std::atomic<bool> held_work_ran{false};
    std::mutex mutex;
    std::vector<bool> saw_waiting;  // as each handler ended
    int held = 0;
    Server& server = *piped->server;
    server.router().on_request<NoParams>("test/wait", [&](NoParams) -> asio::awaitable<std::nullptr_t> {
      ++waiting;
      auto guard = co_await gate.lock();
      std::lock_guard lock(mutex);
      saw_waiting.push_back(server.messages_waiting());
      held += saw_waiting.back() ? 1 : 0;
      co_return nullptr;
    });
    Client client = server.client();
    server.on_idle([&]() {
      std::vector<asio::awaitable<void>> work;
      std::lock_guard lock(mutex);
      if (held == 0) return work;
      held = 0;
      work.push_back([](runtime::AsyncMutex& release, std::atomic<bool>& ran,
                        Client client) -> asio::awaitable<void> {
        auto guard = co_await release.lock();
        ran = true;
        co_await client.send_notification("test/held", Json::object());
      }(release, held_work_ran, client));
      return work;
    });
    runtime::LockGuard released = release.lock_blocking();
    piped->start();
    LspClient& editor = *piped->client;
    const auto initialized = editor.wait_response(editor.request("initialize", Json::object()));
    ASSERT_TRUE(initialized && initialized->contains("result"));
    std::vector<std::int64_t> ids;
    {
      auto closed = gate.lock_blocking();
      for (int n = 0; n < 4; ++n) ids.push_back(editor.request("test/wait", Json::object()));
      while (waiting.load() < 4) std::this_thread::yield();
      // No slot for these: they wait, and the first handlers to end see them waiting.
      for (int n = 0; n < 3; ++n) ids.push_back(editor.request("test/wait", Json::object()));
      while (!server.messages_waiting()) std::this_thread::yield();
    }
    for (const std::int64_t id : ids) ASSERT_TRUE(editor.wait_response(id)) << id;
    if (c.exit_first) {
      editor.notify("exit");
      editor.close_input();
      piped.reset();  // serving ends, the held work dropped
      EXPECT_FALSE(held_work_ran);
    } else {
      editor.close_input();
      // Let go once the input is closed: serving waits for it, and its message goes out.
      released.release();
      EXPECT_TRUE(editor.wait_notification("test/held", std::chrono::milliseconds(120'000)));
      piped.reset();
    }
    released.release();
    std::lock_guard lock(mutex);
    ASSERT_EQ(saw_waiting.size(), ids.size());
    EXPECT_TRUE(saw_waiting.front());
    EXPECT_FALSE(saw_waiting.back());
  }
}

}  // namespace
}  // namespace quilm::lspfw
