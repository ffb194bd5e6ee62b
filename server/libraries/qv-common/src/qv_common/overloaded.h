#pragma once

namespace qv_common {

// One visitor from several lambdas, for std::visit over a variant.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace qv_common
