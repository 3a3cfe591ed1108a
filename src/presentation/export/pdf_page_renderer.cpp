#include "presentation/export/pdf_page_renderer.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

namespace vt {

namespace {

// The module's open function, loaded on first use and kept for the process
// (poppler's settings and colour profiles stay with it); nullptr, logged
// once, when the module or its function cannot be found.
// dlopen searches the run path of the object that calls it. That is the
// executable, unless a tool that wraps dlopen (a sanitizer's interceptor, a
// profiler) calls it in our stead; the folders the executable's own run path
// names are therefore tried as well, by full path.
void* openModule(std::string& error) {
    if (void* module = ::dlopen(PDFPageRenderer::kModuleName, RTLD_NOW | RTLD_LOCAL)) return module;
    const char* reason = ::dlerror();
    error = reason ? reason : "unknown error";
    void* program = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (!program || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) {
        return nullptr;
    }
    // Dl_serinfo is followed by its strings: a buffer of the size dlinfo asked for, aligned for the struct.
    std::vector<Dl_serinfo> buffer(size.dls_size / sizeof(Dl_serinfo) + 1);
    auto* folders = buffer.data();
    folders->dls_size = size.dls_size;
    folders->dls_cnt = size.dls_cnt;
    if (::dlinfo(program, RTLD_DI_SERINFO, folders) != 0) return nullptr;
    for (unsigned i = 0; i < folders->dls_cnt; ++i) {
        const std::string path = std::string(folders->dls_serpath[i].dls_name) + "/" + PDFPageRenderer::kModuleName;
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
    return nullptr;
}

PDFPageRenderer::OpenFunction moduleOpenFunction() {
    static const PDFPageRenderer::OpenFunction function = []() -> PDFPageRenderer::OpenFunction {
        std::string error;
        void* module = openModule(error);
        void* symbol = module ? ::dlsym(module, PDFPageRenderer::kOpenFunctionName) : nullptr;
        if (module && !symbol) {
            const char* reason = ::dlerror();
            error = reason ? reason : "unknown error";
        }
        if (!symbol) {
            LogChannel::presentation().log(AppLogLevel::error, std::string("PDFPageRenderer: Cannot load ") +
                                                                   PDFPageRenderer::kModuleName + ": " + error);
            return nullptr;
        }
        return reinterpret_cast<PDFPageRenderer::OpenFunction>(symbol);
    }();
    return function;
}

}  // namespace

std::unique_ptr<PDFPageRenderer> PDFPageRenderer::open(int fd) {
    const auto openInModule = moduleOpenFunction();
    if (!openInModule) return nullptr;
    return std::unique_ptr<PDFPageRenderer>(openInModule(fd));
}

namespace {

// x / 255 rounded as poppler rounds it, so that a pixel laid on white here is
// the very pixel poppler's own pass would make.
inline unsigned char div255(unsigned x) { return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8); }

inline void onWhite(const unsigned char* colour, unsigned char cover, unsigned char* out) {
    const unsigned paper = (255u - cover) * 255u;
    out[0] = div255(paper + cover * unsigned{colour[0]});
    out[1] = div255(paper + cover * unsigned{colour[1]});
    out[2] = div255(paper + cover * unsigned{colour[2]});
}

}  // namespace

void PDFPageRenderer::Bitmap::rowsOnWhite(int first, int count, unsigned char* out, int outStride) const {
    for (int y = first; y < first + count; ++y, out += outStride) {
        const unsigned char* colour = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        const unsigned char* cover = alpha + static_cast<std::ptrdiff_t>(y) * alphaStride;
        int x = 0;
        // Most of a slide is bare paper or solid paint: eight pixels at a time.
        for (; x + 8 <= width; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, cover + x, sizeof eight);
            if (eight == 0) {
                std::memset(out + 3 * x, 0xff, 24);
            } else if (eight == ~std::uint64_t{0}) {
                std::memcpy(out + 3 * x, colour + 3 * x, 24);
            } else {
                for (int i = x; i < x + 8; ++i) onWhite(colour + 3 * i, cover[i], out + 3 * i);
            }
        }
        for (; x < width; ++x) onWhite(colour + 3 * x, cover[x], out + 3 * x);
    }
}

}  // namespace vt
