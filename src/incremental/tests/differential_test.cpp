// The engine against a from-scratch evaluation of random graphs (cycles, dependencies that depend
// on values, early cut-off, thrown and caught errors, accumulated notes, durability firewalls)
// over many revisions of random input changes: one thread asking; several threads asking over
// snapshots at once; and readers racing a writer, each answer checked against the revision its
// snapshot saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "differential_model.hpp"
#include "toy_db.hpp"

namespace quilm::inc::differential {
namespace {

using testing::kSanitized;

// Runs scaled down under the sanitizers, which are ten times slower or more.
constexpr int scaled(int full) { return kSanitized ? std::max(1, full / 5) : full; }

struct Rng {
  std::mt19937_64 engine;
  std::size_t operator()(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
  }
};

// Questions of the first `kinds` kinds.
std::vector<Question> random_questions(Rng& pick, std::size_t slots, std::size_t count,
                                       std::size_t kinds = 3) {
  std::vector<Question> questions;
  for (std::size_t i = 0; i < count; ++i) {
    questions.push_back(
        {static_cast<int>(pick(slots)), static_cast<Kind>(pick(kinds)), pick(2) == 0});
  }
  return questions;
}

TEST(Differential, OneThreadAskingAfterEveryChange) {
  for (unsigned seed = 1; seed <= static_cast<unsigned>(scaled(150)); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng pick{std::mt19937_64(seed)};
    Graph graph(4 + pick(12), pick);
    for (int step = 0; step < 40; ++step) {
      graph.change(pick, false);
      const Reference reference(graph.setups());
      // A random part of the graph in random order, so later steps meet memos of every age.
      for (const Question& q : random_questions(pick, graph.setups().size(), 1 + pick(16))) {
        ASSERT_EQ(engine_answer(graph.storage(), graph.nodes(), q), reference.answer(q))
            << describe(q) << ", step " << step;
      }
    }
  }
}

// Gates are durability firewalls over Low fields; fences read them and durable fields only, so
// after most changes a fence holds through its gates alone. Long runs of revisions, so memos are
// re-validated through firewalls many times over, also where gates and fences form cycles.
TEST(Differential, FirewallsHoldOverManyRevisions) {
  const unsigned seeds = static_cast<unsigned>(scaled(60));
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng pick{std::mt19937_64(seed)};
    Graph graph(4 + pick(12), pick);
    for (int step = 0; step < 80; ++step) {
      // Mostly Low changes, after which fences hold through their gates.
      if (pick(4) == 0) {
        graph.change(pick, false);
      } else {
        graph.change_low_field(pick);
      }
      const Reference reference(graph.setups());
      const std::size_t slots = graph.setups().size();
      // Random questions, so firewalls meet memos of every age; often every fence and gate too,
      // so most fences asked were verified one revision before.
      std::vector<Question> questions = random_questions(pick, slots, 1 + pick(12), 5);
      if (pick(2) == 0) {
        for (std::size_t slot = 0; slot < slots; ++slot) {
          for (const Kind kind : {Kind::Gate, Kind::Fenced}) {
            questions.push_back({static_cast<int>(slot), kind, pick(2) == 0});
          }
        }
        std::shuffle(questions.begin(), questions.end(), pick.engine);
      }
      for (const Question& q : questions) {
        ASSERT_EQ(engine_answer(graph.storage(), graph.nodes(), q), reference.answer(q))
            << describe(q) << ", step " << step;
      }
    }
  }
}

TEST(Differential, ThreadsAskingOverSnapshotsAtOnce) {
  constexpr int kThreads = 4;
  for (unsigned seed = 1; seed <= static_cast<unsigned>(scaled(15)); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng pick{std::mt19937_64(seed)};
    Graph graph(6 + pick(10), pick);
    for (int step = 0; step < 20; ++step) {
      graph.change(pick, false);
      const Reference reference(graph.setups());
      std::vector<std::thread> threads;
      std::atomic<int> wrong{0};
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, thread_seed = pick(1u << 30)] {
          Rng local{std::mt19937_64(thread_seed)};
          const Storage snapshot = inc::snapshot(graph.storage());
          for (const Question& q : random_questions(local, graph.setups().size(), 12, 5)) {
            const std::string got = engine_answer(snapshot, graph.nodes(), q);
            const std::string want = reference.answer(q);
            if (got != want) {
              ++wrong;
              ADD_FAILURE() << describe(q) << ": " << got << " instead of " << want;
            }
          }
        });
      }
      for (std::thread& t : threads) t.join();
      ASSERT_EQ(wrong.load(), 0) << "step " << step;
    }
  }
}

