#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_models/alert_presenter.h"
#include "app/view_models/change_signal.h"
#include "connection/paired_device_store.h"
#include "core/async/main_actor.h"

namespace vt {

// The state behind the paired-devices window: the stored phones, kept current
// from the store's change reports, and the three actions on them (rename,
// delete one, delete all), each confirmed in an alert first. A failed write is
// logged and shown; it leaves the store and the list as they were. Changes only
// stored records: connected phones stay connected. Main actor only.
class PairedDevicesViewModel : public std::enable_shared_from_this<PairedDevicesViewModel> {
public:
    // Fetches the list once; later changes arrive through the store's observers.
    static std::shared_ptr<PairedDevicesViewModel> create(PairedDeviceStore& store, MainActor& main,
                                                          std::shared_ptr<AlertPresenter> alerts);
    ~PairedDevicesViewModel();
    PairedDevicesViewModel(const PairedDevicesViewModel&) = delete;
    PairedDevicesViewModel& operator=(const PairedDevicesViewModel&) = delete;

    // Fires after every assignment of the list.
    ChangeSignal changed;
    // In the store's order.
    const std::vector<Device>& pairedDevices() const { return pairedDevices_; }

    // Each returns at once; the alert shows on a later turn of the main actor.
    void showRenameAlert(const Device& device);
    void showDeleteAlert(const Device& device);
    void showDeleteAllAlert();

    // The actions behind the alerts' answers.
    void renameDevice(const Device& device, const std::optional<std::string>& text);
    void deleteDevice(const Device& device);
    void deleteAllDevices();

    // The store's change report: re-reads the list.
    void refresh();

    // The name a card and the alerts show: the stored one, else "unknown_text".
    static std::string displayName(const Device& device);
    // The localised alert texts, derived for the view and the tests.
    struct AlertTexts {
        std::string title;
        std::string message;
        std::string confirmTitle;
        std::string cancelTitle;
    };
    static AlertTexts renameAlertTexts(const Device& device);
    static AlertTexts deleteAlertTexts(const Device& device);
    static AlertTexts deleteAllAlertTexts();

private:
    PairedDevicesViewModel(PairedDeviceStore& store, MainActor& main, std::shared_ptr<AlertPresenter> alerts);
    void start();
    void setDevices(std::vector<Device> devices);
    void showError(const StoreError& error);
    // Runs `work` on a later turn of the main actor while the model lives.
    void later(std::function<void(PairedDevicesViewModel&)> work);

    PairedDeviceStore& store_;
    MainActor& main_;
    std::shared_ptr<AlertPresenter> alerts_;
    PairedDeviceStore::ObserverToken observer_ = 0;
    std::vector<Device> pairedDevices_;
};

// `text` without leading and trailing Unicode white space (blanks, tabs, line
// breaks, no-break and ideographic spaces and the rest of White_Space).
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// "ABCD…-…" in upper case, "nil" when the record has no identifier.
std::string uuidText(const Device& device);

}  // namespace vt
