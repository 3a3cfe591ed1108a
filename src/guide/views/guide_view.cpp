/*
 * Joins the side panel and the page column into the guide's content and keeps both in step with
 * the model. A model change only schedules a flush; the flush compares a fresh snapshot with
 * shown_, the state last put on screen, applies the difference inside an animation and wakes the
 * frame driver. The driver's callback, isMoving(), places the pages at their present opacity and
 * offset and tells whether any still animate. layoutPages() also deletes the widgets of pages that
 * have left the slot.
 */
#include "guide/views/guide_view.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include "app/localizer.h"
#include "guide/model/guide_view_model.h"
#include "guide/panel/guide_side_panel.h"
#include "guide/toolkit/guide_frame_driver.h"

namespace vt {

namespace {

// The page column resizes its pages with itself.
class PageArea : public QWidget {
public:
    PageArea(std::function<void()> relayout, QWidget* parent) : QWidget(parent), relayout_(std::move(relayout)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The pages sit in no layout, so a resize has to set their geometry through this callback.
        relayout_();
    }

private:
    std::function<void()> relayout_;
};

Transition pageTransition(bool reduceMotion) {
    // In: a fade while rising from 12 pt below; out: a fade only.
    const Transition in = Transition::opacity().combined(Transition::offset({0, GuideView::kPageRise}));
    return Transition::asymmetric(in, Transition::opacity()).reducedMotion(reduceMotion);
}

}  // namespace

// options.clock must not be null, as pages_ is built from the dereferenced pointer. The
// initialisers of lifecycle_ and pages_ read model_ and options_, which therefore have to stay
// declared before them in the class.
GuideView::GuideView(std::shared_ptr<GuideViewModel> model, Options options, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      options_(std::move(options)),
      lifecycle_(model_),
      pages_(*options_.clock) {
    if (!options_.wallSeconds) options_.wallSeconds = [] { return secondsSinceReferenceDate(); };
    if (!options_.perform) {
        // The weak pointer keeps this callback, which is handed on to the pages, from holding the
        // model alive; once the model is gone an action does nothing.
        options_.perform = [weak = std::weak_ptr<GuideViewModel>(model_)](GuideAction action) {
            if (auto model = weak.lock()) performGuideAction(*model, action);
        };
    }
    // Filled after the defaults above, because it copies the two callbacks.
    environment_ = {
        {options_.clock, options_.reduceMotion}, options_.wallSeconds, options_.perform, options_.trayAvailable};
    setFixedSize(kWidth, kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    panel_ = new GuideSidePanel(*options_.clock, this);
    row->addWidget(panel_);
    pageArea_ = new PageArea([this] { layoutPages(); }, this);
    row->addWidget(pageArea_, 1);

    driver_ = new GuideFrameDriver(pageArea_, *options_.clock, [this] { return isMoving(); });

    shown_ = GuideViewSnapshot::of(*model_);
    // The first page appears in place, without the fade and rise of a later page change.
    withoutAnimation([&] { showPage(shown_); });
    applySideInputs();
    applyTitle();

    // The field is ignored, since the flush finds out by itself what differs.
    subscription_ = model_->changed.connect([this](GuideField) { scheduleFlush(); });

    // No default button on a plain widget: Return and Enter go to the forward button.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { pressForwardButton(); });
    }
}

GuideView::~GuideView() {
    // The model is shared and may outlive the view, while the subscribed callback holds a bare
    // `this`.
    model_->changed.disconnect(subscription_);
    *alive_ = false;
}

void GuideView::scheduleFlush() {
    // Every assignment of one event-loop turn becomes one update.
    if (flushPending_) return;
    flushPending_ = true;
    QTimer::singleShot(0, this, [this] { flushChanges(); });
}

void GuideView::flushChanges() {
    // Cleared first, so that a change made during the flush schedules another one.
    flushPending_ = false;
    const GuideViewSnapshot next = GuideViewSnapshot::of(*model_);
    const auto changed = changedFields(shown_, next);
    // A field set and then set back within one turn leaves no difference, and nothing is animated.
    if (changed.empty()) return;
    const bool pageChanged = next.currentPage != shown_.currentPage;
    shown_ = next;
    withAnimation(guideChangeCurve(changed), [&] {
        if (pageChanged) {
            // A new page is created from the snapshot, so only a page that stays needs apply().
            showPage(shown_);
        } else if (auto* page = currentPageView()) {
            page->apply(shown_);
        }
        applySideInputs();
    });
    applyTitle();
    driver_->wake();
}

void GuideView::showPage(const GuideViewSnapshot& state) {
    auto* view = GuidePageView::create(state.currentPage, environment_, state, pageArea_);
    pages_.show(QPointer<GuidePageView>(view), pageTransition(environment_.context.reduceMotion));
    // Places the page at the start of its transition before it is shown, so it does not flash at
    // its final place.
    layoutPages();
    view->show();
    view->setFocus();
}

GuidePageView* GuideView::currentPageView() const {
    auto* current = const_cast<PresenceSlot<QPointer<GuidePageView>>&>(pages_).current();
    return current ? current->data() : nullptr;
}

std::vector<GuideView::ShownPage> GuideView::shownPages() {
    std::vector<ShownPage> out;
    for (const auto& shown : pages_.shown()) {
        if (!*shown.item) continue;
        out.push_back(
            {shown.item->data(), shown.effect.opacity, shown.effect.offsetFor(QSizeF(pageArea_->size())).y()});
    }
    return out;
}

bool GuideView::isMoving() {
    // Layout comes before the answer, so the pages are also placed on the call that reports the
    // end of the movement.
    layoutPages();
    return pages_.isAnimating();
}

void GuideView::layoutPages() {
    const auto shown = shownPages();
    // Pages whose removal ended are gone from the slot: delete their widgets.
    for (auto* child : pageArea_->findChildren<GuidePageView*>(Qt::FindDirectChildrenOnly)) {
        const bool onScreen =
            std::any_of(shown.begin(), shown.end(), [&](const ShownPage& s) { return s.view == child; });
        if (!onScreen) {
            child->hide();
            // Deletion waits for the event loop, as this can run inside one of the page's own
            // handlers; hide() takes the page off screen at once.
            child->deleteLater();
        }
    }
    for (const auto& page : shown) {
        page.view->setGeometry(0, static_cast<int>(std::lround(page.offsetY)), pageArea_->width(), pageArea_->height());
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page.view->graphicsEffect());
        if (page.opacity < 1) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(page.view);
                page.view->setGraphicsEffect(effect);
            }
            effect->setOpacity(page.opacity);
        } else if (effect) {
            // At full opacity the effect is removed, which also deletes it, and the page paints
            // directly again.
            page.view->setGraphicsEffect(nullptr);
        }
        // The outgoing page no longer takes input.
        page.view->setEnabled(page.view == currentPageView());
        // Pages come outgoing first, so raising each in turn leaves the newest on top.
        page.view->raise();
    }
}

