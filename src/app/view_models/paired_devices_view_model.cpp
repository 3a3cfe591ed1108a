#include "app/view_models/paired_devices_view_model.h"

#include "app/localizer.h"
#include "app/view_models/phone_name.h"
#include "core/log.h"

namespace vt {

namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `text[i]` and its length; a broken sequence counts
// as one byte that is not white space.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, length};
}

void logError(const std::string& text) { LogChannel::general().log(AppLogLevel::error, text); }

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decodeAt(text, begin);
        if (!isWhiteSpace(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const auto [c, length] = decodeAt(text, start);
        if (start + length != end || !isWhiteSpace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string uuidText(const Device& device) { return device.uuid ? device.uuid->uuidString() : "nil"; }

std::string PairedDevicesViewModel::displayName(const Device& device) {
    return device.name ? shownPhoneName(*device.name) : localized("unknown_text");
}

PairedDevicesViewModel::AlertTexts PairedDevicesViewModel::renameAlertTexts(const Device& device) {
    return {localized("rename_title"),
            localized("rename_description1") + displayName(device) + localized("rename_description2"),
            localized("rename_button"), localized("cancel_button")};
}

PairedDevicesViewModel::AlertTexts PairedDevicesViewModel::deleteAlertTexts(const Device& device) {
    return {localized("delete_title"),
            localized("delete_description1") + displayName(device) + localized("delete_description2"),
            localized("delete_button"), localized("cancel_button")};
}

PairedDevicesViewModel::AlertTexts PairedDevicesViewModel::deleteAllAlertTexts() {
    return {localized("delete_all_title"), localized("delete_all_description"), localized("delete_all"),
            localized("cancel_button")};
}

std::shared_ptr<PairedDevicesViewModel> PairedDevicesViewModel::create(PairedDeviceStore& store, MainActor& main,
                                                                       std::shared_ptr<AlertPresenter> alerts) {
    std::shared_ptr<PairedDevicesViewModel> model(new PairedDevicesViewModel(store, main, std::move(alerts)));
    model->start();
    return model;
}

PairedDevicesViewModel::PairedDevicesViewModel(PairedDeviceStore& store, MainActor& main,
                                               std::shared_ptr<AlertPresenter> alerts)
    : store_(store), main_(main), alerts_(std::move(alerts)) {}

PairedDevicesViewModel::~PairedDevicesViewModel() {
    if (observer_ != 0) store_.removeObserver(observer_);
}

void PairedDevicesViewModel::start() {
    // Every committed write of the store, by this model or by device authorisation,
    // refreshes the list on a later turn, as a fetched-results controller would.
    observer_ = store_.addObserver([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->later([](PairedDevicesViewModel& model) { model.refresh(); });
    });
    LogChannel::general().log(AppLogLevel::information,
                              "PairedDevicesViewModel: Fetching paired devices for first time");
    auto result = store_.fetchAllDevices();
    if (auto* error = std::get_if<StoreError>(&result)) {
        logError("PairedDevicesViewModel: Failed to fetch paired devices: " + error->description);
        return;
    }
    auto& devices = std::get<std::vector<Device>>(result);
    if (!devices.empty()) setDevices(std::move(devices));
}

void PairedDevicesViewModel::later(std::function<void(PairedDevicesViewModel&)> work) {
    main_.post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void PairedDevicesViewModel::setDevices(std::vector<Device> devices) {
    pairedDevices_ = std::move(devices);
    changed.emit();
}

void PairedDevicesViewModel::refresh() {
    LogChannel::general().log(AppLogLevel::information,
                              "PairedDevicesViewModel: Paired devices did change, updating list");
    auto result = store_.fetchAllDevices();
    if (auto* error = std::get_if<StoreError>(&result)) {
        logError("PairedDevicesViewModel: Failed to update paired devices: " + error->description);
        return;
    }
    setDevices(std::move(std::get<std::vector<Device>>(result)));
}

void PairedDevicesViewModel::showRenameAlert(const Device& device) {
    later([device](PairedDevicesViewModel& model) {
        if (!model.alerts_) return;
        const auto texts = renameAlertTexts(device);
        model.alerts_->showTextInput(
            texts.title, texts.message, texts.confirmTitle, texts.cancelTitle, device.name,
            [weak = model.weak_from_this(), device](std::optional<std::string> text) {
                if (auto self = weak.lock())
                    self->later([device, text](PairedDevicesViewModel& m) { m.renameDevice(device, text); });
            });
    });
}

void PairedDevicesViewModel::showDeleteAlert(const Device& device) {
    later([device](PairedDevicesViewModel& model) {
        if (!model.alerts_) return;
        const auto texts = deleteAlertTexts(device);
        model.alerts_->showConfirmation(
            texts.title, texts.message, texts.confirmTitle, texts.cancelTitle, [weak = model.weak_from_this(), device] {
                if (auto self = weak.lock())
                    self->later([device](PairedDevicesViewModel& m) { m.deleteDevice(device); });
            });
    });
}

void PairedDevicesViewModel::showDeleteAllAlert() {
    later([](PairedDevicesViewModel& model) {
        if (!model.alerts_) return;
        const auto texts = deleteAllAlertTexts();
        model.alerts_->showConfirmation(texts.title, texts.message, texts.confirmTitle, texts.cancelTitle,
                                        [weak = model.weak_from_this()] {
                                            if (auto self = weak.lock())
                                                self->later([](PairedDevicesViewModel& m) { m.deleteAllDevices(); });
                                        });
    });
}

void PairedDevicesViewModel::renameDevice(const Device& device, const std::optional<std::string>& text) {
    const std::string typed = text.value_or("");
    // Blanks alone are no name; a real name is stored exactly as typed, blanks included.
    if (trimmedWhitespaceAndNewlines(typed).empty()) return;
    if (auto error = store_.renameDevice(device.objectId, typed)) {
        logError("PairedDevicesViewModel: Failed to rename device " + uuidText(device) + " to " + typed + ": " +
                 error->description);
        showError(*error);
    }
}

void PairedDevicesViewModel::deleteDevice(const Device& device) {
    if (auto error = store_.deleteDevice(device.objectId)) {
        logError("PairedDevicesViewModel: Failed to delete device " + uuidText(device) + ": " + error->description);
        showError(*error);
    }
}

void PairedDevicesViewModel::deleteAllDevices() {
    if (auto error = store_.deleteAllDevices()) {
        logError("PairedDevicesViewModel: Failed to delete all devices: " + error->description);
        showError(*error);
    }
}

void PairedDevicesViewModel::showError(const StoreError& error) {
    later([description = error.description](PairedDevicesViewModel& model) {
        if (model.alerts_)
            model.alerts_->showConfirmation(localized("error_title"), description, localized("ok"), std::nullopt,
                                            nullptr);
    });
}

}  // namespace vt
