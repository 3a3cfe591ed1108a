#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/view_models/paired_devices_view_model.h"

class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace vt {

// The paired-devices window is exactly this wide, at least this high, ideally taller.
inline constexpr int kPairedDevicesWidth = 460;
inline constexpr int kPairedDevicesMinHeight = 460;
inline constexpr int kPairedDevicesIdealHeight = 520;

// Outside text on one line, cut with an ellipsis at the end when too long.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One phone's card: its tile, its name and the rename and delete buttons. The
// pointer over the card deepens its shadow and colours the buttons.
class DeviceRow final : public QWidget {
public:
    DeviceRow(const QString& name, std::function<void()> onRename, std::function<void()> onDelete,
              QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateColors();

    bool hovering_ = false;
    QLabel* tile_ = nullptr;
    QToolButton* rename_ = nullptr;
    QToolButton* remove_ = nullptr;
};

// The window's content: the explanation, the cards and the footer with the count
// and "delete all"; an illustrated empty state while no phone is stored.
class PairedDevicesView final : public QWidget {
public:
    explicit PairedDevicesView(std::shared_ptr<PairedDevicesViewModel> model, QWidget* parent = nullptr);
    ~PairedDevicesView() override;
    QSize sizeHint() const override { return {kPairedDevicesWidth, kPairedDevicesIdealHeight}; }

    PairedDevicesViewModel& model() { return *model_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void restyle();

    std::shared_ptr<PairedDevicesViewModel> model_;
    ChangeSignal::Token token_ = 0;
    QStackedLayout* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* explanation_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
};

// The footer's count: "device_count_one" as it stands for one, else
// "device_count_other" filled with the number through the checked formatter.
std::string deviceCountText(std::size_t count);
// "Title\nDescription…": the first line, and the rest joined again (empty without a line feed).
std::pair<std::string, std::string> titleAndDescription(const std::string& text);

}  // namespace vt
