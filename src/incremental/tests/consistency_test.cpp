// Random edits of a small graph, cycles included: after every edit, what an incremental storage
// answers (values and accumulated lists) must equal what a fresh storage computes from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

struct GraphNodeInput {
  using Fields = std::tuple<std::string, int, std::vector<InputId<GraphNodeInput>>>;
  enum : std::size_t { name, limit, reads };
};
using GraphNode = InputId<GraphNodeInput>;

// level = min(limit, 1 + highest level read), 0 without reads: a monotone climb from 0, so every
// cycle has one least fixpoint whatever member it is entered at.
struct Level {
  using Key = GraphNode;
  using Value = int;
  static constexpr std::uint32_t max_cycle_iterations = 200;
  static Value compute(const Storage& db, GraphNode node) {
    int highest = -1;
    for (GraphNode read : *get<GraphNodeInput::reads>(db, node)) {
      highest = std::max(highest, *fetch<Level>(db, read));
    }
    const int level = std::min(*get<GraphNodeInput::limit>(db, node), highest + 1);
    push<NoteAcc>(*get<GraphNodeInput::name>(db, node) + ":" + std::to_string(level));
    return level;
  }
  static Value cycle_initial(const Storage&, GraphNode) { return 0; }
};

// Outside every cycle: reads one level and cuts off on its parity.
struct Parity {
  using Key = GraphNode;
  using Value = int;
  static Value compute(const Storage& db, GraphNode node) {
    const int parity = *fetch<Level>(db, node) % 2;
    push<NoteAcc>("parity:" + std::to_string(parity));
    return parity;
  }
};

struct NodeState {
  std::string name;
  int limit;
  std::vector<std::size_t> reads;
};

struct Graph {
  Storage db;
  std::vector<GraphNode> nodes;

  explicit Graph(const std::vector<NodeState>& states) {
    for (const NodeState& s : states) {
      nodes.push_back(create<GraphNodeInput>(db, s.name, s.limit, std::vector<GraphNode>{}));
    }
    for (std::size_t i = 0; i < states.size(); ++i) set_reads(i, states[i].reads);
  }
  void set_reads(std::size_t i, const std::vector<std::size_t>& reads) {
    std::vector<GraphNode> ids;
    for (std::size_t r : reads) ids.push_back(nodes[r]);
    set<GraphNodeInput::reads>(db, nodes[i], std::move(ids));
  }
  std::string answer(std::size_t i) const {
    std::string text = std::to_string(*fetch<Parity>(db, nodes[i])) + " |";
    for (const auto& note : accumulated<Parity, NoteAcc>(db, nodes[i])) text += " " + *note;
    return text;
  }
};

TEST(Consistency, IncrementalAnswersEqualFreshOnesUnderRandomEdits) {
  constexpr std::size_t kNodes = 9;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<NodeState> states;
    for (std::size_t i = 0; i < kNodes; ++i) {
      states.push_back({"n" + std::to_string(i), static_cast<int>(pick(6)), {}});
    }
    Graph live(states);
    std::vector<std::size_t> order(kNodes);
    std::iota(order.begin(), order.end(), 0);
    for (int step = 0; step < 40; ++step) {
      const std::size_t i = pick(kNodes);
      switch (pick(4)) {
        case 0:
          states[i].limit = static_cast<int>(pick(6));
          set<GraphNodeInput::limit>(live.db, live.nodes[i], states[i].limit);
          break;
        case 1:
          set<GraphNodeInput::limit>(live.db, live.nodes[i], states[i].limit);  // same value
          break;
        case 2:
          states[i].reads.clear();
          for (std::size_t k = pick(4); k > 0; --k) states[i].reads.push_back(pick(kNodes));
          live.set_reads(i, states[i].reads);
          break;
        default:
          states[i].name = "n" + std::to_string(i) + "." + std::to_string(step);
          set<GraphNodeInput::name>(live.db, live.nodes[i], states[i].name);
          break;
      }
      // Ask a random part of the graph, in random order, so later steps meet memos of every age.
      std::shuffle(order.begin(), order.end(), rng);
      const Graph fresh(states);
      for (std::size_t k = 0; k < order.size(); k += 1 + pick(3)) {
        ASSERT_EQ(live.answer(order[k]), fresh.answer(order[k]))
            << "node " << order[k] << " step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace quilm::inc::testing
