#include "app/views/main_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/localizer.h"
#include "app/views/symbol_icon.h"
#include "app/views/view_style.h"

namespace vt {

namespace {

QString text(const std::string& key) { return QString::fromStdString(localized(key)); }

// Status rows are set semibold at body size, the header in bold.
constexpr int kStatusRowSize = 13;
// Room on the left for the icon column, so row texts line up with the commands' texts.
constexpr int kTextIndent = 30;

// A menu row made of a label: inactive text, or a command that highlights
// under the pointer and triggers its action on a click.
class LabelRow final : public QWidget {
public:
    LabelRow(const QString& message, QFont font, QWidgetAction* action, bool interactive)
        : action_(action), interactive_(interactive) {
        setAttribute(Qt::WA_Hover, interactive);
        setMouseTracking(interactive);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kTextIndent, 4, 14, 4);
        label_ = new QLabel(message, this);
        label_->setTextFormat(Qt::PlainText);  // error details come from outside
        label_->setFont(font);
        layout->addWidget(label_);
    }
    QLabel* label() const { return label_; }

    // Highlighted under the pointer, or when the keyboard makes it the menu's active row.
    void syncHighlight() {
        auto* menu = qobject_cast<QMenu*>(parentWidget());
        const bool highlighted = interactive_ && (hovered_ || (menu && menu->activeAction() == action_));
        if (highlighted == highlighted_) return;
        highlighted_ = highlighted;
        label_->setForegroundRole(highlighted_ ? QPalette::HighlightedText : QPalette::WindowText);
        update();
    }

protected:
    bool event(QEvent* e) override {
        if (interactive_ && (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)) {
            hovered_ = e->type() == QEvent::HoverEnter;
            syncHighlight();
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        if (!highlighted_) return;
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Highlight));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!interactive_ || !rect().contains(e->position().toPoint())) return;
        // Close the menu first, as a command does, then run the row's action.
        if (auto* menu = qobject_cast<QMenu*>(parentWidget())) menu->hide();
        action_->trigger();
    }

private:
    QWidgetAction* action_;
    QLabel* label_ = nullptr;
    bool interactive_;
    bool hovered_ = false;
    bool highlighted_ = false;
};

QWidgetAction* labelAction(QMenu* menu, const QString& message, QFont font, bool interactive, const QString& name) {
    auto* action = new QWidgetAction(menu);
    action->setObjectName(name);
    action->setText(message);
    auto* row = new LabelRow(message, font, action, interactive);
    row->setObjectName(name);
    action->setDefaultWidget(row);
    if (!interactive) {
        // Text only: no keyboard stop. Disabled, yet drawn in the normal text colour.
        action->setEnabled(false);
        auto palette = row->label()->palette();
        palette.setColor(QPalette::Disabled, QPalette::WindowText,
                         palette.color(QPalette::Active, QPalette::WindowText));
        row->label()->setPalette(palette);
    } else {
        QObject::connect(menu, &QMenu::hovered, row, [row] { row->syncHighlight(); });
    }
    menu->addAction(action);
    return action;
}

// A row's literal text: its trailing line break, if the localised text ends in one, takes no line of its own.
QString rowText(const std::string& message) {
    auto s = QString::fromStdString(message);
    while (s.endsWith(QLatin1Char('\n'))) s.chop(1);
    return s;
}

}  // namespace

MainMenu::MainMenu(QMenu* menu, std::function<MenuState()> state, MenuHandlers handlers)
    : QObject(menu), menu_(menu), state_(std::move(state)), handlers_(std::move(handlers)) {
    menu_->setToolTipsVisible(true);
    rebuildNow();
}

void MainMenu::refresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] { rebuildNow(); });
}

void MainMenu::rebuildNow() {
    pending_ = false;
    if (!menu_) return;
    items_ = menuItems(state_());
    const auto iconColor = menu_->palette().color(QPalette::WindowText);
    menu_->clear();
    for (const auto& item : items_) {
        switch (item.kind) {
            case MenuItem::Kind::header: {
                auto font = menu_->font();
                font.setBold(true);
                labelAction(menu_, QString::fromStdString(item.title), font, false, "header");
                break;
            }
            case MenuItem::Kind::divider: menu_->addSeparator(); break;
            case MenuItem::Kind::statusRow: {
                const auto font = scaledFont(menu_->font(), kStatusRowSize, QFont::DemiBold);
                const auto& row = *item.row;
                const bool interactive = row.action != StatusRowAction::none;
                auto* action = labelAction(
                    menu_, rowText(statusRowMessage(row, [](std::string_view key) { return localized(key); })), font,
                    interactive, QString::fromStdString("row:" + row.key));
                if (interactive) {
                    QObject::connect(action, &QAction::triggered, this, [this, a = row.action] {
                        if (handlers_.statusRow) handlers_.statusRow(a);
                    });
                }
                break;
            }
            case MenuItem::Kind::button:
            case MenuItem::Kind::toggle: {
                auto* action = menu_->addAction(text(item.title));
                action->setObjectName(QString::fromStdString(item.title));
                // A toggle shows its check mark where the symbol would be: menus draw one or the other.
                if (!item.symbol.empty() && item.kind != MenuItem::Kind::toggle)
                    action->setIcon(symbolIcon(item.symbol, iconColor));
                if (!item.tooltip.empty()) action->setToolTip(text(item.tooltip));
                if (!item.shortcut.empty()) {
                    action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
                    action->setShortcutVisibleInContextMenu(true);
                }
                if (item.kind == MenuItem::Kind::toggle) {
                    action->setCheckable(true);
                    action->setChecked(item.checked);
                }
                QObject::connect(action, &QAction::triggered, this, [this, command = item.command](bool checked) {
                    run(command, checked, PresenterAppType::powerPoint);
                });
                break;
            }
            case MenuItem::Kind::picker: {
                auto* label = menu_->addAction(text(item.title));
                label->setObjectName(QString::fromStdString(item.title));
                label->setEnabled(false);
                auto* group = new QActionGroup(label);
                group->setExclusive(true);
                for (const auto& option : item.options) {
                    auto* action = menu_->addAction(text(option.key));
                    action->setObjectName(QString::fromStdString(option.key));
                    action->setCheckable(true);
                    action->setChecked(option.checked);
                    group->addAction(action);
                    QObject::connect(action, &QAction::triggered, this,
                                     [this, type = option.type] { run(MenuCommand::choosePresenter, true, type); });
                }
                break;
            }
        }
    }
}

void MainMenu::run(MenuCommand command, bool checked, PresenterAppType presenter) {
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    switch (command) {
        case MenuCommand::none: break;
        case MenuCommand::showQRCode: call(handlers_.showQRCode); break;
        case MenuCommand::toggleAllowNewRequests:
            if (handlers_.setAllowNewRequests) handlers_.setAllowNewRequests(checked);
            break;
        case MenuCommand::managePairedDevices: call(handlers_.managePairedDevices); break;
        case MenuCommand::choosePresenter:
            if (handlers_.choosePresenter) handlers_.choosePresenter(presenter);
            break;
        case MenuCommand::help: call(handlers_.help); break;
        case MenuCommand::contactSupport: call(handlers_.contactSupport); break;
        case MenuCommand::about: call(handlers_.about); break;
        case MenuCommand::checkForUpdates: call(handlers_.checkForUpdates); break;
        case MenuCommand::quit: call(handlers_.quit); break;
    }
}

}  // namespace vt
