#include "syntax/builder.hpp"
#include "syntax/cursor.hpp"
#include "syntax/dump.hpp"
#include "syntax/tests/range_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quilm::syntax {
namespace {

// A toy language: ROOT, LIST and PAIR nodes over WORD, SPACE and PUNCT tokens.
enum : RawKind { ROOT, LIST, PAIR, WORD, SPACE, PUNCT };

std::string_view name(RawKind k) {
  static constexpr std::string_view names[] = {"ROOT", "LIST", "PAIR", "WORD", "SPACE", "PUNCT"};
  return names[k];
}

std::string dump(const Node& n, bool ranges = false) {
  return dump_tree(n, {.kind_name = name, .ranges = ranges});
}

// "(a b) c": ROOT(LIST(PUNCT WORD SPACE WORD PUNCT) SPACE PAIR(WORD)); another text of that shape
// on request, and a token hint that may be wrong.
TreePtr sample(std::string text = "(a b) c", std::size_t token_hint = 0) {
  Builder b(std::move(text), token_hint);
  b.start_node(ROOT);
  b.start_node(LIST);
  b.token(PUNCT, 1);
  b.token(WORD, 1);
  b.token(SPACE, 1);
  b.token(WORD, 1);
  b.token(PUNCT, 1);
  b.finish_node();
  b.token(SPACE, 1);
  b.start_node(PAIR);
  b.token(WORD, 1);
  b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

TEST(SyntaxTree, BuildsLosslessTreeWithRanges) {
  TreePtr tree = sample();
  Node root = Node::root(tree);
  EXPECT_EQ(root.text(), "(a b) c");
  EXPECT_EQ(dump(root, true),
            "ROOT@0..7\n"
            "  LIST@0..5\n"
            "    PUNCT \"(\"@0..1\n"
            "    WORD \"a\"@1..2\n"
            "    SPACE \" \"@2..3\n"
            "    WORD \"b\"@3..4\n"
            "    PUNCT \")\"@4..5\n"
            "  SPACE \" \"@5..6\n"
            "  PAIR@6..7\n"
            "    WORD \"c\"@6..7\n");
}

// a + b built as: checkpoint, WORD, then PAIR opened at the checkpoint; an empty marker node.
TreePtr with_empty_node() {
  Builder b("a+b");
  b.start_node(ROOT);
  Checkpoint cp = b.checkpoint();
  b.start_node(LIST);
  b.token(WORD, 1);
  b.finish_node();
  b.start_node_at(cp, PAIR);
  b.token(PUNCT, 1);
  b.start_node(LIST);
  b.finish_node();
  b.token(WORD, 1);
  b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

// "ab c": ROOT(LIST(WORD) PAIR(WORD) SPACE LIST(LIST(WORD))): sibling nodes side by side, and a
// node whose only child is a node.
TreePtr adjacent_nodes() {
  Builder b("ab c");
  b.start_node(ROOT);
  for (RawKind kind : {LIST, PAIR}) {
    b.start_node(kind);
    b.token(WORD, 1);
    b.finish_node();
  }
  b.token(SPACE, 1);
  b.start_node(LIST);
  b.start_node(LIST);
  b.token(WORD, 1);
  b.finish_node();
  b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

TEST(SyntaxTree, CheckpointWrapsChildrenBuiltBeforeIt) {
  TreePtr tree = with_empty_node();
  EXPECT_EQ(dump(Node::root(tree), true),
            "ROOT@0..3\n"
            "  PAIR@0..3\n"
            "    LIST@0..1\n"
            "      WORD \"a\"@0..1\n"
            "    PUNCT \"+\"@1..2\n"
            "    LIST@2..2\n"
            "    WORD \"b\"@2..3\n");
  // A token placed right after an empty node at the same offset still finds its siblings.
  Token b_token = *Node::root(tree).last_token();
  EXPECT_EQ(b_token.prev_sibling_or_token()->kind(), LIST);
  EXPECT_EQ(b_token.prev_sibling_or_token()->next_sibling_or_token()->text(), "b");
  EXPECT_FALSE(b_token.next_sibling_or_token());
}

TEST(SyntaxTree, NavigatesParentsChildrenAndSiblings) {
  Node root = Node::root(sample());
  Node list = *root.first_child();
  Node pair = *root.last_child();
  EXPECT_EQ(list.kind(), LIST);
  EXPECT_EQ(pair.kind(), PAIR);
  EXPECT_EQ(*list.next_sibling(), pair);
  EXPECT_EQ(*pair.prev_sibling(), list);
  EXPECT_FALSE(list.prev_sibling());
  EXPECT_EQ(list.next_sibling_or_token()->kind(), SPACE);
  EXPECT_EQ(*list.parent(), root);
  EXPECT_FALSE(root.parent());

  std::vector<std::string_view> kids;
  for (const Element& e : list.children_with_tokens()) kids.push_back(e.text());
  EXPECT_EQ(kids, (std::vector<std::string_view>{"(", "a", " ", "b", ")"}));
  int child_nodes = 0;
  for (const Node& n : root.children()) child_nodes += n.kind() == LIST || n.kind() == PAIR;
  EXPECT_EQ(child_nodes, 2);

  Token b = *list.last_token()->prev_token();
  EXPECT_EQ(b.text(), "b");
  EXPECT_EQ(b.prev_sibling_or_token()->text(), " ");
  EXPECT_EQ(list.last_token()->next_token()->text(), " ");  // crosses out of LIST
  std::vector<RawKind> up;
  for (const Node& n : pair.first_token()->ancestors()) up.push_back(n.kind());
  EXPECT_EQ(up, (std::vector<RawKind>{PAIR, ROOT}));

  std::vector<RawKind> pre;
  for (const Node& n : root.preorder()) pre.push_back(n.kind());
  EXPECT_EQ(pre, (std::vector<RawKind>{ROOT, LIST, PAIR}));

  // The walk over nodes is the whole walk without its tokens, and preorder its enter events, from
  // every node (an empty one, siblings side by side or between tokens, the root); nodes kept from
  // a walk stay what they were when the walk moves on.
  auto collect = [](const auto& range) {
    std::vector<Node> out;
    for (const Node& n : range) out.push_back(n);
    return out;
  };
  for (const TreePtr& tree : {sample(), with_empty_node(), adjacent_nodes()}) {
    for (const Node& start : Node::root(tree).preorder()) {
      std::vector<std::pair<WalkEventKind, Node>> whole;
      std::vector<Node> entered;
      for (const WalkEvent& e : start.walk()) {
        if (auto n = e.element.as_node()) {
          whole.emplace_back(e.kind, *n);
          if (e.kind == WalkEventKind::Enter) entered.push_back(*n);
        }
      }
      std::vector<std::pair<WalkEventKind, Node>> nodes;
      for (const NodeWalkEvent& e : start.node_walk()) nodes.emplace_back(e.kind, e.node);
      EXPECT_EQ(nodes, whole) << start.kind();
      EXPECT_EQ(collect(start.preorder()), entered);
      std::vector<Node> children;
      for (const Element& e : start.children_with_tokens())
        if (auto n = e.as_node()) children.push_back(*n);
      EXPECT_EQ(collect(start.children()), children);
    }
  }
}

TEST(SyntaxTree, TokenAtOffsetAndCoveringElement) {
  Node root = Node::root(sample());
  struct Case {
    std::uint32_t offset;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {0, nullptr, "("},
      {1, "(", "a"},
      {5, ")", " "},
      {7, "c", nullptr},
  };
  for (const Case& c : cases) {
    TokenAtOffset at = token_at_offset(root, c.offset);
    EXPECT_EQ(at.left ? at.left->text() : "", c.left ? c.left : "") << c.offset;
    EXPECT_EQ(at.right ? at.right->text() : "", c.right ? c.right : "") << c.offset;
  }
  Node list = *root.first_child();
  // Restricted to a node: its end offset sees only its own last token.
  TokenAtOffset at_end = token_at_offset(list, 5);
  EXPECT_EQ(at_end.left->text(), ")");
  EXPECT_FALSE(at_end.right);
  EXPECT_TRUE(token_at_offset(list, 6).none());

  EXPECT_EQ(covering_element(root, {1, 2}).text(), "a");
  EXPECT_EQ(covering_element(root, {1, 4}).kind(), LIST);
  EXPECT_EQ(covering_element(root, {3, 7}).kind(), ROOT);
  EXPECT_EQ(covering_element(root, {6, 6}).text(), "c");
}

std::string touching(const Node& root, std::uint32_t offset) {
  std::string shown;
  for (const Node& n : nodes_touching(root, offset)) {
    if (!shown.empty()) shown += " ";
    shown += std::string(name(n.kind())) + "@" + std::to_string(n.text_range().start) + ".." +
             std::to_string(n.text_range().end);
  }
  return shown;
}

TEST(SyntaxTree, NodesTouchingAnOffsetInPreorder) {
  struct Case {
    TreePtr tree;
    std::uint32_t offset;
    std::string nodes;
  };
  const Case cases[] = {
      {sample(), 0, "ROOT@0..7 LIST@0..5"},
      {sample(), 2, "ROOT@0..7 LIST@0..5"},
      {sample(), 5, "ROOT@0..7 LIST@0..5"},  // the end of LIST touches it
      {sample(), 6, "ROOT@0..7 PAIR@6..7"},
      {sample(), 7, "ROOT@0..7 PAIR@6..7"},
      {sample(), 8, ""},  // past the text
      {with_empty_node(), 1, "ROOT@0..3 PAIR@0..3 LIST@0..1"},
      {with_empty_node(), 2, "ROOT@0..3 PAIR@0..3 LIST@2..2"},
  };
  for (const Case& c : cases) EXPECT_EQ(touching(Node::root(c.tree), c.offset), c.nodes) << c.offset;
  // Below a node other than the root, and the same as the filtered walk at every offset.
  for (const TreePtr& tree : {sample(), with_empty_node(), adjacent_nodes()}) {
    const Node root = Node::root(tree);
    for (const Node& start : root.preorder()) {
      for (std::uint32_t offset = 0; offset <= root.len() + 1; ++offset) {
        std::vector<Node> walked;
        for (const Node& n : start.preorder()) {
          if (n.text_range().touches(offset)) walked.push_back(n);
        }
        EXPECT_EQ(nodes_touching(start, offset), walked) << offset;
      }
    }
  }
}

TEST(SyntaxTree, TokensSpelledWithinANode) {
  const Node root = Node::root(sample("(a a) a"));
  const Node empty = *Node::root(with_empty_node()).first_child()->last_child();
  const auto offsets = [](const std::vector<Token>& tokens) {
    std::vector<std::uint32_t> at;
    for (const Token& t : tokens) at.push_back(t.offset());
    return at;
  };
  struct Case {
    Node node;
    RawKind kind;
    std::string_view text;
    std::vector<std::uint32_t> offsets;
  };
  const std::vector<Case> cases = {
      {root, WORD, "a", {1, 3, 6}},
      {*root.first_child(), WORD, "a", {1, 3}},  // the list's own tokens only
      {*root.first_child()->next_sibling(), WORD, "a", {6}},
      {root, PUNCT, "a", {}},  // the kind must match too
      {root, WORD, "ab", {}},
      {empty, LIST, "", {}},  // no token at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(offsets(tokens_spelled(c.node, c.kind, c.text)), c.offsets) << c.node.offset();
}

// Builds on one thread share working memory: whatever ran before (a large build, one abandoned
// half way, one still open around this one) leaves no trace in the tree, nor does a wrong token
// hint, and the tree holds no capacity beyond its own size.
TEST(SyntaxTree, EarlierBuildsOnTheThreadLeaveNoTrace) {
  std::string expected = dump(Node::root(sample()), true);
  std::size_t expected_bytes = 0;
  std::thread([&] { expected_bytes = sample()->memory_bytes(); }).join();

  struct Case {
    const char* name;
    std::function<TreePtr()> build;  // builds the sample after (or inside) something else
  };
  const Case cases[] = {
      {"token hint far too large", [] { return sample("(a b) c", 10'000); }},
      {"token hint too small", [] { return sample("(a b) c", 2); }},
      // Past the thread's spare: its working arrays are freed as the tree is finished.
      {"large build before",
       [] {
         constexpr int kTokens = 200'000;
         Builder big(std::string(kTokens, 'x'));
         big.start_node(ROOT);
         for (int i = 0; i < kTokens; ++i) {
           big.start_node(LIST);
           big.token(WORD, 1);
           big.finish_node();
         }
         big.finish_node();
         // A block of a few MB on fresh pages: what was written into it reads back.
         TreePtr built = std::move(big).finish();
         EXPECT_EQ(built->node_count(), kTokens + 1u);
         EXPECT_EQ(built->text(), std::string(kTokens, 'x'));
         EXPECT_EQ(built->token_range(kTokens - 1), (TextRange{kTokens - 1, kTokens}));
         EXPECT_EQ(built->token_parent(kTokens - 1), kTokens - 1u);
         EXPECT_EQ(built->node_parent(kTokens - 1), built->root());
         return sample();
       }},
      {"abandoned build before",
       [] {
         {
           Builder abandoned("abc");
           abandoned.start_node(ROOT);
           abandoned.start_node(LIST);
           abandoned.token(WORD, 1);
           abandoned.start_node(PAIR);
           EXPECT_THROW(std::move(abandoned).finish(), std::logic_error);
         }
         return sample();
       }},
      {"inside an open build",
       [] {
         Builder outer("(a b) c");
         outer.start_node(ROOT);
         outer.start_node(LIST);
         outer.token(PUNCT, 1);
         Checkpoint cp = outer.checkpoint();
         TreePtr inner = sample();
         outer.token(WORD, 1);
         outer.start_node_at(cp, PAIR);
         outer.finish_node();
         outer.token(SPACE, 1);
         outer.token(WORD, 1);
         outer.token(PUNCT, 1);
         outer.finish_node();
         outer.token(SPACE, 1);
         outer.token(WORD, 1);
         outer.finish_node();
         EXPECT_EQ(dump(Node::root(std::move(outer).finish())),
                   "ROOT\n"
                   "  LIST\n"
                   "    PUNCT \"(\"\n"
                   "    PAIR\n"
                   "      WORD \"a\"\n"
                   "    SPACE \" \"\n"
                   "    WORD \"b\"\n"
                   "    PUNCT \")\"\n"
                   "  SPACE \" \"\n"
                   "  WORD \"c\"\n");
         return inner;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreePtr tree = c.build();
    EXPECT_EQ(dump(Node::root(tree), true), expected);
    EXPECT_TRUE(same_tree(tree, sample()));
    EXPECT_EQ(tree->memory_bytes(), expected_bytes);
  }
}

TreePtr build_pair(std::string text, RawKind inner, bool wrap) {
  Builder b(std::move(text));
  b.start_node(ROOT);
  if (wrap) b.start_node(inner);
  b.token(WORD, 1);
  b.token(WORD, 1);
  if (wrap) b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

TEST(SyntaxTree, StructuralEquality) {
  EXPECT_TRUE(same_tree(sample(), sample()));
  EXPECT_TRUE(same_tree(build_pair("ab", LIST, true), build_pair("ab", LIST, true)));
  EXPECT_FALSE(same_tree(build_pair("ab", LIST, true), build_pair("ab", PAIR, true)));
  EXPECT_FALSE(same_tree(build_pair("ab", LIST, true), build_pair("ac", LIST, true)));
  EXPECT_FALSE(same_tree(build_pair("ab", LIST, true), build_pair("ab", LIST, false)));
  EXPECT_FALSE(same_tree(sample(), nullptr));
  EXPECT_TRUE(same_tree(nullptr, nullptr));
}

TEST(SyntaxTree, RejectsMisuse) {
  {  // a checkpoint taken inside a node that has been finished since
    Builder b("ab");
    b.start_node(ROOT);
    b.start_node(LIST);
    b.token(WORD, 1);
    Checkpoint cp = b.checkpoint();
    b.finish_node();
    b.token(WORD, 1);
    EXPECT_THROW(b.start_node_at(cp, PAIR), std::logic_error);
  }
  {  // checkpoints used out of order
    Builder b("ab");
    b.start_node(ROOT);
    Checkpoint first = b.checkpoint();
    b.token(WORD, 1);
    Checkpoint second = b.checkpoint();
    b.token(WORD, 1);
    b.start_node_at(second, PAIR);
    EXPECT_THROW(b.start_node_at(first, LIST), std::logic_error);
  }
  {  // text not covered, nodes left open, two roots, tokens past the end
    Builder uncovered("ab");
    uncovered.start_node(ROOT);
    uncovered.token(WORD, 1);
    uncovered.finish_node();
    EXPECT_THROW(std::move(uncovered).finish(), std::logic_error);

    Builder open("a");
    open.start_node(ROOT);
    open.token(WORD, 1);
    EXPECT_THROW(std::move(open).finish(), std::logic_error);

    Builder two("ab");
    two.start_node(ROOT);
    two.token(WORD, 1);
    two.finish_node();
    two.start_node(ROOT);
    two.token(WORD, 1);
    two.finish_node();
    EXPECT_THROW(std::move(two).finish(), std::logic_error);

    Builder past("a");
    past.start_node(ROOT);
    EXPECT_THROW(past.token(WORD, 2), std::logic_error);
    past.finish_node();
    EXPECT_THROW(past.finish_node(), std::logic_error);
  }
  {  // tokens cut up front that stop short of the text, or run past it
    auto short_cut = [](std::string_view, std::vector<std::uint32_t>& starts,
                        std::vector<std::uint8_t>& kinds) {
      starts = {0, 1};
      kinds = {WORD};
    };
    auto long_cut = [](std::string_view, std::vector<std::uint32_t>& starts,
                       std::vector<std::uint8_t>& kinds) {
      starts = {0, 1, 3};
      kinds = {WORD, WORD};
    };
    EXPECT_THROW(Builder("ab", +short_cut), std::logic_error);
    EXPECT_THROW(Builder("ab", +long_cut), std::logic_error);
  }
}

TEST(SyntaxTree, DeepTreesWalkCompareAndDestroyWithoutRecursion) {
  constexpr int kDepth = 200'000;
  auto build = [] {
    Builder b(std::string(kDepth, 'x'));
    for (int i = 0; i < kDepth; ++i) {
      b.start_node(LIST);
      b.token(WORD, 1);
    }
    for (int i = 0; i < kDepth; ++i) b.finish_node();
    return std::move(b).finish();
  };
  TreePtr a = build();
  TreePtr b = build();
  EXPECT_TRUE(same_tree(a, b));
  Node root = Node::root(a);
  std::size_t nodes = 0;
  for (const Node& n : root.preorder()) nodes += n.kind() == LIST;
  EXPECT_EQ(nodes, static_cast<std::size_t>(kDepth));
  std::size_t events = 0;
  for (const WalkEvent& e : root.walk()) events += e.element.is_token();
  EXPECT_EQ(events, 2u * kDepth);  // enter and leave per token
  std::size_t left = 0;
  for (const NodeWalkEvent& e : root.node_walk()) left += e.kind == WalkEventKind::Leave;
  EXPECT_EQ(left, static_cast<std::size_t>(kDepth));
  Token deepest = *root.last_token();
  std::size_t ancestors = 0;
  for (const Node& n : deepest.ancestors()) ancestors += n.kind() == LIST;
  EXPECT_EQ(ancestors, static_cast<std::size_t>(kDepth));
  EXPECT_EQ(covering_element(root, {kDepth - 1, kDepth}).text(), "x");
  EXPECT_EQ(nodes_touching(root, kDepth).size(), static_cast<std::size_t>(kDepth));
}

// "x+x+...+x" of `terms` words, each in a LIST, wrapped pair by pair from the left as a parser
// wraps a chain of operators: ROOT(PAIR(PAIR(LIST + LIST) + LIST)). With `cut`, its tokens are
// cut up front; otherwise added one by one after a token hint of their count. The kinds of the
// pairs, the root and the last word may be others.
TreePtr long_chain(std::uint32_t terms, bool cut, RawKind pair = PAIR, RawKind root = ROOT,
                   RawKind last_word = WORD) {
  std::string text;
  for (std::uint32_t i = 0; i + 1 < terms; ++i) text += "x+";
  text += 'x';
  auto cut_words = [](std::string_view t, std::vector<std::uint32_t>& starts,
                      std::vector<std::uint8_t>& kinds) {
    starts.clear();
    kinds.clear();
    for (std::uint32_t i = 0; i < t.size(); ++i) {
      starts.push_back(i);
      kinds.push_back(t[i] == 'x' ? WORD : PUNCT);
    }
    starts.push_back(static_cast<std::uint32_t>(t.size()));
  };
  std::optional<Builder> made;
  if (cut) {
    made.emplace(text, +cut_words);
    EXPECT_EQ(made->cut_count(), text.size());
  } else {
    made.emplace(text, text.size());
  }
  Builder& b = *made;
  b.start_node(root);
  Checkpoint cp = b.checkpoint();
  for (std::uint32_t i = 0; i < terms; ++i) {
    if (i > 0) {
      b.start_node_at(cp, pair);
      b.token(PUNCT, 1);
    }
    b.start_node(LIST);
    b.token(i + 1 == terms ? last_word : RawKind{WORD}, 1);
    b.finish_node();
    if (i > 0) b.finish_node();
  }
  b.finish_node();
  return std::move(b).finish();
}

// Past a size, a tree keeps its builder's arrays instead of copying them into one block; it reads
// the same, and a later build on the thread starts from clean arrays.
TEST(SyntaxTree, OutsizedTreesReadAsSmallOnesDo) {
  constexpr std::uint32_t kTerms = 1'000'000;
  constexpr std::uint32_t kLength = 2 * kTerms - 1;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "tokens cut up front" : "tokens added one by one");
    TreePtr tree = long_chain(kTerms, cut);
    EXPECT_TRUE(same_tree(tree, long_chain(kTerms, !cut)));
    EXPECT_EQ(tree->token_count(), kLength);
    EXPECT_EQ(tree->node_count(), 2u * kTerms);  // a LIST per word, a PAIR per operator, ROOT
    EXPECT_EQ(tree->memory_bytes(), long_chain(kTerms, cut)->memory_bytes());
    Node root = Node::root(tree);
    Node top = *root.first_child();
    EXPECT_EQ(top.kind(), PAIR);
    EXPECT_EQ(top.text_range(), (TextRange{0, kLength}));
    // The last word: its LIST, beside the operator, under the top PAIR, beside the PAIR below.
    Token last = *root.last_token();
    Node list = last.parent();
    EXPECT_EQ(list.kind(), LIST);
    EXPECT_EQ(list.prev_sibling_or_token()->text(), "+");
    EXPECT_EQ(*list.parent(), top);
    Node below = *list.prev_sibling();
    EXPECT_EQ(below.kind(), PAIR);
    EXPECT_EQ(below.text_range(), (TextRange{0, kLength - 2}));
    EXPECT_EQ(*below.next_sibling(), list);
    EXPECT_EQ(below.next_sibling_or_token()->text(), "+");
    // The first word sits as deep as the chain is long.
    std::size_t pairs = 0;
    for (const Node& n : root.first_token()->ancestors()) pairs += n.kind() == PAIR;
    EXPECT_EQ(pairs, kTerms - 1);
    EXPECT_EQ(covering_element(root, {kLength - 1, kLength}).text(), "x");
    // Walks over nodes move on from a PAIR far below the top to the LIST beside it.
    std::size_t lists = 0;
    for (const Node& n : root.preorder()) lists += n.kind() == LIST;
    EXPECT_EQ(lists, kTerms);
    std::size_t left = 0;
    for (const NodeWalkEvent& e : top.node_walk()) left += e.kind == WalkEventKind::Leave;
    EXPECT_EQ(left, 2u * kTerms - 1);
    EXPECT_EQ(dump(Node::root(sample()), true), dump(Node::root(sample("(a b) c", 7)), true));
  }
}

// How a chain nested on the right ends at the bottom: in a word, in an empty node after a word,
// or in an empty node alone.
enum class ChainEnd { Word, EmptyAfterWord, Empty };

// `depth` LISTs, each a PUNCT and the next LIST, as a parser nests `- - ... x`; under ROOT, or
// wrapped in PAIR(PUNCT chain PUNCT) so that an outer node ends in a token again.
TreePtr right_chain(std::uint32_t depth, ChainEnd end, bool closed) {
  std::string text(depth, '-');
  if (end != ChainEnd::Empty) text += 'x';
  if (closed) text = "(" + text + ")";
  Builder b(text, text.size());
  b.start_node(ROOT);
  if (closed) {
    b.start_node(PAIR);
    b.token(PUNCT, 1);
  }
  for (std::uint32_t i = 0; i < depth; ++i) {
    b.start_node(LIST);
    b.token(PUNCT, 1);
  }
  if (end != ChainEnd::Empty) b.token(WORD, 1);
  if (end != ChainEnd::Word) {
    b.start_node(PAIR);
    b.finish_node();
  }
  for (std::uint32_t i = 0; i < depth; ++i) b.finish_node();
  if (closed) {
    b.token(PUNCT, 1);
    b.finish_node();
  }
  b.finish_node();
  return std::move(b).finish();
}

// `depth` PAIRs nested on the left, each the one below and a PUNCT, as a parser wraps `x+...+`
// with no token in front; at the bottom a WORD or an empty LIST; under ROOT, or inside
// PAIR(PUNCT chain) so that an outer node starts with a token again.
TreePtr left_chain(std::uint32_t depth, bool empty_bottom, bool opened) {
  std::string text(depth, '+');
  if (!empty_bottom) text = "x" + text;
  if (opened) text = "(" + text;
  Builder b(text, text.size());
  b.start_node(ROOT);
  if (opened) {
    b.start_node(PAIR);
    b.token(PUNCT, 1);
  }
  const Checkpoint cp = b.checkpoint();
  b.start_node(LIST);
  if (!empty_bottom) b.token(WORD, 1);
  b.finish_node();
  for (std::uint32_t i = 0; i < depth; ++i) {
    b.start_node_at(cp, PAIR);
    b.token(PUNCT, 1);
    b.finish_node();
  }
  if (opened) b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

// A node's start and end are worked out from its first and last child, or kept beside the tree
// where the way down is long; either way they are where a walk over the tokens enters and leaves
// the node, for every shape: chains on either side around the length a lookup walks, chains
// ending in an empty node, chains long enough for the tree to keep its builder's arrays, and
// chains inside a node that starts or ends in a token.
TEST(SyntaxTree, NodeRangesMatchAWalkOverTheTokens) {
  std::vector<std::pair<std::string, TreePtr>> trees = {
      {"sample", sample()},
      {"empty node", with_empty_node()},
      {"adjacent nodes", adjacent_nodes()},
      {"left chain", long_chain(1000, false)},
  };
  for (std::uint32_t depth : {1u, 15u, 16u, 17u, 18u, 33u, 34u, 1000u}) {
    for (ChainEnd end : {ChainEnd::Word, ChainEnd::EmptyAfterWord, ChainEnd::Empty}) {
      for (bool closed : {false, true}) {
        trees.emplace_back("chain " + std::to_string(depth) + " end " +
                               std::to_string(static_cast<int>(end)) + (closed ? " closed" : ""),
                           right_chain(depth, end, closed));
      }
    }
    for (bool empty_bottom : {false, true}) {
      for (bool opened : {false, true}) {
        trees.emplace_back("left chain " + std::to_string(depth) + (empty_bottom ? " empty" : "") +
                               (opened ? " opened" : ""),
                           left_chain(depth, empty_bottom, opened));
      }
    }
  }
  // Past the size at which a tree adopts its builder's arrays; a pass over every node's range
  // that walked each spine to its end would take some 10^12 steps here.
  trees.emplace_back("outsized left chain", left_chain(2'000'000, true, true));
  trees.emplace_back("outsized chain", right_chain(2'000'000, ChainEnd::EmptyAfterWord, true));
  for (const auto& [name, tree] : trees) {
    EXPECT_EQ(testing_util::ranges_unlike_walk(tree), std::vector<std::string>{}) << name;
  }
  const TreePtr& outsized = trees.back().second;
  const Node root = Node::root(outsized);
  EXPECT_EQ(nodes_touching(root, 2'000'002).size(), 2'000'003u);  // ROOT, PAIR, the LISTs, PAIR
  EXPECT_EQ(covering_element(root, {1'000'000, 1'000'001}).text(), "-");
}

// ROOT(WORD x `words`), each word after an empty LIST at its offset when `empties`, and one more
// empty LIST at the end.
TreePtr flat(std::uint32_t words, bool empties) {
  Builder b(std::string(words, 'w'));
  b.start_node(ROOT);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (empties) {
      b.start_node(LIST);
      b.finish_node();
    }
    b.token(WORD, 1);
  }
  if (empties) {
    b.start_node(LIST);
    b.finish_node();
  }
  b.finish_node();
  return std::move(b).finish();
}

// A select list's shape: ROOT(LIST(PAIR(WORD) PUNCT SPACE ...)) of `items` items whose words are
// 1 to 7 bytes long, so a guess from the offsets alone lands near the item but rarely on it; every
// 1000th item is an empty PAIR.
TreePtr wide_list(std::uint32_t items) {
  std::vector<std::uint32_t> lengths;
  std::string text;
  for (std::uint32_t i = 0; i < items; ++i) {
    const std::uint32_t len = i % 1000 == 999 ? 0 : 1 + (i * 2654435761u >> 29) % 7;
    lengths.push_back(len);
    text += std::string(len, 'w') + ", ";
  }
  Builder b(text, text.size());
  b.start_node(ROOT);
  b.start_node(LIST);
  for (std::uint32_t len : lengths) {
    b.start_node(PAIR);
    if (len > 0) b.token(WORD, len);
    b.finish_node();
    b.token(PUNCT, 1);
    b.token(SPACE, 1);
  }
  b.finish_node();
  b.finish_node();
  return std::move(b).finish();
}

// ROOT(LIST(WORD) LIST(LIST(... LIST(WORD))) WORD x `after`): a word `depth` LISTs deep that open
// and close around it alone, between a word in a node that closes before it and words after.
TreePtr wrapped(std::uint32_t depth, std::uint32_t after) {
  Builder b(std::string(2 + after, 'w'));
  b.start_node(ROOT);
  b.start_node(LIST);
  b.token(WORD, 1);
  b.finish_node();
  for (std::uint32_t i = 0; i < depth; ++i) b.start_node(LIST);
  b.token(WORD, 1);
  for (std::uint32_t i = 0; i < depth; ++i) b.finish_node();
  for (std::uint32_t i = 0; i < after; ++i) b.token(WORD, 1);
  b.finish_node();
  return std::move(b).finish();
}

// Only some tokens keep their parent; every token's parent, slot and siblings still come out as
// the children spans say, whichever sampled token is nearest and however the tree is nested
// between them: lists around the sampling interval, empty nodes at a token's offset, chains
// nested on the left (the first word under a million PAIRs) and on the right (the end of a chain
// two million deep closing at one token), a word under nodes that open and close around it alone,
// a wide list searched among three million children.
TEST(SyntaxTree, TokenParentsMatchTheChildrenSpans) {
  constexpr std::uint32_t kEvery = Tree::kTokenSampleEvery;
  std::vector<std::pair<std::string, TreePtr>> trees = {
      {"sample", sample()},
      {"empty node", with_empty_node()},
      {"adjacent nodes", adjacent_nodes()},
      {"wide list", wide_list(1'000'000)},
      {"left chain", long_chain(1'000'000, true)},
      {"outsized right chain", right_chain(2'000'000, ChainEnd::EmptyAfterWord, true)},
  };
  for (std::uint32_t words : {1u, 2u, kEvery - 1, kEvery, kEvery + 1, 2 * kEvery + 1, 1000u}) {
    for (bool empties : {false, true}) {
      trees.emplace_back("flat " + std::to_string(words) + (empties ? " with empties" : ""),
                         flat(words, empties));
    }
  }
  for (std::uint32_t depth : {1u, 2 * kEvery, 100'000u}) {
    for (std::uint32_t after : {0u, kEvery}) {
      trees.emplace_back("wrapped " + std::to_string(depth) + " before " + std::to_string(after),
                         wrapped(depth, after));
    }
  }
  for (std::uint32_t terms : {2u, kEvery, kEvery + 1, 1000u}) {
    trees.emplace_back("left chain " + std::to_string(terms), long_chain(terms, false));
  }
  for (std::uint32_t depth : {1u, kEvery - 1, kEvery, kEvery + 1, 3 * kEvery + 5, 1000u}) {
    for (ChainEnd end : {ChainEnd::Word, ChainEnd::EmptyAfterWord, ChainEnd::Empty}) {
      for (bool closed : {false, true}) {
        trees.emplace_back("right chain " + std::to_string(depth) + " end " +
                               std::to_string(static_cast<int>(end)) + (closed ? " closed" : ""),
                           right_chain(depth, end, closed));
      }
    }
  }
  for (const auto& [name, tree] : trees) {
    EXPECT_EQ(testing_util::token_places_unlike_spans(tree), std::vector<std::string>{}) << name;
  }
  // The first word of the left chain and what a cursor makes of it.
  const Token first = *Node::root(trees[4].second).first_token();
  EXPECT_EQ(first.next_sibling_or_token(), std::nullopt);
  EXPECT_EQ(first.parent().next_sibling_or_token()->text(), "+");
  EXPECT_EQ(first.ancestors().begin()->kind(), LIST);
  // A tree without tokens keeps no samples.
  Builder b("");
  b.start_node(ROOT);
  b.finish_node();
  TreePtr empty = std::move(b).finish();
  EXPECT_EQ(empty->token_count(), 0u);
  EXPECT_EQ(Node::root(empty).first_token(), std::nullopt);
}

// The parents of the tokens spelling a text, from every node of trees of several shapes, whether
// asked token by token (few tokens) or read off the subtree's child lists (many): the same nodes
// as each token's own parent, once per token.
TEST(SyntaxTree, ParentsOfTokensSpelledFromEveryNode) {
  const std::vector<TreePtr> trees = {
      sample("(a a) a"), with_empty_node(), adjacent_nodes(), long_chain(200, false),
      right_chain(50, ChainEnd::EmptyAfterWord, true), wide_list(300), flat(40, true),
  };
  const std::pair<RawKind, std::string_view> spellings[] = {
      {WORD, "a"},  {WORD, "x"},  {WORD, "w"}, {WORD, "wwww"},
      {PUNCT, "+"}, {PUNCT, ","}, {PUNCT, "-"},
  };
  auto indices = [](const std::vector<Node>& nodes) {
    std::vector<std::uint32_t> out;
    for (const Node& n : nodes) out.push_back(n.index());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::size_t asked = 0;
  for (const TreePtr& tree : trees) {
    for (const Node& node : Node::root(tree).preorder()) {
      for (const auto& [kind, text] : spellings) {
        std::vector<Node> expected;
        for (const Token& token : tokens_spelled(node, kind, text))
          expected.push_back(token.parent());
        asked += expected.size();
        EXPECT_EQ(indices(parents_of_tokens_spelled(node, kind, text)), indices(expected))
            << text << " under node " << node.index();
      }
    }
  }
  EXPECT_GT(asked, 10'000u);
  // A subtree of many tokens, where how many are spelled so is estimated from a part of them:
  // spellings found nowhere, at a seventh of the words (searched) and at every comma (a pass).
  const TreePtr wide = wide_list(40'000);
  const Node root = Node::root(wide);
  for (const auto& [kind, text] : {std::pair<RawKind, std::string_view>{WORD, "x"},
                                   {WORD, "wwwwwww"}, {PUNCT, ","}}) {
    std::vector<Node> expected;
    for (const Token& token : tokens_spelled(root, kind, text)) expected.push_back(token.parent());
    EXPECT_EQ(indices(parents_of_tokens_spelled(root, kind, text)), indices(expected)) << text;
  }
}

// Kinds are kept in a byte each while every kind of the tree fits in one; a kind past that keeps
// all of them in two, in a small tree and in one that adopts its builder's arrays alike.
TEST(SyntaxTree, KindsPastAByteKeepTwoBytes) {
  constexpr RawKind kWideNode = 300;
  constexpr RawKind kWideToken = 0xFFFF;
  // "ab": ROOT(node(WORD token)), with either kind made wide.
  auto build = [](RawKind node, RawKind token) {
    Builder b("ab");
    b.start_node(ROOT);
    b.start_node(node);
    b.token(WORD, 1);
    b.token(token, 1);
    b.finish_node();
    b.finish_node();
    return std::move(b).finish();
  };
  const TreePtr narrow = build(LIST, WORD);
  struct Case {
    RawKind node;
    RawKind token;
  };
  for (const Case& c : {Case{kWideNode, WORD}, Case{LIST, kWideToken}, Case{kWideNode, kWideToken}}) {
    const TreePtr wide = build(c.node, c.token);
    EXPECT_EQ(wide->node_kind(0), c.node);
    EXPECT_EQ(wide->node_kind(wide->root()), ROOT);
    EXPECT_EQ(wide->token_kind(0), WORD);
    EXPECT_EQ(wide->token_kind(1), c.token);
    EXPECT_TRUE(same_tree(wide, build(c.node, c.token)));
    EXPECT_FALSE(same_tree(wide, narrow));
    // A byte more for each of 2 tokens and 2 nodes.
    EXPECT_EQ(wide->memory_bytes(), narrow->memory_bytes() + 4) << c.node << " " << c.token;
  }
  EXPECT_EQ(narrow->node_kind(0), LIST);
  EXPECT_EQ(narrow->token_kind(1), WORD);

  constexpr std::uint32_t kTerms = 1'000'000;
  const TreePtr outsized_narrow = long_chain(kTerms, true);
  const TreePtr outsized_wide = long_chain(kTerms, true, kWideNode);
  EXPECT_EQ(Node::root(outsized_wide).first_child()->kind(), kWideNode);
  EXPECT_EQ(outsized_wide->token_kind(outsized_wide->token_count() - 1), WORD);
  EXPECT_EQ(outsized_wide->memory_bytes(),
            outsized_narrow->memory_bytes() + outsized_wide->token_count() +
                outsized_wide->node_count());
  EXPECT_FALSE(same_tree(outsized_wide, outsized_narrow));

  // A kind past a byte late, after a long run of narrow ones (the root's, or the last token's,
  // whose cut kind was narrow), in a tree carved into one block (cut up front or not, alike) and
  // in one that adopts its builder's arrays: every earlier kind reads back as before.
  struct Late {
    RawKind root;
    RawKind last_word;
  };
  for (std::uint32_t terms : {1'000u, kTerms}) {
    for (bool cut : {false, true}) {
      if (terms == kTerms && !cut) continue;  // outsized, tokens cut up front as the parser does
      const TreePtr narrow_chain = terms == kTerms ? outsized_narrow : long_chain(terms, cut);
      for (const Late& late : {Late{kWideNode, WORD}, Late{ROOT, kWideToken}}) {
        SCOPED_TRACE(std::to_string(terms) + (cut ? " cut " : " ") + std::to_string(late.root));
        const TreePtr tree = long_chain(terms, cut, PAIR, late.root, late.last_word);
        if (terms != kTerms) {
          EXPECT_TRUE(same_tree(tree, long_chain(terms, !cut, PAIR, late.root, late.last_word)));
        }
        EXPECT_EQ(tree->memory_bytes(),
                  narrow_chain->memory_bytes() + tree->token_count() + tree->node_count());
        std::size_t unlike = 0;
        for (std::uint32_t n = 0; n < tree->node_count(); ++n) {
          const RawKind expected = n == tree->root() ? late.root : narrow_chain->node_kind(n);
          unlike += tree->node_kind(n) != expected;
        }
        for (std::uint32_t t = 0; t < tree->token_count(); ++t) {
          const bool last = t + 1 == tree->token_count();
          unlike += tree->token_kind(t) != (last ? late.last_word : narrow_chain->token_kind(t));
        }
        EXPECT_EQ(unlike, 0u);
      }
    }
  }
}

TEST(SyntaxTree, SharedAcrossThreads) {
  TreePtr tree = sample();
  std::vector<std::thread> readers;
  std::vector<std::string> dumps(4);
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([tree, &dumps, i] {
      for (int round = 0; round < 200; ++round) dumps[i] = dump(Node::root(tree));
    });
  }
  for (auto& t : readers) t.join();
  for (const auto& d : dumps) EXPECT_EQ(d, dump(Node::root(tree)));
}

}  // namespace
}  // namespace quilm::syntax
