#include "core/heap_settings.h"

#include <cstdlib>

namespace vt {

void applyHeapSettings() {
    void* block = std::malloc(kHeapSeedBlockBytes);
    // Kept from the optimiser, which may drop a block that is freed unused.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

}  // namespace vt
