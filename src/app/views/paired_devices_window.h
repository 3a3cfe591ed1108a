#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/view_models/paired_devices_view_model.h"

class QPushButton;
class QStackedLayout;
class QToolButton;
class QVariantAnimation;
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
// pointer over the card deepens its shadow and colours the buttons, blended in
// over 200 ms; setHovering() applies the end state at once.
class DeviceRow final : public QWidget {
public:
    DeviceRow(const QString& name, std::function<void()> onRename, std::function<void()> onDelete,
              QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);
    // 0 at rest, 1 with the pointer over the card; in between while the hover blends.
    qreal hoverProgress() const { return hoverProgress_; }
    void setHoverProgress(qreal progress);
    QString name() const;
    void setName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateColors();
    void animateHover(bool hovering);

    bool hovering_ = false;
    qreal hoverProgress_ = 0;
    QVariantAnimation* hoverAnimation_ = nullptr;
    QLabel* name_ = nullptr;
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
    // Keeps the cards of unchanged devices; while the window shows, a new card
    // scales and fades in and a removed one slides out to the right and fades.
    void rebuild(bool animate);
    void restyle();
    DeviceRow* makeRow(const Device& device);
    void animateIn(DeviceRow* row);
    void animateOut(DeviceRow* row);
    // Applies every running card transition's end state (a leaving card is deleted).
    void finishTransitions();

    struct Transition {
        QPointer<QVariantAnimation> animation;
        std::function<void()> finish;
    };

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
    std::map<std::int64_t, DeviceRow*> rows_;  // by the record's object id
    std::vector<Transition> transitions_;
};

// The footer's count: "device_count_one" as it stands for one, else
// "device_count_other" filled with the number through the checked formatter.
std::string deviceCountText(std::size_t count);
// "Title\nDescription…": the first line, and the rest joined again (empty without a line feed).
std::pair<std::string, std::string> titleAndDescription(const std::string& text);

}  // namespace vt
