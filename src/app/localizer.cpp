#include "app/localizer.h"

#include <map>

namespace vt {

namespace {

const std::map<std::string_view, std::string_view>& englishTexts() {
    static const std::map<std::string_view, std::string_view> texts = {
        {"about_copyright", "© %@–%@ %@"},
        {"about_title", "About Vantorelle Desktop"},
        {"accessibility", "Input control"},
        {"accessibility_step_portal",
         "Click Allow Control. Your desktop then asks whether Vantorelle Desktop may use the keyboard and pointer: "
         "allow it."},
        {"accessibility_step_portal_asking", "Answer your desktop's question to go on."},
        {"accessibility_step_portal_closed",
         "Your desktop has stopped Vantorelle Desktop’s use of the keyboard and pointer."},
        {"accessibility_step_portal_every_start", "This desktop asks again each time Vantorelle Desktop starts."},
        {"accessibility_step_portal_failed",
         "Your desktop could not give Vantorelle Desktop the keyboard and pointer."},
        {"accessibility_step_portal_gnome",
         "Click Allow Control. GNOME then asks about remote control: turn on “Allow remote interaction”, then click "
         "Share."},
        {"accessibility_step_portal_kde",
         "Click Allow Control. Plasma then asks whether Vantorelle Desktop may control this computer: allow it."},
        {"accessibility_step_portal_refused",
         "The keyboard and pointer were not shared, so the phone cannot change slides."},
        {"accessibility_step_unavailable",
         "This desktop cannot give Vantorelle Desktop the keyboard and pointer: it has no remote desktop portal. The "
         "help page says more."},
        {"allow_new_requests", "Allow new phones"},
        {"allow_new_requests_tooltip", "Let phones that are not paired yet ask to connect"},
        {"allow_request_title", "Connection Request"},
        {"allow_request_description1", "“"},
        {"allow_request_description2", "” wants to control your presentations. Allow it?"},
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
        {"delete_all_title", "Remove All Paired Phones?"},
        {"delete_button", "Remove"},
        {"delete_description1", "“"},
        {"delete_description2", "” will have to pair again."},
        {"delete_title", "Remove This Phone?"},
        {"developed_by", "Made by"},
        {"device_count_one", "1 paired phone"},
        {"device_count_other", "%d paired phones"},
        {"done", "Done"},
        {"drag_symbol", "This is Vantorelle Desktop, in case your desktop asks which app to allow"},
        {"error_generating_code_description", "Check your network connection and try again."},
        {"error_generating_code_title", "No pairing code yet"},
        {"error_title", "Something went wrong"},
        {"fallback_menu_tooltip", "Show the menu"},
        {"google_slides", "Google Slides"},
        {"grant_permissions", "Set Up Vantorelle Desktop"},
        {"grant_permissions_description",
         "Your phone turns the slides through keys and pointer moves on this computer, and can connect over "
         "Bluetooth. This page moves on by itself once both work."},
        {"grant_permissions_title", "Let your phone control this computer"},
        {"granted", "Ready"},
        {"guide_automation_description_format",
         "%@ runs only on macOS, so Vantorelle Desktop cannot control it on this computer. Go back and choose Google "
         "Slides to present from your web browser."},
        {"guide_automation_idle", "Not checked yet"},
        {"guide_automation_idle_detail", "Checking shows whether the app can be reached from here."},
        {"guide_automation_keynote_failed",
         "Keynote needs macOS and cannot be controlled here. Go back and choose Google Slides, which works "
         "in your web browser."},
        {"guide_automation_powerpoint_failed",
         "PowerPoint needs macOS and cannot be controlled here. Go back and choose Google Slides, which "
         "works in your web browser."},
        {"guide_automation_running", "Checking…"},
        {"guide_automation_success", "Control allowed"},
        {"guide_automation_title", "Allow control of the app"},
        {"guide_back", "Back"},
        {"guide_continue", "Continue"},
        {"guide_continue_to_macos_prompt", "Check Access"},
        {"guide_google_slides_description", "Works here: present in your web browser."},
        {"guide_illustration_allow", "Allow"},
        {"guide_illustration_automation_message_format", "“Vantorelle Desktop” wants to control “%@”."},
        {"guide_illustration_dont_allow", "Don’t Allow"},
        {"guide_illustration_file_access_message", "PowerPoint needs access to this folder to save slide images."},
        {"guide_illustration_file_access_title", "Grant File Access"},
        {"guide_illustration_grant_access", "Grant Access"},
        {"guide_illustration_later", "Later"},
        {"guide_illustration_quit_reopen", "Quit & Reopen"},
        {"guide_illustration_select", "Select…"},
        {"guide_keynote_description", "Needs macOS: it cannot be controlled on this computer."},
        {"guide_open_settings", "Open Settings"},
        {"guide_powerpoint_description", "Needs macOS: it cannot be controlled on this computer."},
        {"guide_prepare_now", "Prepare Now"},
        {"guide_presenter_change_later", "You can change this at any time in the Vantorelle Desktop menu."},
        {"guide_presenter_description", "Vantorelle Desktop turns the slides in the app you present with."},
        {"guide_presenter_title", "Choose your presentation app"},
        {"guide_setup_failed", "That did not work"},
        {"guide_setup_skipped", "Skipped"},
        {"guide_skip_for_now", "Skip for Now"},
        {"guide_slide_images_description",
         "Your phone shows pictures of the slides. PowerPoint makes them only on macOS, so here you can skip "
         "this step or go back and choose Google Slides."},
        {"guide_slide_images_idle", "Not prepared yet"},
        {"guide_slide_images_powerpoint_failed",
         "PowerPoint could not export here: it needs macOS. Skip this step, or go back and choose Google "
         "Slides."},
        {"guide_slide_images_running", "Preparing…"},
        {"guide_slide_images_running_detail", "PowerPoint saves one blank slide to check that it can export."},
        {"guide_slide_images_step_grant", "Grant access to the folder"},
        {"guide_slide_images_step_prepare", "Press Prepare Now"},
        {"guide_slide_images_step_select", "Select the SlidesData folder when PowerPoint asks"},
        {"guide_slide_images_success", "Slide images ready"},
        {"guide_slide_images_title", "Prepare slide images"},
        {"guide_allow_input_control", "Allow Control…"},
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
        {"open_folder", "Open Folder"},
        {"onboarding_hint", "Vantorelle Desktop’s menu is here"},
        {"onboarding_show_app", "Show Vantorelle Desktop"},
        {"onboarding_subtitle", "Vantorelle Desktop now lives in the tray. Open its menu to pair your phone."},
        {"onboarding_subtitle_no_tray",
         "Your desktop shows no tray icons, so Vantorelle Desktop’s menu is in its own small window. On GNOME, the "
         "“AppIndicator and KStatusNotifierItem Support” extension puts the icon in the top bar."},
        {"onboarding_title", "You’re all set"},
        {"paired_devices", "Paired Phones"},
        {"paired_devices_explanation", "These phones connect without asking."},
        {"permissions_ready", "Ready to present"},
        {"permissions_step", "Not available yet"},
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
        {"rename_title", "Rename Phone"},
        {"restart_app", "Restart if needed"},
        {"restart_step", "If a change does not show here, quit Vantorelle Desktop and open it again."},
        {"select_presenter_app", "Presentation app"},
        {"show_qr_code", "Pair a Phone…"},
        {"show_qr_code_tooltip", "Show the code your phone scans to connect"},
        {"support_unreachable_description", "Please write to this address and attach the support file below:"},
        {"support_unreachable_no_bundle", "Please write to this address:"},
        {"support_unreachable_title", "No Mail Program Could Be Opened"},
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
