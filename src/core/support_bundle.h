#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/async/caller_work.h"
#include "core/log_writer.h"

namespace vt {

// Why a support bundle could not be made.
class SupportBundleError : public std::runtime_error {
public:
    enum class Kind {
        stagingFailed,   // the staging or candidates folder, or the diagnostics file, could not be made
        zipFailed,       // the archive could not be made or put in place
        bundleTooLarge,  // even the diagnostics file alone makes too large an archive
    };

    SupportBundleError(Kind kind, std::string underlying);

    Kind kind() const { return kind_; }
    // The platform's description of the failure; empty for bundleTooLarge.
    const std::string& underlying() const { return underlying_; }

private:
    Kind kind_;
    std::string underlying_;
};

// Makes the zip archive a support mail carries: "diagnostics.txt" and copies of
// the newest log day files that fit below a size limit. Builds in the given
// folder, which must be private to this user (it lives in the private temporary
// folder); links found there are never followed. Keeps no state between calls.
class SupportBundleBuilder {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kNamePrefix = "vantorelle-desktop-support";
    static constexpr const char* kDiagnosticsFileName = "diagnostics.txt";
    // The size a mail attachment can have at most without most providers refusing it.
    static constexpr std::int64_t kDefaultMaxBundleBytes = 10'485'760;
    // Bundles stay for the user to attach again for a week, then go at the next build.
    static constexpr std::chrono::seconds kBundleRetention{604'800};
    // At most eight day files are offered to the bundle, newest first.
    static constexpr std::size_t kMaxLogFiles = 8;

    SupportBundleBuilder(std::shared_ptr<JsonLinesFileLogWriter> writer, std::filesystem::path supportDirectory,
                         std::int64_t maxBundleBytes, Clock now = &std::chrono::system_clock::now);

    // "Support" in the private temporary folder; no value when that folder cannot be trusted.
    static std::optional<std::filesystem::path> defaultSupportDirectory(std::error_code& error);

    // "vantorelle-desktop-support-20250131-140509-123" for 2025-01-31T14:05:09.123Z,
    // the same in every locale and time zone.
    static std::string makeBundleName(std::chrono::system_clock::time_point date);
    // Whether `fileName` is one of the builder's own: a bundle name, alone or
    // followed by anything (".zip", "-candidates", a zip being written).
    static bool isBundleEntryName(std::string_view fileName);

    // Builds on a worker thread and completes `token` with the archive's path, or
    // with the SupportBundleError, exactly once, on the token's executor.
    template <class Token>
    auto createBundle(std::string name, std::string diagnosticsText, Token&& token) const;

    // The synchronous build; throws SupportBundleError. The staging and candidates
    // folders are gone when it returns or throws.
    std::filesystem::path buildBundle(const std::string& name, const std::string& diagnosticsText) const;

    // Deletes the builder's own entries of the support folder last modified more
    // than a week ago. A link is removed itself, never what it points to.
    void pruneOldBundles() const;

    const std::filesystem::path& supportDirectory() const { return supportDirectory_; }
    std::int64_t maxBundleBytes() const { return maxBundleBytes_; }

private:
    static asio::any_io_executor workerExecutor();

    std::shared_ptr<JsonLinesFileLogWriter> writer_;
    std::filesystem::path supportDirectory_;
    std::int64_t maxBundleBytes_;
    Clock now_;
};

template <class Token>
auto SupportBundleBuilder::createBundle(std::string name, std::string diagnosticsText, Token&& token) const {
    return asio::async_initiate<Token, void(std::exception_ptr, std::filesystem::path)>(
        [builder = *this](auto handler, std::string name, std::string text) {
            using H = decltype(handler);
            detail::CallerWork<asio::associated_executor_t<H>> work(asio::get_associated_executor(handler));
            auto shared = std::make_shared<H>(std::move(handler));
            asio::post(workerExecutor(), [builder, shared, work = std::move(work), name = std::move(name),
                                          text = std::move(text)]() mutable {
                // The caller's side goes before its counted work, so that its
                // run() cannot return while this thread still holds a piece of it.
                auto counted = std::move(work);
                std::exception_ptr error;
                std::filesystem::path archive;
                try {
                    archive = builder.buildBundle(name, text);
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, [shared = std::move(shared), error, archive = std::move(archive)]() mutable {
                    (*shared)(error, std::move(archive));
                });
            });
        },
        token, std::move(name), std::move(diagnosticsText));
}

}  // namespace vt
