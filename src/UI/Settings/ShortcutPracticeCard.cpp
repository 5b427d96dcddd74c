#include "UI/Settings/ShortcutPracticeCard.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"
#include "UI/Common/Style.h"
#include "UI/Inline/InlinePickerView.h"
#include "UI/Inline/InlinePickerViewModel.h"
#include "UI/Settings/SettingsKit.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// The list's rounded surface with its soft shadow.
class ListFrame final : public QWidget {
public:
    explicit ListFrame(QWidget* parent) : QWidget(parent)
    {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, int(0.12 * 255)));
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 3);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Style::paintCard(painter, QRectF(rect()), Style::windowBackground(0.96), 14);
    }
};

Style::Shade lineColour(PracticeCardModel::LineColour colour)
{
    switch (colour) {
    case PracticeCardModel::LineColour::Green: return Style::Shade(SettingsKit::green());
    case PracticeCardModel::LineColour::Orange: return Style::Shade(SettingsKit::orange());
    case PracticeCardModel::LineColour::Secondary: break;
    }
    return Style::Role::Secondary;
}

} // namespace

ShortcutPracticeCard::ShortcutPracticeCard(PracticeCardModel::Environment environment, MainQueue& queue,
                                           QWidget* parent)
    : QWidget(parent), model_(environment), queue_(queue)
{
    setObjectName(u"settings.practiceCard"_s);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(SettingsKit::symbol(u"character.cursor.ibeam"_s, 14, Style::Role::Primary, 18));
    title_ = SettingsKit::text(14, Style::Role::Primary, false, QFont::DemiBold);
    titleRow->addWidget(title_);
    titleRow->addStretch();
    heading->addLayout(titleRow);
    subtitle_ = SettingsKit::text(12, Style::Role::Secondary, true);
    heading->addWidget(subtitle_);
    stack->addLayout(heading);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* step = SettingsKit::text(12, Style::Role::Primary, true);
        steps->addWidget(step);
        steps_.append(step);
    }
    stack->addLayout(steps);

    field_ = new PracticeTextField(queue_, this);
    field_->setFocusRequest(model_.focusRequest());
    field_->onEdit = [this](const QString& text, int caret) { model_.edit(text, caret); };
    field_->onCommand = [this](PracticeTextField::Command command) { return model_.handle(command); };
    stack->addWidget(field_);

    listFrame_ = new ListFrame(this);
    listFrame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // as tall as its rows, never stretched
    auto* frameLayout = new QVBoxLayout(listFrame_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    listModel_ = new InlinePickerViewModel(&model_.status(), &AppLocalization::shared(), this);
    list_ = new InlinePickerView(listModel_, listFrame_);
    list_->setObjectName(u"settings.practiceList"_s);
    frameLayout->addWidget(list_, 0, Qt::AlignLeft);
    stack->addWidget(listFrame_, 0, Qt::AlignLeft);

    hintRow_ = new QWidget(this);
    auto* hintLayout = new QHBoxLayout(hintRow_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintSymbol_ = SettingsKit::symbol(u"exclamationmark.bubble"_s, 12, Style::Shade(SettingsKit::orange()), 16);
    hintLayout->addWidget(hintSymbol_, 0, Qt::AlignTop);
    hint_ = SettingsKit::text(12, Style::Shade(SettingsKit::orange()), true);
    hint_->setProperty("itemData", true); // quotes the full-width trigger the user typed
    hintLayout->addWidget(hint_, 1);
    stack->addWidget(hintRow_);

    auto* bottom = new QHBoxLayout;
    detectionSymbol_ = SettingsKit::symbol(u"keyboard"_s, 12, Style::Role::Secondary, 16);
    bottom->addWidget(detectionSymbol_, 0, Qt::AlignTop);
    detectionText_ = SettingsKit::text(12, Style::Role::Secondary, true);
    detectionText_->setObjectName(u"settings.detectionLine"_s);
    detectionText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bottom->addWidget(detectionText_, 1, Qt::AlignTop);
    bottom->addSpacing(8);
    clear_ = new QPushButton(this);
    clear_->setObjectName(u"settings.practiceClear"_s);
    connect(clear_, &QPushButton::clicked, &model_, &PracticeCardModel::clear);
    bottom->addWidget(clear_, 0, Qt::AlignTop);
    stack->addLayout(bottom);

    connect(&model_, &PracticeCardModel::changed, this, &ShortcutPracticeCard::refresh);
    connect(&AppLocalization::shared(), &AppLocalization::localeChanged, this, &ShortcutPracticeCard::refresh);
    refresh();
}

ShortcutPracticeCard::~ShortcutPracticeCard()
{
    if (lineTimer_)
        lineTimer_->invalidate();
}

void ShortcutPracticeCard::refresh()
{
    title_->setText(L10n::tr(u"試打看看"_s));
    subtitle_->setText(model_.subtitle());
    const QStringList steps = model_.steps();
    for (int i = 0; i < steps_.size(); ++i)
        steps_[i]->setText(steps.value(i));
    field_->setPlaceholderText(model_.placeholder());
    field_->update(model_.text(), model_.caret(), model_.focusRequest());

    const auto token = model_.token();
    if (token) {
        InlinePanel::Content content;
        content.query = token->query;
        content.selectedIndex = model_.selectedIndex();
        content.matches = model_.matches();
        // The card lists a few matches only: its count says how many are listed.
        content.matches.totalCount = static_cast<int>(content.matches.items.size());
        content.onChoose = [this, chosen = *token](const EmojiItem& item) { model_.insert(item, chosen); };
        content.onClose = [this] { model_.closeList(); };
        content.usesGlobalKeyboard = false;
        content.showsHeader = true;
        listModel_->setContent(content);
    }
    listFrame_->setVisible(token.has_value());

    hintRow_->setVisible(model_.showsFullWidthHint());
    hint_->setText(model_.fullWidthHint());
    clear_->setText(L10n::tr(u"清除"_s));
    clear_->setEnabled(!model_.text().isEmpty());
    refreshDetectionLine();
}

void ShortcutPracticeCard::refreshDetectionLine()
{
    const auto line = model_.detectionLine(queue_.clock().uptime());
    const Style::Shade colour = lineColour(line.colour);
    SettingsKit::setSymbol(detectionSymbol_, line.symbol, 12, colour);
    detectionText_->setText(line.text);
    Style::setForeground(detectionText_, colour);
}

void ShortcutPracticeCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshDetectionLine();
    if (!lineTimer_)
        lineTimer_ =
            queue_.scheduleRepeating(PracticeCardModel::lineRedrawInterval, [this] { refreshDetectionLine(); });
}

void ShortcutPracticeCard::hideEvent(QHideEvent* event)
{
    if (lineTimer_) {
        lineTimer_->invalidate();
        lineTimer_.reset();
    }
    QWidget::hideEvent(event);
}

} // namespace pictokey
