#include "core/heap_settings.h"

#include <cstddef>
#include <cstdlib>

namespace vt {

namespace {
// The block mapped and freed at start.
constexpr std::size_t kHeapSeedBlockBytes = 4u << 20;
}  // namespace

void applyHeapSettings() {
    void* block = std::malloc(kHeapSeedBlockBytes);
    // Kept from the optimiser, which may drop a block that is freed unused.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

}  // namespace vt
