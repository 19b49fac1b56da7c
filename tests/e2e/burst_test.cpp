// Documents opened all at once, as an editor restoring a session opens them: each didOpen cancels
// the evaluations the ones before it started, so the workers unwind again and again, beside the
// warm-up helpers and while cached values are freed. The server lives through every burst and
// publishes every document (bench/burst runs the same bursts as many times as asked).
#include "e2e.hpp"

#include <sched.h>

#include <map>
#include <optional>
#include <set>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr auto kSlow = std::chrono::milliseconds(600'000);

const char* const kConfig = "name: burst\ntargets: {}\npaths: [src]\n";
const char* const kBaseModel = "SELECT 1 AS id, 2.5 AS amount\n";

std::string reader_text(const std::vector<std::string>& reads) {
  std::string text = "SELECT a.id, a.amount + 1 AS amount\nFROM quilm.models." + reads[0] + " a\n";
  for (std::size_t i = 1; i < reads.size(); ++i) {
    const std::string alias = "b" + std::to_string(i);
    text += "JOIN quilm.models." + reads[i] + " " + alias + " ON " + alias + ".id = a.id\n";
  }
  return text;
}

struct Document {
  std::string uri;
  std::string text;
};

// 1,700 models in layers of 50, each model reading two of the layer below; all of them are opened.
std::vector<Document> layered_project(const TempDir& dir) {
  constexpr int kModels = 1700, kLayer = 50;
  auto name = [](int i) {
    return "l" + std::to_string(i / kLayer) + ".m" + std::to_string(i);
  };
  std::vector<Document> opened;
  for (int i = 0; i < kModels; ++i) {
    const int below = (i / kLayer - 1) * kLayer, slot = i % kLayer;
    std::string text = i < kLayer ? kBaseModel
                                  : reader_text({name(below + slot),
                                                 name(below + (slot * 7 + 3) % kLayer)});
    const std::string relative =
        "src/models/l" + std::to_string(i / kLayer) + "/m" + std::to_string(i) + ".sql";
    dir.file(relative, text);
    opened.push_back({file_uri(dir.root() / relative), std::move(text)});
  }
  return opened;
}

// One model and 100 readers, each reading it through a chain of 60 models of its own; only the
// readers are opened, so each open's check types a chain the next open cancels.
std::vector<Document> chained_readers(const TempDir& dir) {
  constexpr int kReaders = 100, kLength = 60;
  dir.file("src/models/base.sql", kBaseModel);
  std::vector<Document> opened;
  for (int r = 0; r < kReaders; ++r) {
    const std::string folder = "chain" + std::to_string(r);
    std::string previous = "base";
    for (int step = 0; step < kLength; ++step) {
      const std::string name = "c" + std::to_string(step);
      dir.file("src/models/" + folder + "/" + name + ".sql", reader_text({previous}));
      previous = folder + "." + name;
    }
    const std::string relative = "src/models/reader" + std::to_string(r) + ".sql";
    std::string text = reader_text({previous});
    dir.file(relative, text);
    opened.push_back({file_uri(dir.root() / relative), std::move(text)});
  }
  return opened;
}

