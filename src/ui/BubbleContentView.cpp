#include "ui/BubbleContentView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/BusyIndicator.h"
#include "ui/ClickableContainer.h"
#include "ui/ContentText.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"

namespace quorvel {

namespace {

constexpr int sideMargin = 14;
constexpr int closeSize = 18;
constexpr int closeInset = 10;
constexpr double cornerRadius = 14;

QString qs(const std::string& s) { return QString::fromStdString(s); }

void setStyled(QLabel* label, const ContentText::StyledText& t) {
    label->setText(qs(t.text));
    Style::setTextColour(label, t.colour);
}

} // namespace

BubbleContentView::BubbleContentView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(fixedWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    Style::setTextColour(this, Palette::white);

    titleLabel = new ElidedLabel(Qt::ElideRight, 1, this);
    titleLabel->setFont(Style::font(12, QFont::DemiBold));
    Style::setTextColour(titleLabel, Palette::white);

    subtitleLabel = new ElidedLabel(Qt::ElideRight, 1, this);
    subtitleLabel->setFont(Style::font(10));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));

    tcLabel = new QLabel(this);
    tcLabel->setTextFormat(Qt::PlainText);
    tcLabel->setFont(Style::monospacedFont(14, QFont::DemiBold));

    flagRow = new ClickableContainer(this);
    flagRow->setFixedHeight(16);
    flagLabel = new QLabel(flagRow);
    flagLabel->setTextFormat(Qt::PlainText);
    flagLabel->setFont(Style::font(10, QFont::DemiBold));
    flagChevron = new QLabel(flagRow);
    flagChevron->setTextFormat(Qt::PlainText);
    flagChevron->setFont(Style::font(9, QFont::DemiBold));
    Style::setTextColour(flagChevron, Palette::grey(0.5));
    auto* flagLayout = new QHBoxLayout(flagRow);
    flagLayout->setContentsMargins(0, 0, 0, 0);
    flagLayout->setSpacing(5);
    flagLayout->addWidget(flagLabel);
    flagLayout->addWidget(flagChevron);
    flagLayout->addStretch(1);

    flagDetailLabel = new QLabel(this);
    flagDetailLabel->setTextFormat(Qt::PlainText);
    flagDetailLabel->setWordWrap(true);
    flagDetailLabel->setFont(Style::font(9));
    Style::setTextColour(flagDetailLabel, Palette::grey(0.75));
    flagDetailLabel->hide();

    noteLabel = new ElidedLabel(Qt::ElideRight, 2, this);
    noteLabel->setFont(Style::font(9));
    Style::setTextColour(noteLabel, Palette::grey(0.7));

    closeButton = new QToolButton(this);
    closeButton->setText(QStringLiteral("✕"));
    closeButton->setFixedSize(closeSize, closeSize);
    closeButton->setFont(Style::font(9, QFont::Bold));
    closeButton->setCursor(Qt::ArrowCursor);
    closeButton->setStyleSheet(QStringLiteral(
        "QToolButton { color: rgb(153,153,153); background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,40);"
        " border-radius: 9px; padding: 0px; }"
        "QToolButton:hover { background: rgba(255,255,255,45); }"
        "QToolButton:pressed { background: rgba(255,255,255,70); }"));

    spinner = new BusyIndicator(this);
    spinner->hide();

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(sideMargin, 12, sideMargin, 12);
    rows->setSpacing(0);
    {
        // The title ends 8 points before the close button, which sits 10 from the top and the right.
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(0);
        titleRow->addWidget(titleLabel, 1);
        titleRow->addSpacing(closeInset + closeSize + 8 - sideMargin);
        rows->addLayout(titleRow);
    }
    rows->addSpacing(2);
    rows->addWidget(subtitleLabel);
    rows->addSpacing(6);
    rows->addWidget(tcLabel);
    // Waveform row (channel strip, waveform), transport row and loudness panel: gaps 6, 6, 8.
    rows->addSpacing(8);
    rows->addWidget(flagRow);
    rows->addSpacing(4);
    rows->addWidget(flagDetailLabel);
    rows->addSpacing(4);
    rows->addWidget(noteLabel);
    // Quality block (gap 8), trim control (10), buttons (8, 4), trim status (3), naming buttons (8),
    // candidates (6) and naming status (4) follow here.
    rows->addStretch(1); // a panel taller than its rows keeps them at the top

    flagRow->onClick = [this] { toggleFlagDetails(); };
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });

    resize(fixedWidth, 240);
}

void BubbleContentView::showLoading(const QString& name) {
    titleLabel->setText(name);
    subtitleLabel->setText(QString::fromUtf8(ContentText::loadingText));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));
    for (QLabel* label : {static_cast<QLabel*>(tcLabel), flagLabel, flagChevron, flagDetailLabel,
                          static_cast<QLabel*>(noteLabel)})
        label->clear();
    flagDetailLabel->hide();
    flagsExpanded = false;
    // Waveform, loudness, quality, candidates, trim and naming states reset here as those rows arrive.
    spinner->show();
    spinner->raise();
    spinner->start();
    placeOverlays();
}

void BubbleContentView::configure(const Analysis& analysis, const std::optional<FileTags>& tags) {
    spinner->stop();
    spinner->hide();

    titleLabel->setText(QString::fromStdString(ContentText::title(analysis)));
    duration = ContentText::contentDuration(analysis);
    subtitleLabel->setText(qs(ContentText::formatLine(analysis)));
    Style::setTextColour(subtitleLabel, Palette::grey(0.6));
    setStyled(tcLabel, ContentText::timecodeText(analysis));

    // Waveform data, its height from the channel count and the channel strip go here.

    const auto issues = ContentText::issueSummary(analysis.flags);
    flagsExpanded = false;
    flagDetailLabel->hide();
    setStyled(flagLabel, issues.label);
    flagChevron->setText(issues.showsChevron ? QStringLiteral("▼") : QString());
    flagChevron->setVisible(issues.showsChevron);
    flagDetailLabel->setText(qs(issues.details));

    noteLabel->setText(qs(ContentText::noteLine(analysis, tags)));
    // The trim range resets to the whole file here once the trim control exists.
    updateGeometry();
}

void BubbleContentView::showReadError(const QString& message) {
    spinner->stop();
    spinner->hide();
    subtitleLabel->setText(message);
    Style::setTextColour(subtitleLabel, Palette::errorRed);
}

void BubbleContentView::toggleFlagDetails() {
    flagsExpanded = !flagsExpanded;
    flagDetailLabel->setVisible(flagsExpanded);
    if (flagChevron->isVisible()) flagChevron->setText(flagsExpanded ? QStringLiteral("▲") : QStringLiteral("▼"));
    // The bullets change the view's height; the panel follows its content.
    if (onLayoutChanged) onLayoutChanged();
}

int BubbleContentView::fittingHeight() const {
    if (auto* l = layout()) l->activate();
    return hasHeightForWidth() ? heightForWidth(fixedWidth) : sizeHint().height();
}

void BubbleContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Style::colour(Palette::withAlpha(Palette::cyan, 0.15)), 1));
    p.setBrush(Style::colour({0.02, 0.02, 0.05, 0.62}));
    p.drawRoundedRect(r, cornerRadius, cornerRadius);
}

void BubbleContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void BubbleContentView::placeOverlays() {
    closeButton->move(width() - closeInset - closeSize, closeInset);
    closeButton->raise();
    spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
}

} // namespace quorvel
