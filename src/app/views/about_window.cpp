#include "app/views/about_window.h"

#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "app/product.h"
#include "app/views/symbol_icon.h"
#include "app/views/view_style.h"

namespace vt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont sized(const QWidget* widget, int size, QFont::Weight weight = QFont::Normal) {
    return scaledFont(widget, size, weight);
}

QLabel* plainLabel(const QString& text, QWidget* parent, int pixelSize, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(parent, pixelSize, weight));
    return label;
}

QColor tertiary(const QPalette& p) { return withAlpha(secondaryTextColor(p), 0.7); }

QFrame* line(QWidget* parent, QFrame::Shape shape) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    frame->setForegroundRole(QPalette::Mid);
    return frame;
}

// A row of the licences list: the title, and the web page's host below it.
QWidget* licenseRow(const LicenseItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(3);
    auto* title = plainLabel(qs(item.title), row, 14, QFont::Medium);
    title->setObjectName("license-row-title");
    layout->addWidget(title);
    if (item.url) {
        auto* host = plainLabel(qs(licenseRowSubtitle(*item.url)), row, 11);
        host->setObjectName("license-row-host");
        layout->addWidget(host);
    }
    return row;
}

// A selected row's texts take the highlight's text colour, so they stay readable on it.
void styleLicenseRow(QWidget* row, bool selected) {
    const auto& p = row->palette();
    if (auto* title = row->findChild<QLabel*>("license-row-title"))
        setTextColor(title, selected ? p.color(QPalette::HighlightedText) : p.color(QPalette::WindowText));
    if (auto* host = row->findChild<QLabel*>("license-row-host")) {
        QColor onHighlight = p.color(QPalette::HighlightedText);
        onHighlight.setAlphaF(0.8);
        setTextColor(host, selected ? onHighlight : secondaryTextColor(p));
    }
}

}  // namespace

