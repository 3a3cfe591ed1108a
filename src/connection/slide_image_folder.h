#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/posix_file.h"

namespace vt {

// A folder of exported slide images, opened once and then listed and read
// relative to that open folder. No link is ever followed: a link where the
// folder is expected fails the opening, a link or any other entry that is not
// a regular file fails its read, so nothing outside the folder is sent to a phone.
class SlideImageFolder {
public:
    // Fails with the errno text when the folder cannot be opened as a folder.
    static std::shared_ptr<const SlideImageFolder> open(const std::filesystem::path& folder, std::string& error);

    // The names of the entries that are not hidden (not starting with "."), in
    // listing order; none when the folder cannot be read.
    std::optional<std::vector<std::string>> visibleEntryNames() const;
    // Appends the whole file `name` to `out`; on failure returns the reason and
    // leaves `out` as it was. The page cache is left alone: the images are read
    // again at every replay and export, and the private temporary folder is
    // normally in memory (tmpfs) anyway, where dropping pages saves nothing.
    std::optional<std::string> appendFile(const std::string& name, Bytes& out) const;

private:
    explicit SlideImageFolder(UniqueFd fd) : fd_(std::move(fd)) {}
    const UniqueFd fd_;
};

// The slide images of a listing: names whose extension, lower-cased, is
// exactly "jpeg", sorted as text (so "10.jpeg" comes before "2.jpeg").
std::vector<std::string> slideImageFileNames(std::vector<std::string> names);

// The slide number a file name carries: the name with every "SlidesData." and
// then every ".jpeg" removed must be a decimal number (leading zeros and a
// plus sign allowed) of at most 65535. "7.jpeg" and "SlidesData.007.jpeg" both give 7.
std::optional<std::uint16_t> slideNumberFromFileName(std::string_view name);

}  // namespace vt
