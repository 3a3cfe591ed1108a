#include "core/async/actor.h"

#include <typeinfo>

namespace vt {

// Out of line: inlined where the executor's type is known (an io_context's,
// say), g++ 12 follows the strand branch that can never be taken there and warns
// of a read past the end of the executor (-Warray-bounds).
Strand strandOn(const asio::any_io_executor& executor) {
    // asio 1.22's target<T>() casts without checking the type; compare it first.
    if (executor.target_type() == typeid(Strand)) return *executor.target<Strand>();
    return asio::make_strand(executor);
}

}  // namespace vt