std::optional<std::string> readLicenseResource(const std::string& name) {
    QFile file(QStringLiteral(":/licenses/") + qs(name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

// ---- LicensesView ----

LicensesView::LicensesView(AboutViewModel& model, std::shared_ptr<DesktopLauncher> launcher, QWidget* parent)
    : QDialog(parent), model_(model), launcher_(std::move(launcher)) {
    setObjectName("licenses-sheet");
    setWindowTitle(qs(localized("licenses")));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kLicensesWidth, kLicensesHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 14, 18, 14);
    headerLayout->addWidget(plainLabel(qs(localized("licenses")), header, 15, QFont::DemiBold));
    headerLayout->addStretch(1);
    auto* done = new QPushButton(qs(localized("done")), header);
    done->setObjectName("done");
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, this, &QDialog::reject);
    headerLayout->addWidget(done);
    layout->addWidget(header);
    layout->addWidget(line(this, QFrame::HLine));

    if (model_.licenses().empty()) {
        auto* failure = new QWidget(this);
        failure->setObjectName("licenses-failed");
        auto* f = new QVBoxLayout(failure);
        f->setSpacing(14);
        f->addStretch(1);
        auto* icon = new QLabel(failure);
        icon->setPixmap(symbolPixmap("document_search", 44, tertiary(palette()), devicePixelRatioF()));
        f->addWidget(icon, 0, Qt::AlignHCenter);
        f->addWidget(plainLabel(qs(localized("licenses_failed_title")), failure, 20, QFont::DemiBold), 0,
                     Qt::AlignHCenter);
        auto* description = plainLabel(qs(localized("licenses_failed_description")), failure, 14);
        description->setWordWrap(true);
        description->setAlignment(Qt::AlignHCenter);
        description->setFixedWidth(380);
        setTextColor(description, secondaryTextColor(palette()));
        f->addWidget(description, 0, Qt::AlignHCenter);
        f->addStretch(1);
        layout->addWidget(failure, 1);
    } else {
        auto* content = new QHBoxLayout;
        content->setSpacing(0);
        list_ = new QListWidget(this);
        list_->setObjectName("licenses-list");
        list_->setFixedWidth(kLicensesListWidth);
        list_->setFrameShape(QFrame::NoFrame);
        list_->setBackgroundRole(QPalette::AlternateBase);
        for (const auto& item : model_.licenses()) {
            auto* entry = new QListWidgetItem(list_);
            auto* row = licenseRow(item, list_);
            entry->setSizeHint(row->sizeHint() + QSize(0, 6));
            list_->setItemWidget(entry, row);
        }
        content->addWidget(list_);
        content->addWidget(line(this, QFrame::VLine));

        auto* detail = new QVBoxLayout;
        detail->setSpacing(0);
        auto* heading = new QVBoxLayout;
        heading->setContentsMargins(22, 18, 22, 18);
        heading->setSpacing(6);
        title_ = plainLabel({}, this, 22, QFont::DemiBold);
        title_->setObjectName("license-title");
        heading->addWidget(title_);
        link_ = new QPushButton(this);
        link_->setObjectName("license-link");
        link_->setFlat(true);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setFont(sized(this, 13));
        link_->setStyleSheet("text-align: left; padding: 0; border: none;");
        QObject::connect(link_, &QPushButton::clicked, this, [this] {
            if (const auto* item = model_.shownLicense(); item && item->url && launcher_)
                launcher_->openUrl(*item->url);
        });
        heading->addWidget(link_, 0, Qt::AlignLeft);
        detail->addLayout(heading);
        detail->addWidget(line(this, QFrame::HLine));
        text_ = new QPlainTextEdit(this);
        text_->setObjectName("license-text");
        text_->setReadOnly(true);
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text_->setFrameShape(QFrame::NoFrame);
        text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text_->setFont(monospaceFont(13));
        text_->document()->setDocumentMargin(22);
        detail->addWidget(text_, 1);
        content->addLayout(detail, 1);
        layout->addLayout(content, 1);

        QObject::connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
            const auto& items = model_.licenses();
            model_.setSelectedLicense(row >= 0 && row < int(items.size()) ? std::optional(items[row]) : std::nullopt);
        });
    }

    // Closing by "done" or Escape clears the flag that keeps the sheet up.
    QObject::connect(this, &QDialog::finished, this, [this] { model_.setShowingLicenses(false); });
    token_ = model_.changed.connect([this] { showSelection(); });
    showSelection();
}

LicensesView::~LicensesView() { model_.changed.disconnect(token_); }

void LicensesView::showSelection() {
    if (!list_) return;
    const auto& items = model_.licenses();
    int selectedRow = -1;
    if (const auto& selected = model_.selectedLicense()) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == *selected) selectedRow = int(i);
    }
    if (list_->currentRow() != selectedRow) {
        const QSignalBlocker block(list_);
        list_->setCurrentRow(selectedRow);
        if (selectedRow < 0) list_->clearSelection();
    }
    for (int i = 0; i < list_->count(); ++i) styleLicenseRow(list_->itemWidget(list_->item(i)), i == selectedRow);
    const auto* shown = model_.shownLicense();
    title_->setText(shown ? qs(shown->title) : QString());
    link_->setVisible(shown && shown->url);
    if (shown && shown->url) {
        link_->setText(qs(*shown->url));
        link_->setIcon(symbolIcon("link", palette().color(QPalette::Link), 11));
        auto p = link_->palette();
        p.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
        link_->setPalette(p);
    }
    const auto text = shown ? qs(shown->text) : QString();
    if (text_->toPlainText() != text) text_->setPlainText(text);
}

// ---- AboutView ----

