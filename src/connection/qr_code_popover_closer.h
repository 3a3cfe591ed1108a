#pragma once

namespace vt {

// Closes the pairing popover under the menu-bar icon. The menu-bar view model
// implements it; called on the main actor only. Closing a popover that is not
// shown is no error.
class QRCodePopoverCloser {
public:
    virtual ~QRCodePopoverCloser() = default;
    virtual void closeQRCodePopover() = 0;
};

}  // namespace vt
