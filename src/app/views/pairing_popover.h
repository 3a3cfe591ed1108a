#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/view_models/connection_view_model.h"
#include "app/view_models/pairing_popover_model.h"
#include "connection/pairing_qr.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace vt {

// The pairing code as a picture: dark modules on white, four light modules of
// quiet zone on every side, a whole number of pixels per module (as many as fit
// in `maxSide`, at least one), so nothing is smoothed.
QImage pairingCodeImage(const QrMatrix& matrix, int maxSide);

// The pairing popover's content: the title, the part chosen by the Wi-Fi state
// and the code (the code with the interface picker, a card, or the error view),
// and the done button. Rebuilt from the connection view model at every change;
// it keeps no choice of its own. Main actor only.
class PairingPopoverContent final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 320;
    static constexpr int kTransitionMilliseconds = 200;

    // `onDone`: the done button and Escape; none hides the button (the fallback window).
    PairingPopoverContent(std::shared_ptr<ConnectionViewModel> connection, std::function<void()> onDone,
                          QWidget* parent = nullptr);
    ~PairingPopoverContent() override;

    PopoverContent content() const { return content_; }
    bool isTransitionRunning() const;
    // The interface picker; none when the content has none.
    QComboBox* picker() const { return picker_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    QWidget* buildContent(PopoverContent content);
    QWidget* buildCard(const QString& title, const QString& description, const char* symbol);
    QWidget* buildQrContent();
    QWidget* buildErrorView();
    // Adds the picker to `layout` when there are rows to pick from.
    void addPicker(QVBoxLayout* layout);
    void updatePicker();
    void updateCode();
    void startTransition(const QPixmap& before);

    std::shared_ptr<ConnectionViewModel> connection_;
    std::function<void()> onDone_;
    ChangeSignal::Token token_ = 0;
    QWidget* area_ = nullptr;
    QVBoxLayout* areaLayout_ = nullptr;
    QWidget* current_ = nullptr;
    QComboBox* picker_ = nullptr;
    QPointer<QWidget> overlay_;
    PopoverContent content_ = PopoverContent::error;
    std::optional<PopoverCategory> category_;
    int shownPickerRows_ = -1;
};

}  // namespace vt
