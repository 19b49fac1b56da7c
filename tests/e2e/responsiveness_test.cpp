// Cancellation and responsiveness over a slow workspace: a chain of generated models, each reading
// the one before, so a change at its start makes every request at its end type the whole chain.
#include "e2e.hpp"

#include <sched.h>


namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

// Long enough that typing the chain takes far longer than reading a message, also unsanitized on
// an idle machine.
const int kModels = kSanitized ? 1000 : 4000;
constexpr auto kSlow = std::chrono::milliseconds(600'000);

std::string sources_text(bool with_w, int take) {
  return "sources:\n  shop:\n    description: take " + std::to_string(take) +
         "\n    tables:\n      orders:\n        columns:\n"
         "          - {name: id, type: INTEGER}\n          - {name: v, type: VARCHAR}\n" +
         (with_w ? "          - {name: w, type: VARCHAR}\n" : "");
}

// m0 reads the source table, each next model the one before; the last one also reads column w of
// the source, which only the final sources text declares.
struct Chain {
  Chain() {
    dir.file("quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
    dir.file("sources.yml", sources_text(false, 0));
    for (int i = 0; i < kModels; ++i) dir.file(relative(i), text(i));
  }
  static std::string relative(int i) { return "src/models/m" + std::to_string(i) + ".sql"; }
  std::string uri(int i) const { return file_uri(dir.root() / relative(i)); }
  static std::string text(int i) {
    if (i == 0) return "SELECT o.id, o.v FROM quilm.sources.shop.orders o\n";
    if (i + 1 < kModels)
      return "SELECT x.id, x.v FROM quilm.models.m" + std::to_string(i - 1) + " x\n";
    return "SELECT x.id, s.w FROM quilm.models.m" + std::to_string(i - 1) +
           " x JOIN quilm.sources.shop.orders s ON s.id = x.id\n";
  }
  // Where the last model names the one before it.
  static Json reference_position(const std::string& uri) {
    const std::string text = Chain::text(kModels - 1);
    return position_params(uri, 0, static_cast<int>(text.find("quilm.models.m")) + 14);
  }
  std::string sources_uri() const { return file_uri(dir.root() / "sources.yml"); }

  TempDir dir;
};

void initialize_on(Server& client, const Chain& chain) {
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(chain.dir.root())})));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability", kSlow));
}

// Opens the chain's first and last models and waits for the last one's publication.
void open_ends(Server& client, const Chain& chain) {
  client.notify("textDocument/didOpen", did_open(chain.uri(0), Chain::text(0)));
  client.notify("textDocument/didOpen", did_open(chain.uri(kModels - 1), Chain::text(kModels - 1)));
  ASSERT_TRUE(wait_publication(client, chain.uri(kModels - 1), kSlow));
}

bool is_publication(const Json& message) {
  return message.value("method", "") == "textDocument/publishDiagnostics";
}

// A request cancelled while its evaluation runs is answered with the cancellation error, whatever
// the evaluation gives. Before each, the first model's column changes type, so the request types
// the whole chain again and is still at it when the cancellation comes. The edit, the request and
// its cancellation arrive in one write: were the request sent after the edit's publication, the
// check of the open last model could have typed the chain already, and the request would be
// answered at once. (A prepareRename needs no chain: the framework's own tests show it answered
// the same way.)
TEST(Responsiveness, RequestsCancelledWhileTheyEvaluateAreAnsweredAsCancelled) {
  const Chain chain;
  Server client = start_server();
  initialize_on(client, chain);
  const std::string first = chain.uri(0);
  const std::string last = chain.uri(kModels - 1);
  open_ends(client, chain);

  const Json at_reference = Chain::reference_position(last);
  Json code_action = {{"textDocument", {{"uri", last}}},
                      {"range", {{"start", {{"line", 0}, {"character", 0}}},
                                 {"end", {{"line", 0}, {"character", 10}}}}},
                      {"context", {{"diagnostics", Json::array()}}}};
  const Json after_dot = position_params(last, 0, 9);  // `x.`: the columns of the model before
  const std::pair<const char*, Json> requests[] = {{"textDocument/hover", at_reference},
                                                   {"textDocument/completion", after_dot},
                                                   {"textDocument/codeAction", code_action}};
  const char* const columns[] = {"1 AS v", "1.5 AS v", "TRUE AS v"};
  int version = 2;
  for (std::size_t n = 0; n < std::size(requests); ++n) {
    const auto& [method, params] = requests[n];
    SCOPED_TRACE(method);
    const std::string retyped =
        std::string("SELECT o.id, ") + columns[n] + " FROM quilm.sources.shop.orders o\n";
    const Json edit = {{"jsonrpc", "2.0"},
                       {"method", "textDocument/didChange"},
                       {"params", did_change(first, retyped, version++)}};
    const std::int64_t id = 900000 + static_cast<std::int64_t>(n);
    const Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    const Json cancel = {
        {"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", id}}}};
    client.send_raw(lspfw::frame_message(edit.dump()) + lspfw::frame_message(request.dump()) +
                    lspfw::frame_message(cancel.dump()));
    const std::optional<Json> answer = client.wait_response(Json(id), kSlow);
    ASSERT_TRUE(answer);
    EXPECT_EQ(error_code(answer), -32800) << answer->dump().substr(0, 300);
  }
}

