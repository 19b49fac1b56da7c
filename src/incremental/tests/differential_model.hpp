// A random query graph for checking the engine against a from-scratch evaluation: nodes read other
// nodes (cycles included) through a list and, once a value read reaches a threshold, one extra node
// (a dependency that depends on values); values are capped, so many runs end equal (early
// cut-off); leaves may throw and readers catch; some nodes push notes. A second graph walk, Shape,
// reads mostly fields declared durable, so it is often re-validated without walks while only other
// fields change. Gate is a durability firewall over Low fields and Eval; Fenced reads gates and
// durable fields only, so it looks durable and holds after Low changes once its gates hold (gates
// and fences form cycles through `extra`). `Reference` computes every answer anew from the node
// setups alone: least fixpoints by plain iteration from 0, then each node's reads and pushes at the
// fixpoint, then the accumulated lists by their definition. Shared by the unit tests and the fuzz
// target; choices come from a `pick(n)` callable, so both a seeded generator and fuzz bytes drive
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <unordered_set>
#include <vector>

#include "incremental/incremental.hpp"

namespace quilm::inc::differential {

constexpr int kCaughtError = 7;  // what a reader takes for a failed read

// One node, with the slots (positions in the graph) of the nodes it reads.
struct NodeSetup {
  int label = 0;  // the slot it was made for; names its notes and errors
  int number = 0;
  int cap = 9;
  std::vector<int> reads;
  std::optional<int> extra;
  int threshold = 0;
  bool pushes = false;
  bool fails = false;  // throws, when it reads nothing
};

struct NodeInput {
  using Fields = std::tuple<int, int, int, std::vector<InputId<NodeInput>>,
                            std::optional<InputId<NodeInput>>, int, int>;
  enum : std::size_t { label, number, cap, reads, extra, threshold, flags };
  static constexpr Durability durabilities[] = {
      Durability::High,   Durability::Low, Durability::Medium, Durability::High,
      Durability::Medium, Durability::Low, Durability::Low};
};
using Node = InputId<NodeInput>;
enum : int { kPushes = 1, kFails = 2 };

struct NoteAcc {
  using Value = std::string;
};

struct NodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string fail_text(int label) { return "fail " + std::to_string(label); }

// What a reader of `node` takes: its value, or kCaughtError when it failed.
int read_caught(const Storage& db, Node node);

// max(number, values read), capped; reads `extra` too once a value read reaches the threshold.
struct Eval {
  using Key = Node;
  using Value = int;
  static constexpr std::string_view name = "eval";
  static constexpr std::uint32_t max_cycle_iterations = 500;
  static Value compute(const Storage& db, Node node) {
    int value = *get<NodeInput::number>(db, node);
    const auto reads = get<NodeInput::reads>(db, node);
    bool extra_read = false;
    for (Node read : *reads) {
      const int seen = read_caught(db, read);
      value = std::max(value, seen);
      if (!extra_read && seen >= *get<NodeInput::threshold>(db, node)) {
        if (const auto extra = *get<NodeInput::extra>(db, node)) {
          extra_read = true;
          value = std::max(value, read_caught(db, *extra));
        }
      }
    }
    value = std::min(value, *get<NodeInput::cap>(db, node));
    const int flags = *get<NodeInput::flags>(db, node);
    const int label = *get<NodeInput::label>(db, node);
    if (flags & kPushes) push<NoteAcc>(std::to_string(label) + "=" + std::to_string(value));
    if ((flags & kFails) && reads->empty()) throw NodeError(fail_text(label));
    return value;
  }
  static Value cycle_initial(const Storage&, Node) { return 0; }
};

inline int read_caught(const Storage& db, Node node) {
  try {
    return *fetch<Eval>(db, node);
  } catch (const NodeError&) {
    return kCaughtError;
  }
}

// min(cap, max(label mod 10, shapes read)), over durable fields only (Medium at most), except
// that a cap below 3 brings the number in too: durability that changes with a durable field.
inline constexpr int kShapeReadsNumberBelow = 5;
struct Shape {
  using Key = Node;
  using Value = int;
  static constexpr std::string_view name = "shape";
  static constexpr std::uint32_t max_cycle_iterations = 500;
  static Value compute(const Storage& db, Node node) {
    const int cap = *get<NodeInput::cap>(db, node);
    int value = *get<NodeInput::label>(db, node) % 10;
    if (cap < kShapeReadsNumberBelow) value = std::max(value, *get<NodeInput::number>(db, node));
    for (Node read : *get<NodeInput::reads>(db, node)) {
      value = std::max(value, *fetch<Shape>(db, read));
    }
    return std::min(value, cap);
  }
  static Value cycle_initial(const Storage&, Node) { return 0; }
};

// Outside every cycle: the node's shape plus the values read, mod 4; a failed read fails it. Only
// its three most recently used values are kept: the others are computed again when asked for,
// and compared by their digest when their reads changed.
struct Strict {
  using Key = Node;
  using Value = int;
  static constexpr std::string_view name = "strict";
  static constexpr std::uint32_t lru_capacity = 3;
  static std::uint64_t fingerprint(const Value& value) { return static_cast<std::uint64_t>(value); }
  static Value compute(const Storage& db, Node node) {
    push<NoteAcc>("strict " + std::to_string(*get<NodeInput::label>(db, node)));
    int sum = *fetch<Shape>(db, node);
    for (Node read : *get<NodeInput::reads>(db, node)) sum += *fetch<Eval>(db, read);
    return sum % 4;
  }
};

// A durability firewall: 1 when max(number, the node's value) reaches the threshold or the fence
// of `extra` reaches kFenceOpensGate, else 0; a failing node whose number is high fails it before
// it reads any query.
inline constexpr int kGateFailsFrom = 8;
inline constexpr int kFenceOpensGate = 5;
inline std::string gate_fail_text(int label) { return "gate " + std::to_string(label); }
struct Gate {
  using Key = Node;
  using Value = int;
  static constexpr std::string_view name = "gate";
  static constexpr std::uint32_t max_cycle_iterations = 500;
  static constexpr bool durability_firewall = true;
  static Value compute(const Storage& db, Node node);
  static Value cycle_initial(const Storage&, Node) { return 0; }
};

// Durable-looking: min(cap, max(shape / 3, kOpenGateWeight * gate, the fences of the earlier
// slots read)); a failed gate counts as 1. Fences alone form no cycle, so many hold without a walk.
inline constexpr int kOpenGateWeight = 5;
struct Fenced {
  using Key = Node;
  using Value = int;
  static constexpr std::string_view name = "fenced";
  static constexpr std::uint32_t max_cycle_iterations = 500;
  static Value compute(const Storage& db, Node node) {
    int value = *fetch<Shape>(db, node) / 3;
    try {
      value = std::max(value, kOpenGateWeight * *fetch<Gate>(db, node));
    } catch (const NodeError&) {
      value = std::max(value, 1);
    }
    const int label = *get<NodeInput::label>(db, node);
    for (Node read : *get<NodeInput::reads>(db, node)) {
      if (*get<NodeInput::label>(db, read) < label) {
        value = std::max(value, *fetch<Fenced>(db, read));
      }
    }
    return std::min(value, *get<NodeInput::cap>(db, node));
  }
  static Value cycle_initial(const Storage&, Node) { return 0; }
};

inline Gate::Value Gate::compute(const Storage& db, Node node) {
  const int number = *get<NodeInput::number>(db, node);
  if ((*get<NodeInput::flags>(db, node) & kFails) && number >= kGateFailsFrom) {
    throw NodeError(gate_fail_text(*get<NodeInput::label>(db, node)));
  }
  const int threshold = *get<NodeInput::threshold>(db, node);
  int open = std::max(number, read_caught(db, node)) >= threshold ? 1 : 0;
  if (const auto extra = *get<NodeInput::extra>(db, node)) {
    if (*fetch<Fenced>(db, *extra) >= kFenceOpensGate) open = 1;
  }
  return open;
}

enum class Kind { Eval, Strict, Shape, Gate, Fenced };

// One question: a value or an accumulated list, of one query, for one slot.
struct Question {
  int slot;
  Kind kind;
  bool accumulated;
};

inline std::string describe(const Question& q) {
  const char* names[] = {"eval", "strict", "shape", "gate", "fenced"};
  return std::string(names[static_cast<int>(q.kind)]) + (q.accumulated ? " notes " : " value ") +
         std::to_string(q.slot);
}

// The engine's answer, as text.
template <class C>
std::string engine_answer(const C& db, const std::vector<Node>& nodes, const Question& q) {
  try {
    const Node node = nodes[q.slot];
    if (!q.accumulated) {
      switch (q.kind) {
        case Kind::Eval:
          return "v" + std::to_string(*fetch<Eval>(db, node));
        case Kind::Strict:
          return "v" + std::to_string(*fetch<Strict>(db, node));
        case Kind::Shape:
          return "v" + std::to_string(*fetch<Shape>(db, node));
        case Kind::Gate:
          return "v" + std::to_string(*fetch<Gate>(db, node));
        case Kind::Fenced:
          return "v" + std::to_string(*fetch<Fenced>(db, node));
      }
    }
    const auto notes = [&] {
      switch (q.kind) {
        case Kind::Eval:
          return accumulated<Eval, NoteAcc>(db, node);
        case Kind::Strict:
          return accumulated<Strict, NoteAcc>(db, node);
        case Kind::Shape:
          return accumulated<Shape, NoteAcc>(db, node);
        case Kind::Gate:
          return accumulated<Gate, NoteAcc>(db, node);
        case Kind::Fenced:
          break;
      }
      return accumulated<Fenced, NoteAcc>(db, node);
    }();
    std::string text = "[";
    for (const auto& note : notes) text += *note + ";";
    return text + "]";
  } catch (const NodeError& e) {
    return std::string("error ") + e.what();
  }
}

// Every answer computed anew from the setups.
class Reference {
 public:
  explicit Reference(std::vector<NodeSetup> setups) : setups_(std::move(setups)) {
    const std::size_t n = setups_.size();
    values_.assign(n, 0);
    failed_.assign(n, false);
    runs_.resize(n);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        runs_[i] = run_eval(static_cast<int>(i));
        if (runs_[i].value != values_[i] || runs_[i].failed != failed_[i]) {
          values_[i] = runs_[i].value;
          failed_[i] = runs_[i].failed;
          changed = true;
        }
      }
    }
    shapes_.assign(n, 0);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const NodeSetup& s = setups_[i];
        int shape = s.label % 10;
        if (s.cap < kShapeReadsNumberBelow) shape = std::max(shape, s.number);
        for (int read : s.reads) shape = std::max(shape, shapes_[read]);
        shape = std::min(shape, s.cap);
        if (shape != shapes_[i]) {
          shapes_[i] = shape;
          changed = true;
        }
      }
    }
    gates_.assign(n, 0);
    fences_.assign(n, 0);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const int gate = gate_open(static_cast<int>(i));
        const int fence = fence_value(static_cast<int>(i));
        changed = changed || gate != gates_[i] || fence != fences_[i];
        gates_[i] = gate;
        fences_[i] = fence;
      }
    }
  }

  std::string answer(const Question& q) const {
    if (q.kind == Kind::Gate || q.kind == Kind::Fenced) return fenced_answer(q);
    if (q.kind == Kind::Shape) return q.accumulated ? "[]" : "v" + std::to_string(shapes_[q.slot]);
    if (q.kind == Kind::Strict) {
      const Run run = run_strict(q.slot);
      if (run.failed) return "error " + run.error;
      if (!q.accumulated) return "v" + std::to_string(run.value);
      std::vector<std::string> notes = run.pushes;
      std::unordered_set<int> visited;
      for (int read : run.reads) collect(read, visited, notes);
      return join(notes);
    }
    if (failed_[q.slot]) return "error " + runs_[q.slot].error;
    if (!q.accumulated) return "v" + std::to_string(values_[q.slot]);
    std::vector<std::string> notes;
    std::unordered_set<int> visited;
    collect(q.slot, visited, notes);
    return join(notes);
  }

 private:
  struct Run {
    int value = 0;
    bool failed = false;
    std::string error;
    std::vector<int> reads;  // first-read order, each once
    std::vector<std::string> pushes;
  };

  static void note_read(Run& run, int slot) {
    if (std::find(run.reads.begin(), run.reads.end(), slot) == run.reads.end()) {
      run.reads.push_back(slot);
    }
  }
  int caught(int slot) const { return failed_[slot] ? kCaughtError : values_[slot]; }

  // The body of Eval over the current values.
  Run run_eval(int slot) const {
    const NodeSetup& s = setups_[slot];
    Run run;
    int value = s.number;
    bool extra_read = false;
    for (int read : s.reads) {
      note_read(run, read);
      const int seen = caught(read);
      value = std::max(value, seen);
      if (!extra_read && seen >= s.threshold && s.extra) {
        extra_read = true;
        note_read(run, *s.extra);
        value = std::max(value, caught(*s.extra));
      }
    }
    run.value = std::min(value, s.cap);
    if (s.pushes) run.pushes.push_back(std::to_string(s.label) + "=" + std::to_string(run.value));
    if (s.fails && s.reads.empty()) {
      run.failed = true;
      run.error = fail_text(s.label);
    }
    return run;
  }

  Run run_strict(int slot) const {
    const NodeSetup& s = setups_[slot];
    Run run;
    run.pushes.push_back("strict " + std::to_string(s.label));
    int sum = shapes_[slot];
    for (int read : s.reads) {
      note_read(run, read);
      if (failed_[read]) {
        run.failed = true;
        run.error = runs_[read].error;
        return run;
      }
      sum += values_[read];
    }
    run.value = sum % 4;
    return run;
  }

  bool gate_fails(int slot) const {
    return setups_[slot].fails && setups_[slot].number >= kGateFailsFrom;
  }
  int gate_open(int slot) const {
    const NodeSetup& s = setups_[slot];
    if (gate_fails(slot)) return 0;
    int open = std::max(s.number, caught(slot)) >= s.threshold ? 1 : 0;
    if (s.extra && fences_[*s.extra] >= kFenceOpensGate) open = 1;
    return open;
  }
  int fence_value(int slot) const {
    const NodeSetup& s = setups_[slot];
    int value = std::max(shapes_[slot] / 3, gate_fails(slot) ? 1 : kOpenGateWeight * gates_[slot]);
    for (int read : s.reads) {
      if (read < slot) value = std::max(value, fences_[read]);
    }
    return std::min(value, s.cap);
  }

  std::string fenced_answer(const Question& q) const {
    if (q.kind == Kind::Gate && gate_fails(q.slot)) return "error " + gate_fail_text(q.slot);
    if (!q.accumulated) {
      return "v" + std::to_string(q.kind == Kind::Gate ? gates_[q.slot] : fences_[q.slot]);
    }
    std::vector<std::string> notes;
    std::unordered_set<int> visited_evals;
    std::unordered_set<int> visited_fenced;  // gates as -1 - slot
    collect_fenced(q.kind == Kind::Gate ? -1 - q.slot : q.slot, visited_evals, visited_fenced,
                   notes);
    return join(notes);
  }

  // Notes below a gate (-1 - slot) or a fence (slot), in the order of their reads: a gate reads
  // the node's Eval, then the fence of `extra`; a fence reads its gate, then the fences of the
  // earlier slots in `reads`.
  void collect_fenced(int id, std::unordered_set<int>& evals, std::unordered_set<int>& fenced,
                      std::vector<std::string>& out) const {
    if (!fenced.insert(id).second) return;
    if (id < 0) {
      const int slot = -1 - id;
      if (gate_fails(slot)) return;
      collect(slot, evals, out);
      if (setups_[slot].extra) collect_fenced(*setups_[slot].extra, evals, fenced, out);
      return;
    }
    collect_fenced(-1 - id, evals, fenced, out);
    for (int read : setups_[id].reads) {
      if (read < id) collect_fenced(read, evals, fenced, out);
    }
  }

  void collect(int slot, std::unordered_set<int>& visited, std::vector<std::string>& out) const {
    if (!visited.insert(slot).second) return;
    out.insert(out.end(), runs_[slot].pushes.begin(), runs_[slot].pushes.end());
    for (int read : runs_[slot].reads) collect(read, visited, out);
  }

  static std::string join(const std::vector<std::string>& notes) {
    std::string text = "[";
    for (const std::string& note : notes) text += note + ";";
    return text + "]";
  }

  std::vector<NodeSetup> setups_;
  std::vector<int> values_;
  std::vector<bool> failed_;
  std::vector<Run> runs_;
  std::vector<int> shapes_;
  std::vector<int> gates_;
  std::vector<int> fences_;
};

