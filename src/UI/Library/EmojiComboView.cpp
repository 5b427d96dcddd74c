#include "UI/Library/EmojiComboView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/DeletionAlert.h"
#include "UI/Common/Style.h"
#include "UI/Library/EmojiComboViewModel.h"
#include "UI/Library/LibraryPaneKit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr int savedListMaximumHeight = 180;

QWidget* comboLabel(const QString& combo, Style::TextStyle style, double minimumScale)
{
    auto* label = new Style::FitLabel;
    label->setFont(Style::itemFont(Style::font(style).pixelSize(), EmojiItem::Kind::Emoji, combo));
    label->setText(combo);
    label->setMinimumScale(minimumScale);
    return label;
}

// Removes every widget of the layout; later, because the pressed button may be one of them.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

ComboChoiceButton::ComboChoiceButton(const QString& combo, bool selected, QWidget* parent)
    : QAbstractButton(parent), selected_(selected)
{
    setText(combo);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(L10n::tr(u"選擇 %@"_s, combo));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize ComboChoiceButton::sizeHint() const
{
    const int height = Style::font(Style::TextStyle::Title2).pixelSize() + 16 + 10;
    return {120, height};
}

void ComboChoiceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor fill =
        selected_ ? Style::color(Style::Role::Accent, 0.18) : Style::color(Style::Role::Secondary, 0.08);
    Style::paintCard(painter, QRectF(rect()), fill, 8);
    const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
    const QFont base =
        Style::itemFont(Style::font(Style::TextStyle::Title2).pixelSize(), EmojiItem::Kind::Emoji, text());
    painter.setFont(Style::FitLabel::fittedFont(base, text(), inner.width(), 0.6));
    painter.setPen(Style::color(Style::Role::Primary));
    painter.drawText(inner, Qt::AlignCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(Style::color(Style::Role::Accent), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

EmojiComboView::EmojiComboView(EmojiComboViewModel& model, AppLocalization& localization, QWidget* parent)
    : QScrollArea(parent), model_(model)
{
    PaneKit::setUpVerticalScroller(this);

    connect(&model_, &EmojiComboViewModel::choicesChanged, this, &EmojiComboView::rebuildChoices);
    connect(&model_, &EmojiComboViewModel::savedCombosChanged, this, &EmojiComboView::rebuildSaved);
    connect(&model_, &EmojiComboViewModel::busyChanged, this, &EmojiComboView::refreshControls);
    connect(&model_, &EmojiComboViewModel::promptChanged, this, &EmojiComboView::refreshControls);
    connect(&model_, &EmojiComboViewModel::keywordChanged, this, &EmojiComboView::refreshControls);
    connect(&model_, &EmojiComboViewModel::messageChanged, this, &EmojiComboView::refreshControls);
    connect(&model_, &EmojiComboViewModel::deleteCandidateChanged, this, &EmojiComboView::presentDeleteConfirmation);
    connect(&localization, &AppLocalization::localeChanged, this, &EmojiComboView::build);
    build();
}

void EmojiComboView::build()
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);

    QFont header = Style::font(Style::TextStyle::Title2);
    header.setWeight(QFont::DemiBold);
    stack->addWidget(PaneKit::label(L10n::tr(u"Emoji 暗號"_s), header));
    stack->addWidget(
        PaneKit::label(L10n::tr(u"輸入一句話或一個詞，產生幾組 Emoji；選一組並設定關鍵字，就能用觸發符號呼叫。"_s),
                       Style::font(Style::TextStyle::Body), Style::Role::Secondary, true));

    // Examples
    auto* examples = new QVBoxLayout;
    examples->setSpacing(10);
    examples->addWidget(PaneKit::label(L10n::tr(u"常用暗號範例"_s), Style::font(Style::TextStyle::Headline)));
    examples->addWidget(PaneKit::label(L10n::tr(u"用幾個 Emoji 傳遞一句話；收藏後輸入關鍵字就能呼叫。"_s),
                                       Style::font(Style::TextStyle::Callout), Style::Role::Secondary, true));
    for (const auto& example : EmojiComboViewModel::examples()) {
        auto* row = new PaneKit::Card(Style::Shade(Style::Role::Quaternary, 0.45), 8);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(12);
        QWidget* value = comboLabel(example.value, Style::TextStyle::Title2, 0.7);
        value->setFixedWidth(130);
        layout->addWidget(value);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        names->addWidget(PaneKit::label(L10n::tr(example.title), Style::systemFont(13, QFont::Medium)));
        names->addWidget(PaneKit::label(model_.exampleCaption(example), Style::font(Style::TextStyle::Caption),
                                        Style::Role::Secondary));
        layout->addLayout(names);
        layout->addStretch(1);
        auto* copy = new QPushButton(L10n::tr(u"複製"_s));
        connect(copy, &QPushButton::clicked, this, [this, example] { model_.copyExample(example); });
        auto* save = new QPushButton(L10n::tr(u"收藏"_s));
        connect(save, &QPushButton::clicked, this, [this, example] { model_.saveExample(example); });
        layout->addWidget(copy);
        layout->addWidget(save);
        examples->addWidget(row);
    }
    stack->addLayout(examples);

    // Phrase row
    auto* phrase = new QHBoxLayout;
    promptField_ = new QLineEdit(model_.prompt());
    promptField_->setPlaceholderText(L10n::tr(u"例如：今晚下班吃火鍋"_s));
    promptField_->setClearButtonEnabled(false);
    connect(promptField_, &QLineEdit::textEdited, &model_, &EmojiComboViewModel::setPrompt);
    generateButton_ = new QPushButton;
    connect(generateButton_, &QPushButton::clicked, &model_, &EmojiComboViewModel::generate);
    phrase->addWidget(promptField_, 1);
    phrase->addWidget(generateButton_);
    stack->addLayout(phrase);
    privacyNote_ =
        PaneKit::label(model_.privacyNote(), Style::font(Style::TextStyle::Caption), Style::Role::Secondary, true);
    privacyNote_->setObjectName(u"comboPrivacyNote"_s);
    stack->addWidget(privacyNote_);

    // Choices and keyword row
    choicesArea_ = new QWidget;
    auto* choicesLayout = new QVBoxLayout(choicesArea_);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(14);
    choiceRow_ = new QWidget;
    choiceRow_->setLayout(new QHBoxLayout);
    choiceRow_->layout()->setContentsMargins(0, 0, 0, 0);
    choicesLayout->addWidget(choiceRow_);
    auto* keywordRow = new QHBoxLayout;
    keywordField_ = new QLineEdit(model_.keyword());
    keywordField_->setPlaceholderText(L10n::tr(u"呼叫關鍵字，例如：火鍋"_s));
    connect(keywordField_, &QLineEdit::textEdited, &model_, &EmojiComboViewModel::setKeyword);
    saveButton_ = new QPushButton(L10n::tr(u"收藏到表情庫"_s));
    saveButton_->setDefault(true);
    connect(saveButton_, &QPushButton::clicked, &model_, &EmojiComboViewModel::save);
    keywordRow->addWidget(keywordField_, 1);
    keywordRow->addWidget(saveButton_);
    choicesLayout->addLayout(keywordRow);
    stack->addWidget(choicesArea_);

    messageLabel_ = PaneKit::label({}, Style::font(Style::TextStyle::Callout), Style::Role::Secondary, true);
    stack->addWidget(messageLabel_);

    stack->addWidget(PaneKit::divider());
    stack->addWidget(PaneKit::label(L10n::tr(u"已收藏的暗號"_s), Style::font(Style::TextStyle::Headline)));
    auto* savedHolder = new QWidget;
    savedLayout_ = new QVBoxLayout(savedHolder);
    savedLayout_->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(savedHolder);
    stack->addStretch(1);

    if (QWidget* previous = takeWidget())
        previous->deleteLater();
    setWidget(content);
    rebuildChoices();
    rebuildSaved();
    refreshControls();
}

void EmojiComboView::rebuildChoices()
{
    auto* layout = static_cast<QHBoxLayout*>(choiceRow_->layout());
    clear(layout);
    for (const QString& combo : model_.choices()) {
        auto* button = new ComboChoiceButton(combo, model_.selected() == combo);
        connect(button, &QAbstractButton::clicked, this, [this, combo] { model_.select(combo); });
        layout->addWidget(button, 1); // the choices share the row's width
    }
    choicesArea_->setVisible(!model_.choices().isEmpty());
    refreshControls();
}

void EmojiComboView::rebuildSaved()
{
    clear(savedLayout_);
    const QList<EmojiCombo>& combos = model_.savedCombos();
    if (combos.isEmpty()) {
        savedLayout_->addWidget(PaneKit::label(L10n::tr(u"尚未收藏。選一組生成結果，設定關鍵字後即可收藏。"_s),
                                               Style::font(Style::TextStyle::Callout), Style::Role::Secondary, true));
        return;
    }
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const EmojiCombo& combo : combos) {
        auto* row = new PaneKit::Card(Style::Shade(Style::Role::Quaternary, 0.5), 8);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(PaneKit::label(
            combo.value,
            Style::itemFont(Style::font(Style::TextStyle::Title3).pixelSize(), EmojiItem::Kind::Emoji, combo.value)));
        auto* keyword = PaneKit::label(model_.trigger() + combo.title, Style::font(Style::TextStyle::Body));
        PaneKit::makeSelectable(keyword);
        layout->addWidget(keyword);
        layout->addStretch(1);
        auto* show = new QPushButton(L10n::tr(u"查看"_s));
        connect(show, &QPushButton::clicked, this, [this, combo] { model_.show(combo); });
        auto* remove = new QPushButton(L10n::tr(u"刪除"_s));
        Style::markDestructive(remove);
        connect(remove, &QPushButton::clicked, this, [this, combo] { model_.requestDelete(combo); });
        layout->addWidget(show);
        layout->addWidget(remove);
        rows->addWidget(row);
    }
    auto* scroller = new QScrollArea;
    PaneKit::setUpVerticalScroller(scroller);
    scroller->setWidget(list);
    scroller->setMaximumHeight(savedListMaximumHeight);
    scroller->setMinimumHeight(std::min(savedListMaximumHeight, list->sizeHint().height()));
    savedLayout_->addWidget(scroller);
}