// While it lives, this thread, and the processes it starts, run on two of its processors only: a
// server started so has two workers and no warm-up helpers beside a check, where an editor saw
// bursts go wrong most often.
class OnTwoProcessors {
 public:
  OnTwoProcessors() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~OnTwoProcessors() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OnTwoProcessors(const OnTwoProcessors&) = delete;
  OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

// Opens every document at once on a fresh server, waits until each is published (clean: the
// project has no problem), then shuts the server down and checks it ended well.
void burst(const TempDir& dir, const std::vector<Document>& documents, bool two_processors) {
  std::optional<OnTwoProcessors> pinned;
  if (two_processors) pinned.emplace();
  Server client = start_server();
  pinned.reset();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
  client.notify("initialized", Json::object());
  for (const Document& d : documents) client.notify("textDocument/didOpen", did_open(d.uri, d.text));

  std::set<std::string> unpublished;
  for (const Document& d : documents) unpublished.insert(d.uri);
  std::size_t with_problems = 0;
  std::string first_problem;
  auto note = [&](const Json& message) {
    if (message.value("method", "") != "textDocument/publishDiagnostics") return;
    const std::string uri = message["params"]["uri"];
    unpublished.erase(uri);
    if (!message["params"]["diagnostics"].empty() && with_problems++ == 0)
      first_problem = uri + ": " + message["params"]["diagnostics"].dump();
  };
  for (const Json& message : client.backlog()) note(message);
  client.backlog().clear();
  while (!unpublished.empty()) {
    const std::optional<Json> message = client.read_message(kSlow);
    ASSERT_TRUE(message) << unpublished.size() << " of " << documents.size()
                         << " documents unpublished when the server stopped writing";
    note(*message);
  }
  EXPECT_EQ(with_problems, 0u) << first_problem;

  ASSERT_TRUE(client.wait_response(client.request("shutdown"), kSlow));
  client.notify("exit");
  client.close_input();
  // Read on, as an editor does, until the server closes its output: publications still under way
  // when the documents were all published would otherwise fill the pipe and hold the exit up.
  client.drain(kSlow);
  EXPECT_EQ(client.wait_exit(kSlow), 0);
}

TEST(Burst, EveryModelOfALayeredProjectOpenedAtOnce) {
  TempDir dir;
  dir.file("quilm.yml", kConfig);
  const std::vector<Document> documents = layered_project(dir);
  for (int round = 1; round <= (kSanitized ? 1 : 3); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burst(dir, documents, false);
  }
}

TEST(Burst, ReadersOfLongChainsOpenedBackToBack) {
  TempDir dir;
  dir.file("quilm.yml", kConfig);
  const std::vector<Document> documents = chained_readers(dir);
  for (int round = 1; round <= (kSanitized ? 2 : 10); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    burst(dir, documents, round % 2 == 1);
  }
}

// Every reader opened broken, and every other one mended at once, back to back: the openings'
// publications are cancelled by the writes behind them and held while more messages come. Each
// document ends published with its last text's diagnostics, and nothing older comes after.
TEST(Burst, EachDocumentEndsWithItsLastTextsDiagnostics) {
  TempDir dir;
  dir.file("quilm.yml", kConfig);
  const std::vector<Document> documents = chained_readers(dir);
  const std::string broken = "SELECT n.id FROM quilm.models.nowhere n\n";
  for (const bool two_processors : {false, true}) {
    SCOPED_TRACE(two_processors ? "on two processors" : "on every processor");
    std::optional<OnTwoProcessors> pinned;
    if (two_processors) pinned.emplace();
    Server client = start_server();
    pinned.reset();
    ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
    client.notify("initialized", Json::object());
    for (const Document& d : documents) client.notify("textDocument/didOpen", did_open(d.uri, broken));
    std::map<std::string, bool> expected, problems;  // by URI: whether it has diagnostics
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const bool mended = i % 2 == 0;
      if (mended) client.notify("textDocument/didChange", did_change(documents[i].uri, documents[i].text));
      expected[documents[i].uri] = !mended;
    }
    auto note = [&](const Json& message) {
      if (message.value("method", "") == "textDocument/publishDiagnostics")
        problems[message["params"]["uri"]] = !message["params"]["diagnostics"].empty();
    };
    for (const Json& message : client.backlog()) note(message);
    client.backlog().clear();
    while (problems != expected) {
      const std::optional<Json> message = client.read_message(kSlow);
      ASSERT_TRUE(message) << "the server stopped writing before every document was published";
      note(*message);
    }
    ASSERT_TRUE(client.wait_response(client.request("shutdown"), kSlow));
    for (const Json& message : client.backlog()) note(message);
    client.notify("exit");
    client.close_input();
    for (const Json& message : client.drain(kSlow)) note(message);
    EXPECT_EQ(problems, expected);
    EXPECT_EQ(client.wait_exit(kSlow), 0);
  }
}

}  // namespace
}  // namespace quilm::e2e
