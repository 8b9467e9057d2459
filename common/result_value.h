// The value type a callback's result stands for, for the wrappers that run a
// callback and hand back its result as one `Result`: `Result<T>` stands for
// T, any other type for itself.
#pragma once

#include "common/error.h"

namespace plumwick {

template <class R>
struct ResultValue {
  using type = R;
};
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <class R>
using ResultValueT = typename ResultValue<R>::type;

}  // namespace plumwick
