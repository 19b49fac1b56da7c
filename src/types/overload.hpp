// Overload: builds one visitor for std::visit out of several lambdas.
#pragma once

namespace quilm::types {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace quilm::types
