#include "app/localizer.h"

#include <map>

namespace vt {

namespace {

const std::map<std::string_view, std::string_view>& englishTexts() {
    static const std::map<std::string_view, std::string_view> texts = {
        {"about_copyright", "© %@–%@ %@"},
        {"about_title", "About Vantorelle Desktop"},
        {"accessibility", "Input control"},
        {"allow_new_requests", "Allow new phones"},
        {"allow_new_requests_tooltip", "Let phones that are not paired yet ask to connect"},
        {"allow_request_description1", "“"},
        {"allow_request_description2", "” wants to control your presentations. Allow it?"},
        {"allow_request_title", "Connection request"},
        {"bluetooth", "Bluetooth"},
        {"bluetooth_error_other", "Bluetooth is not working.\n"},
        {"bluetooth_not_supported", "Bluetooth is not available on this computer"},
        {"bluetooth_permission_missing", "Bluetooth access is missing"},
        {"bluetooth_powered_off", "Bluetooth is off"},
        {"cancel_button", "Cancel"},
        {"check_for_updates", "Check for Updates…"},
        {"contact_support", "Contact Support…"},
        {"delete_all", "Remove All"},
        {"delete_all_description", "All paired phones will have to pair again."},
        {"delete_all_title", "Remove all paired phones?"},
        {"delete_button", "Remove"},
        {"delete_description1", "“"},
        {"delete_description2", "” will have to pair again."},
        {"delete_title", "Remove this phone?"},
        {"developed_by", "Made by"},
        {"device_count_one", "1 paired phone"},
        {"device_count_other", "%d paired phones"},
        {"done", "Done"},
        {"drag_symbol", "This is Vantorelle Desktop. Look for this icon when the settings list apps."},
        {"error_generating_code_description", "Check your network connection and try again."},
        {"error_generating_code_title", "No pairing code yet"},
        {"error_title", "Something went wrong"},
        {"google_slides", "Google Slides"},
        {"grant_permissions", "Set Up Vantorelle"},
        {"grant_permissions_description", "Vantorelle needs two permissions to move through your slides for you."},
        {"grant_permissions_title", "Allow input and Bluetooth"},
        {"granted", "Granted"},
        {"guide_automation_description_format", "Vantorelle needs permission to change slides in %@. PowerPoint and Keynote run on macOS only: to present from this computer, go back and choose Google Slides."},
        {"guide_automation_idle", "Ready to ask for permission"},
        {"guide_automation_idle_detail", "Your computer may ask whether Vantorelle may control the app."},
        {"guide_automation_keynote_failed", "Keynote could not be reached. It runs on macOS only; choose Google Slides to present from this computer."},
        {"guide_automation_powerpoint_failed", "PowerPoint could not be reached. It runs on macOS only; choose Google Slides to present from this computer."},
        {"guide_automation_running", "Waiting for the permission…"},
        {"guide_automation_success", "Permission granted"},
        {"guide_automation_title", "Allow app control"},
        {"guide_back", "Back"},
        {"guide_continue", "Continue"},
        {"guide_continue_to_macos_prompt", "Ask for Permission"},
        {"guide_google_slides_description", "Present in your web browser. Works on this computer."},
        {"guide_keynote_description", "Apple's presentation app. Needs macOS, so it does not run on this computer."},
        {"guide_open_settings", "Open Settings"},
        {"guide_powerpoint_description", "Microsoft's presentation app. Needs macOS here: PowerPoint for Linux does not exist."},
        {"guide_prepare_now", "Prepare Now"},
        {"guide_presenter_change_later", "You can change this later in the menu."},
        {"guide_presenter_description", "Choose the app you present with. Your phone will control it."},
        {"guide_presenter_title", "Your presentation app"},
        {"guide_setup_failed", "That did not work"},
        {"guide_setup_skipped", "Skipped"},
        {"guide_skip_for_now", "Skip for Now"},
        {"guide_slide_images_description", "Vantorelle exports your slides once so your phone can show them. PowerPoint asks for access to a folder the first time."},
        {"guide_slide_images_idle", "Ready to prepare slide images"},
        {"guide_slide_images_powerpoint_failed", "PowerPoint could not export the test slide. You can skip this step and prepare it later."},
        {"guide_slide_images_running", "Preparing slide images…"},
        {"guide_slide_images_running_detail", "Answer PowerPoint's questions if it asks."},
        {"guide_slide_images_step_grant", "Choose Grant Access."},
        {"guide_slide_images_step_prepare", "Press Prepare Now; PowerPoint opens a small test file."},
        {"guide_slide_images_step_select", "When PowerPoint asks, select the folder SlidesData."},
        {"guide_slide_images_success", "Slide images are ready"},
        {"guide_slide_images_title", "Prepare slide images"},
        {"guide_try_again", "Try Again"},
        {"help", "Help"},
        {"keynote", "Keynote"},
        {"keynote_not_installed", "Keynote is not installed"},
        {"keynote_other_error", "Keynote cannot be reached.\n"},
        {"keynote_permission_missing", "Allow control of Keynote"},
        {"licenses", "Licences"},
        {"licenses_failed_description", "The licence texts could not be read."},
        {"licenses_failed_title", "No licences to show"},
        {"licenses_hint", "Open-source software in this application"},
        {"mail_diagnostic", "Diagnostic information"},
        {"mail_subject", "Vantorelle Desktop support"},
        {"mail_your_message", "Your message:"},
        {"manage_paired_devices", "Paired Phones…"},
        {"network_interface_ethernet", "Ethernet"},
        {"network_interface_other", "Network"},
        {"network_interface_unavailable", "unavailable"},
        {"network_interface_wifi", "Wi-Fi"},
        {"no", "No"},
        {"no_allowed_devices", "No paired phones\nPhones you allow to connect appear here."},
        {"ok", "OK"},
        {"onboarding_hint", "Vantorelle lives up here"},
        {"onboarding_show_app", "Show Vantorelle"},
        {"onboarding_subtitle", "Vantorelle runs in the background. Open its menu from the icon in the panel at the top of your screen."},
        {"onboarding_title", "You're all set"},
        {"paired_devices", "Paired Phones"},
        {"paired_devices_explanation", "These phones connect without asking."},
        {"permissions_ready", "Permissions ready"},
        {"permissions_step", "Switch Vantorelle on in the settings."},
        {"powerpoint", "PowerPoint"},
        {"powerpoint_not_installed", "PowerPoint is not installed"},
        {"powerpoint_other_error", "PowerPoint cannot be reached.\n"},
        {"powerpoint_permission_missing", "Allow control of PowerPoint"},
        {"qr_popover_network_hint", "Your phone must be on the same network as this computer."},
        {"qr_popover_network_picker", "Network"},
        {"qr_popover_subtitle", "Scan this code with the Vantorelle app on your phone."},
        {"qr_popover_title", "Pair a Phone"},
        {"qr_popover_wifi_off_description", "Connect this computer to a network to pair a phone."},
        {"qr_popover_wifi_off_title", "No network"},
        {"quit", "Quit"},
        {"rename_button", "Rename"},
        {"rename_description1", "Enter a new name for “"},
        {"rename_description2", "”."},
        {"rename_title", "Rename phone"},
        {"restart_app", "Restart Vantorelle"},
        {"restart_step", "If Vantorelle asks, quit it and open it again so the change takes effect."},
        {"select_presenter_app", "Presentation app"},
        {"show_qr_code", "Pair a Phone…"},
        {"show_qr_code_tooltip", "Show the code your phone scans to connect"},
        {"unknown", "Unknown phone"},
        {"unknown_text", "this phone"},
        {"visit_website", "Visit Website"},
        {"visit_website_hint", "Opens the product's web site"},
        {"wifi_error_other", "The network is not working.\n"},
        {"wifi_not_supported", "Networking is not available"},
        {"wifi_permission_missing", "Network access is missing"},
        {"yes", "Yes"},
    };
    return texts;
}

}  // namespace

std::string localized(std::string_view key) {
    const auto& texts = englishTexts();
    const auto found = texts.find(key);
    return std::string(found == texts.end() ? key : found->second);
}

std::string formatChecked(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const auto rest = format.substr(i + 1);
        std::size_t length = 0;
        if (rest.starts_with("%")) {
            out += '%';
            ++i;
            continue;
        }
        for (auto spec : {"lld", "ld", "d", "@"}) {
            if (rest.starts_with(spec)) {
                length = std::string_view(spec).size();
                break;
            }
        }
        if (length == 0 || next >= arguments.size()) {
            out += format.substr(i, length + 1);
        } else {
            out += arguments[next++];
        }
        i += length;
    }
    return out;
}

}  // namespace vt