// The graph in a storage next to its setups; `pick(n)` gives a choice below n.
class Graph {
 public:
  template <class Pick>
  Graph(std::size_t size, Pick&& pick) {
    for (std::size_t i = 0; i < size; ++i)
      setups_.push_back(random_setup(static_cast<int>(i), pick));
    for (NodeSetup& s : setups_) pick_links(s, pick);
    for (const NodeSetup& s : setups_) nodes_.push_back(make_node(s.label, s));
    for (std::size_t i = 0; i < size; ++i) write_links(static_cast<int>(i));
  }

  Storage& storage() { return db_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<NodeSetup>& setups() const { return setups_; }

  // One random change, each a single setter unless `single_setter` is false, which also allows
  // releasing a node and making a new one in its slot.
  template <class Pick>
  void change(Pick&& pick, bool single_setter = true) {
    const int slot = static_cast<int>(pick(setups_.size()));
    change_field(slot, pick(single_setter ? 8 : 9), pick);
  }

  // One random change of a Low field (number, threshold, flags), or the number set again.
  template <class Pick>
  void change_low_field(Pick&& pick) {
    const int slot = static_cast<int>(pick(setups_.size()));
    constexpr std::size_t kLowChanges[] = {0, 4, 5, 6, 7};
    change_field(slot, kLowChanges[pick(std::size(kLowChanges))], pick);
  }

 private:
  template <class Pick>
  void change_field(int slot, std::size_t what, Pick& pick) {
    NodeSetup& s = setups_[slot];
    const Node node = nodes_[slot];
    switch (what) {
      case 0:
        s.number = static_cast<int>(pick(10));
        set<NodeInput::number>(db_, node, s.number);
        break;
      case 1:
        s.cap = static_cast<int>(pick(10));
        set<NodeInput::cap>(db_, node, s.cap);
        break;
      case 2:
        s.reads = random_reads(pick);
        set<NodeInput::reads>(db_, node, ids(s.reads));
        break;
      case 3:
        s.extra = random_extra(pick);
        set<NodeInput::extra>(db_, node, id(s.extra));
        break;
      case 4:
        s.threshold = static_cast<int>(pick(10));
        set<NodeInput::threshold>(db_, node, s.threshold);
        break;
      case 5:
        s.pushes = !s.pushes;
        set<NodeInput::flags>(db_, node, flags(s));
        break;
      case 6:
        s.fails = !s.fails;
        set<NodeInput::flags>(db_, node, flags(s));
        break;
      case 7:
        set<NodeInput::number>(db_, node, s.number);  // same value, new revision
        break;
      default:
        replace(slot, pick);
        break;
    }
  }

  template <class Pick>
  std::vector<int> random_reads(Pick& pick) const {
    std::vector<int> reads;
    for (std::size_t k = pick(4); k > 0; --k)
      reads.push_back(static_cast<int>(pick(setups_.size())));
    return reads;
  }
  template <class Pick>
  std::optional<int> random_extra(Pick& pick) const {
    if (pick(2) == 0) return std::nullopt;
    return static_cast<int>(pick(setups_.size()));
  }
  template <class Pick>
  NodeSetup random_setup(int label, Pick& pick) {
    NodeSetup s;
    s.label = label;
    s.number = static_cast<int>(pick(10));
    s.cap = static_cast<int>(pick(10));
    s.threshold = static_cast<int>(pick(10));
    s.pushes = pick(2) == 0;
    s.fails = pick(4) == 0;
    return s;
  }
  // Links are set once every node exists.
  template <class Pick>
  void pick_links(NodeSetup& s, Pick& pick) {
    s.reads = random_reads(pick);
    s.extra = random_extra(pick);
  }

  static int flags(const NodeSetup& s) { return (s.pushes ? kPushes : 0) | (s.fails ? kFails : 0); }
  std::vector<Node> ids(const std::vector<int>& slots) const {
    std::vector<Node> out;
    for (int slot : slots) out.push_back(nodes_[slot]);
    return out;
  }
  std::optional<Node> id(std::optional<int> slot) const {
    if (!slot) return std::nullopt;
    return nodes_[*slot];
  }
  Node make_node(int label, const NodeSetup& s) {
    return create<NodeInput>(db_, label, s.number, s.cap, std::vector<Node>{},
                             std::optional<Node>{}, s.threshold, flags(s));
  }
  void write_links(int slot) {
    set<NodeInput::reads>(db_, nodes_[slot], ids(setups_[slot].reads));
    set<NodeInput::extra>(db_, nodes_[slot], id(setups_[slot].extra));
  }

  // Unlinks the node from every reader, releases it and makes a new node in its slot (its id may
  // be the released one).
  template <class Pick>
  void replace(int slot, Pick& pick) {
    for (std::size_t i = 0; i < setups_.size(); ++i) {
      NodeSetup& s = setups_[i];
      const auto end = std::remove(s.reads.begin(), s.reads.end(), slot);
      const bool in_reads = end != s.reads.end();
      s.reads.erase(end, s.reads.end());
      if (in_reads) set<NodeInput::reads>(db_, nodes_[i], ids(s.reads));
      if (s.extra == slot) {
        s.extra.reset();
        set<NodeInput::extra>(db_, nodes_[i], std::optional<Node>{});
      }
    }
    release(db_, nodes_[slot]);
    setups_[slot] = random_setup(slot, pick);
    pick_links(setups_[slot], pick);
    // A node never reads itself through a released id: links to its own slot name the new node.
    nodes_[slot] = make_node(slot, setups_[slot]);
    write_links(slot);
  }

  Storage db_;
  std::vector<NodeSetup> setups_;
  std::vector<Node> nodes_;
};

}  // namespace quilm::inc::differential
