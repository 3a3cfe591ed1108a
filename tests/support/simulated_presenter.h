#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "presentation/clients/script_engine.h"

namespace vt::test {

// A stand-in for PowerPoint and Keynote behind the script host: it recognises
// exactly the script texts the presenter clients send, answers them from a small
// in-memory model, and refuses anything else as not compilable. It is also the
// workspace (installed applications, attached screens). Safe to change from a
// test while the script queue is running scripts against it.
//
//   auto sim = std::make_shared<SimulatedPresenter>();
//   sim->installPowerPoint().open(SimulatedPresenter::App::powerPoint, SimulatedPresenter::deck("Talk", 5));
//   sim->play(SimulatedPresenter::App::powerPoint, 3);
class SimulatedPresenter final : public ScriptEngine, public ApplicationWorkspace {
public:
    enum class App : std::uint8_t { powerPoint, keynote };
    // What a script asks; PowerPoint's activate-only script counts as startFromCurrent.
    enum class ScriptKind : std::uint8_t {
        name,
        playing,
        currentSlide,
        count,
        notes,
        start,
        startFromCurrent,
        exportSlides,
        identity,
        // The setup guide's scripts: the automation probe of either application and PowerPoint's preflight.
        automationProbe,
        preflight,
    };

    struct Document {
        std::string name;
        std::optional<std::string> path;  // where it is saved; none for a new document
        std::vector<std::string> notes;   // one entry per slide
        bool hasUnsavedChanges = false;
    };

    // A document named `name` with `slides` slides whose notes are "Notes <n>".
    static Document deck(std::string name, int slides, std::optional<std::string> path = std::nullopt);

    static constexpr long long kNoSuchObjectError = -1728;
    static constexpr long long kPermissionDeniedError = -1743;
    static constexpr long long kApplicationNotRunningError = -600;

    // ---- Building the scene ----
    SimulatedPresenter& installPowerPoint();
    // Installs Keynote under one of its bundle identifiers ("com.apple.Keynote" or "com.apple.iWork.Keynote").
    SimulatedPresenter& installKeynote(const std::string& bundleIdentifier = "com.apple.Keynote");
    SimulatedPresenter& uninstall(App app);
    // Opens `document` in front of the others.
    SimulatedPresenter& open(App app, Document document);
    SimulatedPresenter& closeAll(App app);
    SimulatedPresenter& play(App app, int slide = 1);
    SimulatedPresenter& stop(App app);
    SimulatedPresenter& goToSlide(App app, int slide);
    SimulatedPresenter& setUnsavedChanges(App app, bool unsaved);
    SimulatedPresenter& setScreenCount(int count);
    // Every script to `app` is refused for lack of the automation permission (-1743).
    SimulatedPresenter& denyAutomation(App app, bool denied = true);
    // PowerPoint's answer to the setup preflight: it writes a PDF of `pages` pages at the
    // script's path (none for 0) and then, when `failAfterWriting` is given, fails with
    // that error number. By default it writes one page and succeeds.
    SimulatedPresenter& setPreflightOutcome(int pages, std::optional<long long> failAfterWriting = std::nullopt);
    // Keynote answers its current-slide question with error -1728 (which the script turns into 0).
    SimulatedPresenter& setKeynoteCurrentSlideUnavailable(bool unavailable = true);

    // ---- Overriding answers (each applies to the next `times` matching scripts; -1 for all) ----
    // The script fails with this error dictionary.
    SimulatedPresenter& failScript(App app, ScriptKind kind, ScriptErrorDictionary error, int times = -1);
    // The script fails with this error number and a message.
    SimulatedPresenter& failScript(App app, ScriptKind kind, long long errorNumber, int times = -1);
    // The script returns `result` (none: returns nothing at all).
    SimulatedPresenter& answerScript(App app, ScriptKind kind, std::optional<ScriptValue> result, int times = -1);
    // Runs on the script queue before each recognised script is answered; may block to hold the queue.
    void setScriptHook(std::function<void(App, ScriptKind)> hook);

    // ---- Inspection ----
    struct ExecutedScript {
        std::optional<App> app;  // none for a script that was not recognised
        std::optional<ScriptKind> kind;
        std::string source;
    };
    std::vector<ExecutedScript> executedScripts() const;
    std::vector<ScriptKind> executedKinds(App app) const;
    std::size_t scriptCount() const;
    void clearHistory();
    bool isPlaying(App app) const;
    int currentSlide(App app) const;
    int activationCount(App app) const;
    // The presenter-view choice of PowerPoint's last start; none before one.
    std::optional<bool> lastPresenterViewChoice() const;
    // Where the last export wrote to (the PDF for PowerPoint, the folder for Keynote).
    std::optional<std::filesystem::path> lastExportLocation(App app) const;

    // ---- ScriptEngine and ApplicationWorkspace ----
    ScriptExecution execute(const std::string& source) override;
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const override;
    int attachedScreenCount() const override;

    // The file Keynote writes for slide n of an export: "SlidesData.<n>.jpeg".
    static std::string keynoteImageName(int slide);

private:
    struct AppState {
        bool installed = false;
        std::string bundleIdentifier;
        std::vector<Document> documents;  // front first
        bool playing = false;
        int currentSlide = 1;
        bool automationDenied = false;
        int activations = 0;
        std::optional<std::filesystem::path> lastExport;
    };
    struct Override {
        App app;
        ScriptKind kind;
        int remaining;  // -1: forever
        ScriptExecution answer;
    };

    AppState& state(App app) { return app == App::powerPoint ? powerPoint_ : keynote_; }
    const AppState& state(App app) const { return app == App::powerPoint ? powerPoint_ : keynote_; }
    struct Recognised {
        Recognised(App a, ScriptKind k, std::int64_t n = 0, bool withPresenterView = false, std::string where = {})
            : app(a), kind(k), slide(n), presenterView(withPresenterView), location(std::move(where)) {}
        App app;
        ScriptKind kind;
        std::int64_t slide = 0;      // notes
        bool presenterView = false;  // PowerPoint start
        std::string location;        // export, preflight
        std::string specifier;       // Keynote
    };
    std::optional<Recognised> recognise(const std::string& source) const;
    ScriptExecution answer(const Recognised& script);
    ScriptExecution answerPowerPoint(const Recognised& script);
    ScriptExecution answerKeynote(const Recognised& script);

    mutable std::mutex mutex_;
    AppState powerPoint_;
    AppState keynote_;
    int screenCount_ = 1;
    int preflightPages_ = 1;
    std::optional<long long> preflightFailure_;
    bool keynoteCurrentSlideUnavailable_ = false;
    std::optional<bool> lastPresenterView_;
    std::vector<Override> overrides_;
    std::vector<ExecutedScript> history_;
    std::function<void(App, ScriptKind)> hook_;
};

// A small valid PDF with `pages` empty pages of 320 x 240 points.
void writeFixturePdf(const std::filesystem::path& file, int pages);
// A small valid JPEG whose grey level depends on `shade`.
std::vector<std::uint8_t> makeFixtureJpeg(int shade);

}  // namespace vt::test
