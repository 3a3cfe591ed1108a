#include "connection/slide_image_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vt {

namespace {

constexpr std::string_view kKeynotePrefix = "SlidesData.";
constexpr std::string_view kImageSuffix = ".jpeg";
constexpr std::string_view kImageExtension = "jpeg";

std::string errnoText(int error) { return std::system_category().message(error); }

// Every non-overlapping occurrence of `what`, from left to right.
std::string removingOccurrences(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(what, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        at = found + what.size();
    }
    out.append(text.substr(at));
    return out;
}

bool hasImageExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name that starts with its only dot has no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    return std::equal(extension.begin(), extension.end(), kImageExtension.begin(), kImageExtension.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

}  // namespace

std::shared_ptr<const SlideImageFolder> SlideImageFolder::open(const std::filesystem::path& folder,
                                                               std::string& error) {
    auto fd = openNoFollow(folder, O_RDONLY | O_DIRECTORY);
    if (!fd.isOpen()) {
        error = errnoText(errno);
        return nullptr;
    }
    return std::shared_ptr<const SlideImageFolder>(new SlideImageFolder(std::move(fd)));
}

std::optional<std::vector<std::string>> SlideImageFolder::visibleEntryNames() const {
    std::vector<std::string> names;
    if (folderNames(fd_.get(), names)) return std::nullopt;
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
    return names;
}

std::optional<std::string> SlideImageFolder::appendFile(const std::string& name, Bytes& out) const {
    std::error_code openError;
    const auto file = openRegularFileAt(fd_.get(), name.c_str(), openError);
    if (openError == std::errc::invalid_argument) return "Not a regular file";
    if (openError) return errnoText(openError.value());

    const auto start = out.size();
    out.resize(start + static_cast<std::size_t>(file.size));
    std::size_t filled = 0;
    // Reads past the size fstat() gave land here: the read that finds the end
    // of the file does not grow (and so move) the image read so far.
    std::uint8_t beyond[4096];
    while (true) {
        const auto room = out.size() - start - filled;
        const auto n = room > 0 ? ::read(file.fd.get(), out.data() + start + filled, room)
                                : ::read(file.fd.get(), beyond, sizeof beyond);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            out.resize(start);
            return errnoText(error);
        }
        if (n == 0) break;
        // The file grew since fstat(): keep what came and read on.
        if (room == 0) out.insert(out.end(), beyond, beyond + n);
        filled += static_cast<std::size_t>(n);
    }
    out.resize(start + filled);
    return std::nullopt;
}

std::vector<std::string> slideImageFileNames(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !hasImageExtension(name); });
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::uint16_t> slideNumberFromFileName(std::string_view name) {
    const auto number = removingOccurrences(removingOccurrences(name, kKeynotePrefix), kImageSuffix);
    std::string_view digits = number;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace vt
