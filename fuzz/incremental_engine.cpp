// Fuzzes the incremental engine against a from-scratch evaluation: the input picks a random query
// graph (cycles, value-dependent dependencies, capped values, failing leaves, pushed notes,
// durability firewalls and their durable-looking readers), then a run of input changes (records
// released and made again included), each followed by questions in the order the input picks;
// every answer must equal the reference's. The long run of what the unit tests check on fixed
// seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "incremental/tests/differential_model.hpp"

namespace {

using namespace quilm::inc::differential;

// Choices read from the fuzz input, one or two bytes each; 0 once it is used up.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t operator()(std::size_t n) {
    std::size_t value = next();
    if (n > 256) value = value << 8 | next();
    return value % n;
  }
  bool done() const { return at_ >= size_; }

 private:
  std::size_t next() { return at_ < size_ ? data_[at_++] : 0; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices pick(data, size);
  Graph graph(1 + pick(16), pick);
  for (int step = 0; step < 64 && !pick.done(); ++step) {
    graph.change(pick, false);
    const Reference reference(graph.setups());
    for (std::size_t n = 1 + pick(8); n > 0; --n) {
      const Question q{static_cast<int>(pick(graph.setups().size())), static_cast<Kind>(pick(5)),
                       pick(2) == 0};
      const std::string got = engine_answer(graph.storage(), graph.nodes(), q);
      const std::string want = reference.answer(q);
      if (got != want) {
        std::fprintf(stderr, "step %d, %s: engine %s, reference %s\n", step, describe(q).c_str(),
                     got.c_str(), want.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
