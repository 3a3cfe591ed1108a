#include "platform/linux/x11_keyboard_layouts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "core/text.h"
#include "platform/linux/x11_display.h"

namespace vt::platform {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Long enough for any real rules-names value; the property is read no further.
constexpr long kMaxPropertyLongs = 1024;

}  // namespace

std::vector<std::string> parseXkbRulesNames(std::string_view value) {
    const auto fields = split(value, '\0');
    std::vector<std::string> layouts;
    if (fields.size() < 3 || fields[2].empty()) return layouts;
    const auto names = split(fields[2], ',');
    const auto variants = fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string_view>{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        // The server's text; it ends up in a mail, so only valid UTF-8 goes on.
        std::string layout = sanitizedUtf8(names[i]);
        if (i < variants.size() && !variants[i].empty()) layout += "(" + sanitizedUtf8(variants[i]) + ")";
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

std::vector<std::string> x11KeyboardLayouts(const std::string& displayName) {
    auto connection = X11Connection::open(displayName, X11Connection::LossReport::quiet);
    if (!connection) return {};
    Display* display = connection->display();
    const Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, kMaxPropertyLongs, False,
                                          XA_STRING, &type, &format, &count, &after, &data);
    std::vector<std::string> layouts;
    if (status == Success && data && type == XA_STRING && format == 8)
        layouts = parseXkbRulesNames(std::string_view(reinterpret_cast<const char*>(data), count));
    if (data) XFree(data);
    return layouts;
}

}  // namespace vt::platform