// A request whose document is edited while it evaluates never answers about what the edit put at
// its position: it fails with ContentModified (or, had it been computed first, answers about the
// old text). Before each, the first model's column changes type, so the request types the whole
// chain; the edits and the request arrive in one write. The edit either moves the symbol asked
// about and puts m3 where it was, or replaces it with m3 in place.
TEST(Responsiveness, RequestsOverTakenByAnEditOfTheirDocumentAreNotAnsweredOnTheNewText) {
  const Chain chain;
  Server client = start_server();
  initialize_on(client, chain);
  const std::string first = chain.uri(0);
  const std::string last = chain.uri(kModels - 1);
  const std::string old_text = Chain::text(kModels - 1);
  open_ends(client, chain);

  const std::string before = "m" + std::to_string(kModels - 2) + " x";
  const std::string moved = old_text.substr(0, old_text.find(before)) + "m3 z, quilm.models." +
                            old_text.substr(old_text.find(before));
  std::string in_place = old_text;
  in_place.replace(in_place.find(before), before.size(), "m3 x");
  const Json at_reference = Chain::reference_position(last);
  Json renamed = at_reference;
  renamed["newName"] = "renamed";
  Json references = at_reference;
  references["context"] = {{"includeDeclaration", true}};
  const std::pair<const char*, Json> requests[] = {{"textDocument/hover", at_reference},
                                                   {"textDocument/definition", at_reference},
                                                   {"textDocument/references", references},
                                                   {"textDocument/prepareRename", at_reference},
                                                   {"textDocument/rename", renamed}};
  int first_version = 2;
  int last_version = 2;
  std::int64_t id = 910000;
  for (const auto& [method, params] : requests) {
    for (const auto& [edit_name, edited] :
         {std::pair{"moved", moved}, std::pair{"in place", in_place}}) {
      SCOPED_TRACE(std::string(method) + ", " + edit_name);
      const std::string retyped = std::string("SELECT o.id, ") +
                                  (first_version % 2 ? "1 AS v" : "1.5 AS v") +
                                  " FROM quilm.sources.shop.orders o\n";
      const Json cold = {{"jsonrpc", "2.0"},
                         {"method", "textDocument/didChange"},
                         {"params", did_change(first, retyped, first_version++)}};
      const Json restore = {{"jsonrpc", "2.0"},
                            {"method", "textDocument/didChange"},
                            {"params", did_change(last, old_text, last_version++)}};
      const Json request = {
          {"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}};
      const Json edit = {{"jsonrpc", "2.0"},
                         {"method", "textDocument/didChange"},
                         {"params", did_change(last, edited, last_version++)}};
      client.send_raw(lspfw::frame_message(cold.dump()) + lspfw::frame_message(restore.dump()) +
                      lspfw::frame_message(request.dump()) + lspfw::frame_message(edit.dump()));
      const std::optional<Json> answer = client.wait_response(Json(id), kSlow);
      ASSERT_TRUE(answer);
      if (error_code(answer) == -32801) continue;
      const std::string shown = answer->dump();
      for (const char* about_m3 : {"m3.sql", "m4.sql", "Model: m3*", "\"m3\""})
        EXPECT_EQ(shown.find(about_m3), std::string::npos) << shown.substr(0, 300);
    }
  }
  EXPECT_TRUE(fs::exists(chain.dir.root() / Chain::relative(3)));
}

// Each edit of sources.yml refreshes every document; a newer refresh supersedes the one under way,
// so a burst of edits leaves the handler slots free: a hover is answered long before one refresh
// could have published every document, and the last publication of each document is of the
// newest text.
TEST(Responsiveness, AHoverIsAnsweredDuringABurstOfSourcesEdits) {
  const Chain chain;
  Server client = start_server();
  initialize_on(client, chain);
  const std::string last = chain.uri(kModels - 1);
  const std::string sources = chain.sources_uri();
  client.notify("textDocument/didOpen", did_open(sources, sources_text(false, 0)));
  constexpr int kEdits = 6;
  for (int take = 1; take <= kEdits; ++take) {
    client.notify("textDocument/didChange",
                  did_change(sources, sources_text(take == kEdits, take), take + 1));
  }
  const std::int64_t hover = client.request("textDocument/hover", Chain::reference_position(last));
  int published_before = 0;
  std::optional<Json> answer;
  while (!answer) {
    std::optional<Json> message = client.read_message(kSlow);
    ASSERT_TRUE(message) << "no answer to the hover";
    if (message->value("id", Json()) == hover) {
      answer = std::move(message);
    } else if (is_publication(*message)) {
      ++published_before;
    }
  }
  EXPECT_TRUE(answer->contains("result")) << answer->dump();
  EXPECT_LT(published_before, kModels) << "the hover waited for a whole refresh";

  // The last model is clean only on the newest text; no older publication of it follows.
  const auto clean = [&](const Json& m) {
    return m["params"]["uri"] == last && m["params"]["diagnostics"].empty();
  };
  ASSERT_TRUE(client.wait_notification("textDocument/publishDiagnostics", kSlow, clean));
  for (const Json& message : client.drain(500ms)) {
    if (is_publication(message) && message["params"]["uri"] == last) {
      EXPECT_TRUE(clean(message)) << "an older text published after the newest";
    }
  }
}

// `exit` during a refresh of every document: the refresh stops, nothing more is published and the
// process ends with status 0 as soon as its input closes.
TEST(Responsiveness, ExitDuringARefreshEndsTheProcessWithoutFinishingIt) {
  const Chain chain;
  Server client = start_server();
  initialize_on(client, chain);
  const std::string sources = chain.sources_uri();
  client.notify("textDocument/didOpen", did_open(sources, sources_text(false, 0)));
  client.notify("textDocument/didChange", did_change(sources, sources_text(true, 1)));
  ASSERT_TRUE(client.wait_notification("textDocument/publishDiagnostics", kSlow));
  const std::int64_t shutdown = client.request("shutdown");
  ASSERT_TRUE(client.wait_response(shutdown, kSlow));
  client.notify("exit");
  client.close_input();
  int published_after = 0;
  for (const Json& message : client.drain(kSlow)) published_after += is_publication(message);
  EXPECT_TRUE(client.output_ended());
  EXPECT_LT(published_after, kModels / 2) << "the refresh went on after exit";
  EXPECT_EQ(client.wait_exit(kSlow), 0);
}

// The processors this process may run on: the server starts one worker for each.
unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&mask));
}

