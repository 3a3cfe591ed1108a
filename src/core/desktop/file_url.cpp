/*
 * Builds a file URL byte by byte from the absolute form of a path, or from the path as given when
 * that form can't be determined.
 */
#include "core/desktop/file_url.h"

#include <cctype>
#include <cstring>

namespace vt {

std::string fileUrl(const std::filesystem::path& file) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute.string()) {
        if (std::isalnum(c) || std::strchr("-._~/!$&'()*+,;=:@", c)) {
            url += static_cast<char>(c);
        } else {
            // A space (0x20) becomes %20; a UTF-8 character gets one escape per byte.
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xf];
        }
    }
    return url;
}

}  // namespace vt
