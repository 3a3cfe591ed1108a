// Fuzz target: the slide image cache's "manifest.json" reader. A manifest read
// back from disk is outside input; whatever it holds, every accepted file name
// must stay inside its entry folder, and an accepted manifest must survive
// encoding and decoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presentation/export/slide_image_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = vt::SlideImageCache::decodeManifest(text);
    if (!manifest) return 0;
    if (manifest->schemaVersion != 1 || manifest->files.empty()) std::abort();
    for (const auto& file : manifest->files) {
        const auto& name = file.name;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            std::abort();
    }
    if (vt::SlideImageCache::decodeManifest(vt::SlideImageCache::encodeManifest(*manifest)) != manifest) std::abort();
    return 0;
}
