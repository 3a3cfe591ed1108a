/*
 * Answers the presenter scripts from an in-memory scene, so tests run without the real
 * applications. A script enters at execute, which has recognise match its text, records it in the
 * history, runs the hook and passes the match to answer. There a queued override wins first, then
 * a denied permission, then a missing application, and otherwise answerPowerPoint or answerKeynote
 * reads and changes the scene. The builder and inspection methods touch the same scene from the
 * test's thread, so mutex_ guards it. Exports write real files through the two fixture functions
 * at the end, so their target folders must exist beforehand.
 */
#include "support/simulated_presenter.h"

#include <turbojpeg.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "presentation/clients/presenter_scripts.h"

namespace vt::test {
namespace {

constexpr long long kApplicationNotFoundError = -10814;

// The number goes into the error dictionary as decimal text, so -1728 is stored as "-1728".
ScriptExecution failure(long long number, const std::string& message) {
    return ScriptExecution::failed(
        {{kScriptErrorNumberKey, std::to_string(number)}, {kScriptErrorMessageKey, message}});
}

ScriptExecution returning(ScriptValue value) { return ScriptExecution::finished(std::move(value)); }

// Reads the script string literal that starts right after `marker`, undoing its escapes.
std::optional<std::string> literalAfter(const std::string& source, const std::string& marker) {
    const auto start = source.find(marker);
    if (start == std::string::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = start + marker.size(); i < source.size(); ++i) {
        const char c = source[i];
        if (c == '"') return out;
        if (c == '\\') {
            if (++i >= source.size()) return std::nullopt;
            out += source[i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// The pattern must have the number as its first capture group. The group may hold more digits than
// 64 bits can take; std::stoll then throws, and the script counts as having no number instead of
// the exception escaping.
std::optional<std::int64_t> numberAfter(const std::string& source, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(source, match, pattern)) return std::nullopt;
    try {
        return std::stoll(match[1].str());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The length of notes is the slide count everywhere in the simulator, so deck("Talk", 3) is a
// three-slide document with "Notes 1" to "Notes 3". Zero slides gives a document without any.
SimulatedPresenter::Document SimulatedPresenter::deck(std::string name, int slides, std::optional<std::string> path) {
    Document d;
    d.name = std::move(name);
    d.path = std::move(path);
    for (int i = 1; i <= slides; ++i) d.notes.push_back("Notes " + std::to_string(i));
    return d;
}

std::string SimulatedPresenter::keynoteImageName(int slide) { return "SlidesData." + std::to_string(slide) + ".jpeg"; }

// ---- Building ----

SimulatedPresenter& SimulatedPresenter::installPowerPoint() {
    std::lock_guard lock(mutex_);
    powerPoint_.installed = true;
    powerPoint_.bundleIdentifier = "com.microsoft.Powerpoint";
    return *this;
}

// Keynote scripts name the identifier they address, and answer compares it with this one. Calling
// this again swaps the identifier but keeps the open documents and the playing state.
SimulatedPresenter& SimulatedPresenter::installKeynote(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    keynote_.installed = true;
    keynote_.bundleIdentifier = bundleIdentifier;
    return *this;
}

// Clears just the flag: documents, slide position and counters stay and are back in use after a
// new install call.
SimulatedPresenter& SimulatedPresenter::uninstall(App app) {
    std::lock_guard lock(mutex_);
    state(app).installed = false;
    return *this;
}

// The front of the vector is the active document that the answers refer to. Opening another one
// therefore also ends a running show and returns to slide 1, because the position belonged to the
// previous front document.
SimulatedPresenter& SimulatedPresenter::open(App app, Document document) {
    std::lock_guard lock(mutex_);
    auto& s = state(app);
    s.documents.insert(s.documents.begin(), std::move(document));
    s.playing = false;
    s.currentSlide = 1;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::closeAll(App app) {
    std::lock_guard lock(mutex_);
    auto& s = state(app);
    s.documents.clear();
    s.playing = false;
    return *this;
}

// Neither an open document nor the slide's range is checked. Without a document, PowerPoint's
// scripts still report no show, whereas Keynote's playing script returns the flag as set here.
SimulatedPresenter& SimulatedPresenter::play(App app, int slide) {
    std::lock_guard lock(mutex_);
    state(app).playing = true;
    state(app).currentSlide = slide;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::stop(App app) {
    std::lock_guard lock(mutex_);
    state(app).playing = false;
    return *this;
}

// Moves the position without starting a show. PowerPoint's position script goes on answering 0
// until playing is set and a document is open.
SimulatedPresenter& SimulatedPresenter::goToSlide(App app, int slide) {
    std::lock_guard lock(mutex_);
    state(app).currentSlide = slide;
    return *this;
}

// Affects the front document alone, and does nothing when none is open.
SimulatedPresenter& SimulatedPresenter::setUnsavedChanges(App app, bool unsaved) {
    std::lock_guard lock(mutex_);
    if (!state(app).documents.empty()) state(app).documents.front().hasUnsavedChanges = unsaved;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::setScreenCount(int count) {
    std::lock_guard lock(mutex_);
    screenCount_ = count;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::denyAutomation(App app, bool denied) {
    std::lock_guard lock(mutex_);
    state(app).automationDenied = denied;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::setPreflightOutcome(int pages, std::optional<long long> failAfterWriting) {
    std::lock_guard lock(mutex_);
    preflightPages_ = pages;
    preflightFailure_ = failAfterWriting;
    return *this;
}

SimulatedPresenter& SimulatedPresenter::setKeynoteCurrentSlideUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    keynoteCurrentSlideUnavailable_ = unavailable;
    return *this;
}

// Overrides are searched in the order they were added. One with times -1 stays in place and hides
// later ones for the same application and kind, so queue the limited ones first.
SimulatedPresenter& SimulatedPresenter::failScript(App app, ScriptKind kind, ScriptErrorDictionary error, int times) {
    std::lock_guard lock(mutex_);
    overrides_.push_back({app, kind, times, ScriptExecution::failed(std::move(error))});
    return *this;
}

SimulatedPresenter& SimulatedPresenter::failScript(App app, ScriptKind kind, long long errorNumber, int times) {
    std::lock_guard lock(mutex_);
    overrides_.push_back({app, kind, times, failure(errorNumber, "Simulated error " + std::to_string(errorNumber))});
    return *this;
}

SimulatedPresenter& SimulatedPresenter::answerScript(App app, ScriptKind kind, std::optional<ScriptValue> result,
                                                     int times) {
    std::lock_guard lock(mutex_);
    overrides_.push_back({app, kind, times, ScriptExecution::finished(std::move(result))});
    return *this;
}

// Replaces the previous hook; an empty function removes it. A script already past the copy made in
// execute still runs the old one.
void SimulatedPresenter::setScriptHook(std::function<void(App, ScriptKind)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// ---- Inspection ----

std::vector<SimulatedPresenter::ExecutedScript> SimulatedPresenter::executedScripts() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::vector<SimulatedPresenter::ScriptKind> SimulatedPresenter::executedKinds(App app) const {
    std::lock_guard lock(mutex_);
    std::vector<ScriptKind> out;
    for (const auto& s : history_) {
        // Unrecognised scripts have no application, and an empty optional never equals a value, so
        // they are left out here although scriptCount includes them.
        if (s.app == app && s.kind) out.push_back(*s.kind);
    }
    return out;
}

std::size_t SimulatedPresenter::scriptCount() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

void SimulatedPresenter::clearHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

bool SimulatedPresenter::isPlaying(App app) const {
    std::lock_guard lock(mutex_);
    return state(app).playing;
}

int SimulatedPresenter::currentSlide(App app) const {
    std::lock_guard lock(mutex_);
    return state(app).currentSlide;
}

int SimulatedPresenter::activationCount(App app) const {
    std::lock_guard lock(mutex_);
    return state(app).activations;
}

std::optional<bool> SimulatedPresenter::lastPresenterViewChoice() const {
    std::lock_guard lock(mutex_);
    return lastPresenterView_;
}

std::optional<std::filesystem::path> SimulatedPresenter::lastExportLocation(App app) const {
    std::lock_guard lock(mutex_);
    return state(app).lastExport;
}

// ---- Workspace ----

std::optional<std::filesystem::path> SimulatedPresenter::urlForApplication(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    for (const AppState* s : {&powerPoint_, &keynote_}) {
        if (s->installed && s->bundleIdentifier == bundleIdentifier) {
            return std::filesystem::path("/Applications") / (bundleIdentifier + ".app");
        }
    }
    return std::nullopt;
}

int SimulatedPresenter::attachedScreenCount() const {
    std::lock_guard lock(mutex_);
    return screenCount_;
}

// ---- Scripts ----

std::optional<SimulatedPresenter::Recognised> SimulatedPresenter::recognise(const std::string& source) const {
    using namespace vt::scripts;
    const App ppt = App::powerPoint;
    if (source == powerPointName()) return Recognised{ppt, ScriptKind::name};
    if (source == powerPointSlideshow()) return Recognised{ppt, ScriptKind::playing};
    if (source == powerPointPosition()) return Recognised{ppt, ScriptKind::currentSlide};
    if (source == powerPointCount()) return Recognised{ppt, ScriptKind::count};
    if (source == powerPointActivate()) return Recognised{ppt, ScriptKind::startFromCurrent};
    if (source == powerPointIdentity()) return Recognised{ppt, ScriptKind::identity};
    // The choice is found by building both variants of the start script and seeing which one
    // matches.
    for (bool presenterView : {true, false}) {
        if (source == powerPointStart(presenterView)) return Recognised{ppt, ScriptKind::start, 0, presenterView};
    }
    static const std::regex pptNotes("set targetSlide to slide (-?[0-9]+) of active presentation");
    // For "set targetSlide to slide 3 of active presentation" n is 3, and the script is accepted
    // only if powerPointNotes(3) gives back the whole source. The expression alone would also
    // accept a longer or altered script.
    if (auto n = numberAfter(source, pptNotes); n && source == powerPointNotes(*n)) {
        return Recognised{ppt, ScriptKind::notes, *n};
    }
    if (auto path = literalAfter(source, "save active presentation in (POSIX file \"");
        path && source == powerPointExport(*path)) {
        return Recognised{ppt, ScriptKind::exportSlides, 0, false, *path};
    }
    if (source == powerPointAutomationProbe()) return Recognised{ppt, ScriptKind::automationProbe};
    static const std::regex preflightCount("repeat while \\(count of slides\\) > (-?[0-9]+)");
    // A preflight script carries two arguments, and both must be read before it can be rebuilt.
    // The number is kept in slide, but the answer takes its page count from setPreflightOutcome.
    if (auto path = literalAfter(source, "save preflightPresentation in (POSIX file \"")) {
        if (auto n = numberAfter(source, preflightCount); n && source == powerPointPreflight(*path, *n)) {
            return Recognised{ppt, ScriptKind::preflight, *n, false, *path};
        }
    }

    const std::string prefix = "    tell application id \"";
    // Comparing at position 0 requires the script to start with this text, including its four
    // leading spaces. Anything that reaches this point without it is no Keynote script either.
    if (source.rfind(prefix, 0) != 0) return std::nullopt;
    const auto bundleIdentifier = literalAfter(source, prefix);
    if (!bundleIdentifier) return std::nullopt;
    const std::string app = keynoteApplicationSpecifier(*bundleIdentifier);
    Recognised r{App::keynote, ScriptKind::name};
    // Any identifier is accepted here; whether Keynote is installed under it is decided later in
    // answer, which reports an application error and not a compile failure.
    r.specifier = *bundleIdentifier;
    // Returns a copy of r, so slide and location have to be filled in before this is called.
    auto is = [&](ScriptKind kind) {
        r.kind = kind;
        return r;
    };
    if (source == keynoteName(app)) return is(ScriptKind::name);
    if (source == keynotePlaying(app)) return is(ScriptKind::playing);
    if (source == keynoteCurrentSlide(app)) return is(ScriptKind::currentSlide);
    if (source == keynoteCount(app)) return is(ScriptKind::count);
    if (source == keynoteStart(app)) return is(ScriptKind::start);
    if (source == keynoteStartFromCurrent(app)) return is(ScriptKind::startFromCurrent);
    if (source == keynoteIdentity(app)) return is(ScriptKind::identity);
    if (source == keynoteAutomationProbe(app)) return is(ScriptKind::automationProbe);
    static const std::regex keynoteNotesPattern("presenter notes of slide (-?[0-9]+) of front document");
    if (auto n = numberAfter(source, keynoteNotesPattern); n && source == keynoteNotes(app, *n)) {
        r.slide = *n;
        return is(ScriptKind::notes);
    }
    if (auto folder = literalAfter(source, "export doc to (POSIX file \"");
        folder && source == keynoteExport(app, *folder)) {
        r.location = *folder;
        return is(ScriptKind::exportSlides);
    }
    return std::nullopt;
}

ScriptExecution SimulatedPresenter::execute(const std::string& source) {
    const auto script = recognise(source);
    std::function<void(App, ScriptKind)> hook;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the hook and the answer, so a test can already see a script that the
        // hook is holding up, and also one that will be refused.
        history_.push_back({script ? std::optional(script->app) : std::nullopt,
                            script ? std::optional(script->kind) : std::nullopt, source});
        // The hook is copied so that it can run after the lock is released. It may block or call
        // this object's other methods; with the non-recursive mutex held, such a call would
        // deadlock, and a blocking hook would stop the test from changing the scene.
        hook = hook_;
    }
    if (!script) return ScriptExecution::notCompilable();
    if (hook) hook(script->app, script->kind);
    // The lock is taken afresh in answer, so changes made by the hook or by the test meanwhile
    // count for this script.
    return answer(*script);
}

// Holds the lock until the answer is complete; answerPowerPoint and answerKeynote rely on that and
// must not lock again. An overridden script returns before reaching them, so it changes nothing in
// the scene: an overridden start adds no activation and starts no show.
ScriptExecution SimulatedPresenter::answer(const Recognised& script) {
    std::unique_lock lock(mutex_);
    for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
        if (it->app != script.app || it->kind != script.kind || it->remaining == 0) continue;
        // Copied first because the erase below destroys the stored one.
        ScriptExecution answer = it->answer;
        // With times 2 the first match leaves 1 and the second reaches 0 and removes the entry. A
        // negative count fails the first test and is never lowered. Erasing invalidates the
        // iterator, which is harmless only because the loop is left right after.
        if (it->remaining > 0 && --it->remaining == 0) overrides_.erase(it);
        return answer;
    }
    const AppState& s = state(script.app);
    const std::string appName = script.app == App::powerPoint ? "Microsoft PowerPoint" : "Keynote";
    // Tested before installation, so a denied application reports the permission error even when
    // it is not installed.
    if (s.automationDenied) {
        return failure(kPermissionDeniedError, "Not authorized to send Apple events to " + appName + ".");
    }
    // Keynote installed under one identifier is not found by a script addressed to the other.
    // PowerPoint scripts carry no identifier, so for them the flag alone decides.
    if (!s.installed || (script.app == App::keynote && script.specifier != s.bundleIdentifier)) {
        return failure(kApplicationNotFoundError, "Application can't be found.");
    }
    return script.app == App::powerPoint ? answerPowerPoint(script) : answerKeynote(script);
}

ScriptExecution SimulatedPresenter::answerPowerPoint(const Recognised& script) {
    AppState& s = powerPoint_;
    const bool hasDocument = !s.documents.empty();
    // Points into the documents vector, which stays valid because the caller holds the lock and no
    // case below adds or removes documents.
    const Document* doc = hasDocument ? &s.documents.front() : nullptr;
    const auto noPresentation = [] { return failure(kNoSuchObjectError, "Can't get active presentation."); };
    switch (script.kind) {
        case ScriptKind::name: return returning(doc ? ScriptValue::text(doc->name) : ScriptValue::missingValue());
        case ScriptKind::playing: return returning(ScriptValue::boolean(doc && s.playing));
        // 0 means no running show. Keynote differs: it reports its position whenever a document is
        // open, playing or not.
        case ScriptKind::currentSlide: return returning(ScriptValue::integer(doc && s.playing ? s.currentSlide : 0));
        case ScriptKind::count:
            if (!doc) return noPresentation();
            return returning(ScriptValue::integer(static_cast<std::int64_t>(doc->notes.size())));
        case ScriptKind::notes:
            if (!doc) return noPresentation();
            // Slides count from 1 and the vector from 0, so with five slides 1 to 5 are valid and
            // slide 5 reads index 4. Outside that range the answer is a missing value, not an
            // error.
            if (script.slide < 1 || script.slide > static_cast<std::int64_t>(doc->notes.size())) {
                return returning(ScriptValue::missingValue());
            }
            return returning(ScriptValue::text(doc->notes[static_cast<std::size_t>(script.slide - 1)]));
        case ScriptKind::start:
            // Counted before the document check, so a start that fails for want of a presentation
            // still shows in activationCount.
            ++s.activations;
            if (!doc) return noPresentation();
            s.playing = true;
            s.currentSlide = 1;
            lastPresenterView_ = script.presenterView;
            return returning(ScriptValue::missingValue());
        // Brings the application forward and no more: playing and the slide stay as they were, and
        // no document is needed.
        case ScriptKind::startFromCurrent: ++s.activations; return returning(ScriptValue::missingValue());
        case ScriptKind::exportSlides: {
            if (!doc) return noPresentation();
            const std::filesystem::path pdf(script.location);
            std::error_code ec;
            // The error_code overload turns a missing or unreadable folder into a script failure
            // instead of an exception.
            if (!std::filesystem::is_directory(pdf.parent_path(), ec)) return failure(-1708, "Can't save the file.");
            writeFixturePdf(pdf, static_cast<int>(doc->notes.size()));
            s.lastExport = pdf;
            return returning(ScriptValue::missingValue());
        }
        case ScriptKind::automationProbe:
            return returning(ScriptValue::integer(static_cast<std::int64_t>(s.documents.size())));
        // Works without an open presentation. The file is written and its location stored before
        // the configured failure is returned, so setPreflightOutcome(2, -1728) leaves a two-page
        // PDF behind and still fails. With 0 pages no file appears, yet the location is recorded.
        case ScriptKind::preflight: {
            ++s.activations;
            const std::filesystem::path pdf(script.location);
            std::error_code ec;
            if (!std::filesystem::is_directory(pdf.parent_path(), ec)) return failure(-1708, "Can't save the file.");
            if (preflightPages_ > 0) writeFixturePdf(pdf, preflightPages_);
            s.lastExport = pdf;
            if (preflightFailure_)
                return failure(*preflightFailure_, "Simulated error " + std::to_string(*preflightFailure_));
            return returning(ScriptValue::missingValue());
        }
        case ScriptKind::identity:
            if (!doc) return returning(ScriptValue::missingValue());
            return returning(ScriptValue::list({ScriptValue::text(doc->path.value_or("")),
                                                ScriptValue::boolean(!doc->hasUnsavedChanges),
                                                ScriptValue::integer(static_cast<std::int64_t>(doc->notes.size()))}));
    }
    return ScriptExecution::notCompilable();
}

ScriptExecution SimulatedPresenter::answerKeynote(const Recognised& script) {
    AppState& s = keynote_;
    const Document* doc = s.documents.empty() ? nullptr : &s.documents.front();
    const auto noDocument = [] { return failure(kNoSuchObjectError, "Can't get front document."); };
    switch (script.kind) {
        case ScriptKind::name: return returning(doc ? ScriptValue::text(doc->name) : ScriptValue::missingValue());
        case ScriptKind::playing: return returning(ScriptValue::boolean(s.playing));
        case ScriptKind::currentSlide:
            // The script itself answers Keynote's -1728 with 0.
            if (!doc || keynoteCurrentSlideUnavailable_) return returning(ScriptValue::integer(0));
            return returning(ScriptValue::integer(s.currentSlide));
        case ScriptKind::count:
            if (!doc) return noDocument();
            return returning(ScriptValue::integer(static_cast<std::int64_t>(doc->notes.size())));
        case ScriptKind::notes:
            if (!doc) return noDocument();
            if (script.slide < 1 || script.slide > static_cast<std::int64_t>(doc->notes.size())) {
                return returning(ScriptValue::missingValue());
            }
            return returning(ScriptValue::text(doc->notes[static_cast<std::size_t>(script.slide - 1)]));
        case ScriptKind::start:
        // Both kinds start a show, unlike PowerPoint's activate-only script. They differ in the
        // position: start goes to slide 1, the other keeps the current slide.
        case ScriptKind::startFromCurrent:
            ++s.activations;
            if (!doc) return noDocument();
            s.playing = true;
            if (script.kind == ScriptKind::start) s.currentSlide = 1;
            return returning(ScriptValue::missingValue());
        case ScriptKind::exportSlides: {
            if (!doc) return noDocument();
            const std::filesystem::path folder(script.location);
            std::error_code ec;
            if (!std::filesystem::is_directory(folder, ec)) return failure(-1708, "Can't export to that folder.");
            for (std::size_t i = 0; i < doc->notes.size(); ++i) {
                // The shade counts from 0 and the file name from 1, so the first slide becomes
                // SlidesData.1.jpeg with shade 0 and neighbouring slides get different greys.
                const auto jpeg = makeFixtureJpeg(static_cast<int>(i));
                std::ofstream out(folder / keynoteImageName(static_cast<int>(i) + 1), std::ios::binary);
                out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            }
            s.lastExport = folder;
            return returning(ScriptValue::missingValue());
        }
        case ScriptKind::automationProbe:
            return returning(ScriptValue::integer(static_cast<std::int64_t>(s.documents.size())));
        // recognise never pairs Keynote with this kind; the case keeps the switch complete.
        case ScriptKind::preflight: return ScriptExecution::notCompilable();
        case ScriptKind::identity:
            if (!doc) return returning(ScriptValue::missingValue());
            return returning(ScriptValue::list({ScriptValue::text(doc->path.value_or("")),
                                                ScriptValue::boolean(doc->hasUnsavedChanges),
                                                ScriptValue::integer(static_cast<std::int64_t>(doc->notes.size()))}));
    }
    return ScriptExecution::notCompilable();
}

// ---- Fixture files ----

void writeFixturePdf(const std::filesystem::path& file, int pages) {
    std::ostringstream pdf;
    std::vector<std::size_t> offsets;
    pdf << "%PDF-1.4\n";
    const int firstPage = 3;
    // Catalog and page tree are objects 1 and 2. Two pages become objects 3 and 4, and the table
    // then has 5 entries because it also counts the free object 0.
    const int objectCount = 2 + pages;
    offsets.push_back(static_cast<std::size_t>(pdf.tellp()));
    pdf << "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets.push_back(static_cast<std::size_t>(pdf.tellp()));
    pdf << "2 0 obj\n<< /Type /Pages /Kids [";
    for (int i = 0; i < pages; ++i) pdf << (i ? " " : "") << firstPage + i << " 0 R";
    pdf << "] /Count " << pages << " >>\nendobj\n";
    for (int i = 0; i < pages; ++i) {
        offsets.push_back(static_cast<std::size_t>(pdf.tellp()));
        pdf << firstPage + i << " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 240] >>\nendobj\n";
    }
    const auto xref = static_cast<std::size_t>(pdf.tellp());
    pdf << "xref\n0 " << objectCount + 1 << "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the n, a
        // space and a newline. The extra byte holds the terminator. Object 1 follows the 9-byte
        // header line, so its entry starts with 0000000009.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf << line;
    }
    pdf << "trailer\n<< /Size " << objectCount + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    // Binary mode keeps newlines from being translated, which would shift the noted offsets.
    std::ofstream out(file, std::ios::binary);
    out << pdf.str();
}

std::vector<std::uint8_t> makeFixtureJpeg(int shade) {
    constexpr int kSide = 16;
    // Shade 0 gives grey 40, 1 gives 77 and 6 gives 62, since 222 wraps to 22. Shades from 0 up
    // stay within 40 to 239, and 200 consecutive ones differ before the values repeat.
    std::vector<unsigned char> pixels(kSide * kSide, static_cast<unsigned char>(40 + (shade * 37) % 200));
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> out;
    if (handle &&
        tjCompress2(handle, pixels.data(), kSide, 0, kSide, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 85, 0) == 0) {
        out.assign(jpeg, jpeg + size);
    }
    if (jpeg) tjFree(jpeg);
    if (handle) tjDestroy(handle);
    return out;
}

}  // namespace vt::test