void GuideView::applySideInputs() {
    const auto side = guideSideInputs(shown_);
    panel_->setInputs(
        {side.illustration, side.presenterApp, environment_.context.reduceMotion, colorSchemeFromPalette(palette())});
}

void GuideView::applyTitle() {
    const QString title = qs(localized(guideTitleKey(shown_.currentPage)));
    setWindowTitle(title);
    // When the view is embedded, the title has to go to the enclosing window as well.
    if (window() != this) window()->setWindowTitle(title);
}

void GuideView::pressForwardButton() {
    auto* page = currentPageView();
    if (!page) return;
    auto* forward = page->forwardButton();
    // click() sends Return down the same path as a mouse press on the button.
    if (forward && forward->isEnabled() && forward->isVisible()) forward->click();
}

void GuideView::setReduceMotion(bool reduceMotion) {
    if (reduceMotion == environment_.context.reduceMotion) return;
    // Later pages are created with this value and their transitions use it; a page already shown
    // holds its own copy of the environment.
    environment_.context.reduceMotion = reduceMotion;
    options_.reduceMotion = reduceMotion;
    applySideInputs();
}

void GuideView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The enclosing window may have changed since construction, so the title is set again.
    applyTitle();
    lifecycle_.shown(*event);
}

void GuideView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    lifecycle_.closed(*event);
}

void GuideView::changeEvent(QEvent* event) {
    // The panel's inputs include the colour scheme, which is worked out from the palette.
    if (event->type() == QEvent::PaletteChange) applySideInputs();
    QWidget::changeEvent(event);
}

}  // namespace vt