void EmojiComboView::refreshControls()
{
    generateButton_->setText(model_.generateTitle());
    generateButton_->setEnabled(model_.canGenerate());
    promptField_->setEnabled(model_.generatorAvailable() && !model_.busy());
    if (promptField_->text() != model_.prompt())
        promptField_->setText(model_.prompt());
    if (keywordField_->text() != model_.keyword())
        keywordField_->setText(model_.keyword());
    saveButton_->setEnabled(model_.canSave());
    messageLabel_->setText(model_.message().value_or(QString()));
    messageLabel_->setVisible(model_.message().has_value());
}

void EmojiComboView::presentDeleteConfirmation()
{
    const auto& candidate = model_.deleteCandidate();
    if (!candidate || deleteAlert_)
        return;
    const DeletionAlert made = DeletionAlert::make(window(), L10n::tr(u"刪除 Emoji 暗號？"_s), model_.deleteMessage());
    QMessageBox* alert = made.box;
    QPushButton* remove = made.remove;
    connect(alert, &QMessageBox::finished, this, [this, alert, remove] {
        // Any dismissal that is not the delete button keeps the combo.
        if (alert->clickedButton() == remove)
            model_.confirmDelete();
        else
            model_.cancelDelete();
    });
    deleteAlert_ = alert;
    alert->open();
}

} // namespace pictokey
