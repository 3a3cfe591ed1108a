#include "guide/toolkit/animated.h"

namespace vt {

namespace {
// The guide animates on the GUI thread only.
const Transaction* innermost = nullptr;
}  // namespace

Transaction::Transaction(std::optional<Curve> curve) : curve_(std::move(curve)), outer_(innermost) { innermost = this; }

Transaction::~Transaction() { innermost = outer_; }

std::optional<Curve> Transaction::current() {
    if (!innermost) return std::nullopt;
    return innermost->curve_;
}

}  // namespace vt