// A hover on a small model is answered while a big model of the same project is parsed: the
// function scope every model's types start from needs only the files that can define functions,
// and the big one cannot. The hover is sent right after the big model is opened (its publication
// parses it) and after a go-to-definition in the big model (which waits for that parse), and is
// answered before both. The definition holds a worker while it waits: with fewer than three
// workers the hover would wait for a worker, not for the parse, so there it is left out and the
// hover is only asked to come before the big model's publication.
TEST(Responsiveness, AHoverIsAnsweredWhileABigModelOfItsProjectIsParsed) {
  TempDir dir;
  dir.file("quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  dir.file("src/models/a.sql", "SELECT 1 AS id\n");
  const std::string small_text = "SELECT x.id FROM quilm.models.a x\n";
  dir.file("src/models/small.sql", small_text);
  std::string big_text = "SELECT ";
  const int items = kSanitized ? 200'000 : 1'000'000;
  for (int i = 0; i < items; ++i) big_text += "id, ";
  big_text += "id\nFROM quilm.models.a\n";
  const std::string small = file_uri(dir / "src/models/small.sql");
  const std::string big = file_uri(dir / "src/models/big.sql");

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
  client.notify("initialized", Json::object());
  client.notify("textDocument/didOpen", did_open(small, small_text));
  ASSERT_TRUE(wait_publication(client, small, kSlow));

  client.notify("textDocument/didOpen", did_open(big, big_text));
  const bool spare_worker = usable_processors() >= 3;
  std::optional<std::int64_t> definition;
  if (spare_worker) {
    const int path_line = 1;
    definition = client.request("textDocument/definition", position_params(big, path_line, 5 + 10));
  }
  const std::int64_t hover = client.request(
      "textDocument/hover",
      position_params(small, 0, static_cast<int>(small_text.find("quilm.models.a")) + 14));
  const std::size_t expected = spare_worker ? 3 : 2;
  std::vector<std::string> order;
  while (order.size() < expected) {
    std::optional<Json> message = client.read_message(kSlow);
    ASSERT_TRUE(message) << "got only " << order.size() << " of " << expected << " messages";
    if (message->value("id", Json()) == hover) {
      EXPECT_TRUE(message->contains("result") && !(*message)["result"].is_null())
          << message->dump();
      order.push_back("hover");
    } else if (definition && message->value("id", Json()) == *definition) {
      order.push_back("definition");
    } else if (is_publication(*message) && (*message)["params"]["uri"] == big) {
      order.push_back("publication");
    }
  }
  EXPECT_EQ(order.front(), "hover") << "the hover waited for the big model";
}

}  // namespace
}  // namespace quilm::e2e