TEST(Differential, ReadersRacingAWriterSeeTheirSnapshotsRevision) {
  constexpr int kReaders = 3;
  for (unsigned seed = 1; seed <= static_cast<unsigned>(scaled(5)); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng pick{std::mt19937_64(seed)};
    Graph graph(8 + pick(8), pick);
    std::mutex mutex;
    std::condition_variable published;
    std::map<Revision, Reference> references;
    references.emplace(graph.storage().revision(), Reference(graph.setups()));
    const std::size_t slots = graph.setups().size();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, thread_seed = pick(1u << 30)] {
        Rng local{std::mt19937_64(thread_seed)};
        while (!done.load()) {
          try {
            const Storage snapshot = inc::snapshot(graph.storage());
            const Revision revision = snapshot.revision();
            const Reference* reference = nullptr;
            {
              std::unique_lock<std::mutex> lock(mutex);
              published.wait(lock, [&] { return references.count(revision) != 0; });
              reference = &references.at(revision);
            }
            for (const Question& q : random_questions(local, slots, 6, 5)) {
              const std::string got = engine_answer(snapshot, graph.nodes(), q);
              const std::string want = reference->answer(q);
              if (got != want) {
                ADD_FAILURE() << describe(q) << " at revision " << revision << ": " << got
                              << " instead of " << want;
              }
              ++answered;
            }
          } catch (const Cancelled&) {
          }
        }
      });
    }
    for (int step = 0; step < 40; ++step) {
      // Readers answer a little between two writes, and are cancelled in the middle too.
      const int wanted = answered.load() + static_cast<int>(pick(8));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (answered.load() < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      graph.change(pick, true);  // one setter: one new revision
      std::lock_guard<std::mutex> lock(mutex);
      references.emplace(graph.storage().revision(), Reference(graph.setups()));
      published.notify_all();
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(answered.load(), 0);
  }
}

// A graph the engine fuzzer found (minimised): after node 5 starts reading 2 and 0, nodes 0, 5, 9,
// 12 and 2 form cycles entered through the re-validation of memos of the revision before. A run
// inside the cycle meets a memo being re-validated further down and is abandoned; memos computed
// under it from its unsettled value but waiting for an outer head once made that head settle on
// Eval(0) = 0 and the note "0=0" instead of 3 and "0=3".
TEST(Differential, ACycleEnteredThroughRevalidationSettlesOnItsFixpoint) {
  struct StartNode {
    int number, cap, threshold;
    bool pushes, fails;
    std::vector<int> reads;
    std::optional<int> extra;
  };
  const std::vector<StartNode> start = {
      {0, 3, 4, true, false, {5, 12}, {}},    {8, 8, 8, false, true, {}, 4},
      {1, 0, 7, false, false, {12}, {}},      {1, 0, 0, true, false, {6}, {}},
      {6, 8, 3, true, true, {}, 3},           {4, 0, 0, true, true, {}, {}},
      {0, 6, 8, false, true, {12, 3, 6}, {}}, {3, 8, 2, true, false, {}, {}},
      {5, 8, 2, true, true, {9, 0}, {}},      {7, 0, 2, false, false, {0, 2}, {}},
      {2, 6, 9, false, false, {5}, {}},       {3, 6, 5, false, false, {}, {}},
      {8, 5, 8, false, false, {9}, 1}};
  Storage db;
  std::vector<NodeSetup> setups;
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const StartNode& s = start[i];
    NodeSetup setup;
    setup.label = static_cast<int>(i);
    setup.number = s.number;
    setup.cap = s.cap;
    setup.threshold = s.threshold;
    setup.pushes = s.pushes;
    setup.fails = s.fails;
    setup.reads = s.reads;
    setup.extra = s.extra;
    setups.push_back(setup);
    nodes.push_back(create<NodeInput>(db, setup.label, s.number, s.cap, std::vector<Node>{},
                                      std::optional<Node>{}, s.threshold,
                                      (s.pushes ? kPushes : 0) | (s.fails ? kFails : 0)));
  }
  auto node_list = [&](const std::vector<int>& slots) {
    std::vector<Node> out;
    for (int slot : slots) out.push_back(nodes[slot]);
    return out;
  };
  for (std::size_t i = 0; i < start.size(); ++i) {
    set<NodeInput::reads>(db, nodes[i], node_list(start[i].reads));
    if (start[i].extra)
      set<NodeInput::extra>(db, nodes[i], std::optional<Node>{nodes[*start[i].extra]});
  }
  const Question first{2, Kind::Strict, true};
  EXPECT_EQ(engine_answer(db, nodes, first), Reference(setups).answer(first));
  setups[5].reads = {2, 0, 0};
  set<NodeInput::reads>(db, nodes[5], node_list(setups[5].reads));
  for (const Question& q : {Question{0, Kind::Strict, true}, Question{0, Kind::Eval, false}}) {
    EXPECT_EQ(engine_answer(db, nodes, q), Reference(setups).answer(q)) << describe(q);
  }
}

}  // namespace
}  // namespace quilm::inc::differential