AboutView::AboutView(std::shared_ptr<DesktopLauncher> launcher, AboutViewModel::ResourceReader reader, QWidget* parent)
    : QWidget(parent), model_(std::move(reader)), launcher_(std::move(launcher)) {
    setWindowTitle(qs(localized("about_title")));
    setFixedWidth(kAboutWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    const auto& values = AboutBundleValues::current();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: icon, name, version.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 34, 0, 24);
    header->setSpacing(20);
    icon_ = new QLabel(this);
    icon_->setObjectName("app-icon");
    icon_->setFixedSize(128, 128);
    icon_->setPixmap(applicationIcon().pixmap(QSize(128, 128), devicePixelRatioF()));
    auto* shadow = new QGraphicsDropShadowEffect(icon_);
    shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.18)));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 5);
    icon_->setGraphicsEffect(shadow);
    header->addWidget(icon_, 0, Qt::AlignHCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(6);
    auto* name = plainLabel(qs(values.appName), this, 26, QFont::DemiBold);
    name->setObjectName("app-name");
    name->setAlignment(Qt::AlignHCenter);
    name->setWordWrap(true);
    names->addWidget(name);
    version_ = plainLabel(qs(values.versionLine()), this, 14);
    version_->setObjectName("app-version");
    version_->setAlignment(Qt::AlignHCenter);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(version_);
    header->addLayout(names);
    layout->addLayout(header);

    // The maker's link, only with a web address that parses.
    if (parsedUrl(product::kMakerWebSite)) {
        auto* maker = new QPushButton(this);
        maker->setObjectName("maker-link");
        maker->setFlat(true);
        maker->setCursor(Qt::PointingHandCursor);
        maker->setStyleSheet("border: none; padding: 0;");
        auto* row = new QHBoxLayout(maker);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        developedBy_ = plainLabel(qs(localized("developed_by")), maker, 14);
        row->addWidget(developedBy_);
        row->addWidget(plainLabel(qs(localized(product::kMaker)), maker, 14, QFont::DemiBold));
        maker->setFixedSize(row->sizeHint());
        QObject::connect(maker, &QPushButton::clicked, this, [this] {
            if (launcher_) launcher_->openUrl(product::kMakerWebSite);
        });
        layout->addWidget(maker, 0, Qt::AlignHCenter);
        layout->addSpacing(26);
    }

    // The buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    if (parsedUrl(product::kWebSite)) {
        website_ = new QPushButton(qs(localized("visit_website")), this);
        website_->setObjectName("visit-website");
        website_->setToolTip(qs(localized("visit_website_hint")));
        website_->setMinimumSize(140, 32);
        QObject::connect(website_, &QPushButton::clicked, this, [this] {
            if (launcher_) launcher_->openUrl(product::kWebSite);
        });
        buttons->addWidget(website_);
    }
    licenses_ = new QPushButton(qs(localized("licenses")), this);
    licenses_->setObjectName("licenses");
    licenses_->setToolTip(qs(localized("licenses_hint")));
    licenses_->setMinimumSize(140, 32);
    QObject::connect(licenses_, &QPushButton::clicked, this,
                     [this] { model_.setShowingLicenses(!model_.isShowingLicenses()); });
    buttons->addWidget(licenses_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(26);

    copyright_ = plainLabel(qs(AboutViewModel::copyrightLine(AboutViewModel::currentYear())), this, 12);
    copyright_->setObjectName("copyright");
    copyright_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(copyright_);
    layout->addSpacing(24);

    restyle();
    token_ = model_.changed.connect([this] { followModel(); });
}

AboutView::~AboutView() {
    model_.changed.disconnect(token_);
    // The sheet reads the model, which goes before the children would.
    delete sheet_.data();
}

void AboutView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void AboutView::restyle() {
    if (!copyright_) return;  // a palette change while the view is still being made
    const auto& p = palette();
    setTextColor(version_, secondaryTextColor(p));
    if (developedBy_) setTextColor(developedBy_, secondaryTextColor(p));
    setTextColor(copyright_, tertiary(p));
    if (website_) website_->setIcon(symbolIcon("globe", p.color(QPalette::ButtonText), 16));
    licenses_->setIcon(symbolIcon("document", p.color(QPalette::ButtonText), 16));
}

void AboutView::followModel() {
    if (model_.isShowingLicenses() && !sheet_) {
        sheet_ = new LicensesView(model_, launcher_, this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        sheet_->open();
    } else if (!model_.isShowingLicenses() && sheet_ && sheet_->isVisible()) {
        sheet_->reject();
    }
}

}  // namespace vt
