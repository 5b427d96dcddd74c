#include "UI/Library/ExpressionEditorView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

ExpressionEditorView::ExpressionEditorView(AppLocalization& localization, const ExpressionEditorDraft& draft,
                                           SaveAction onSave, QWidget* parent)
    : QDialog(parent), draft_(draft), onSave_(std::move(onSave)),
      kind_(draft.original ? draft.original->kind : draft.kind), heading_(new QLabel(this)),
      kindLabel_(new QLabel(this)), kinds_(new QButtonGroup(this)), name_(new QLineEdit(this)),
      valueLabel_(new QLabel(this)), value_(new QPlainTextEdit(this)), note_(new QLabel(this)),
      errorLabel_(new QLabel(this)), cancel_(new QPushButton(this)), save_(new QPushButton(this))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    QFont headingFont = Style::font(Style::TextStyle::Title2);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    layout->addWidget(heading_);

    // The kind as a two-segment control.
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(8);
    kindRow->addWidget(kindLabel_);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const EmojiItem::Kind kind : {EmojiItem::Kind::Kaomoji, EmojiItem::Kind::ASCII}) {
        auto* button = new QPushButton(this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        kinds_->addButton(button, static_cast<int>(kind));
        segments->addWidget(button);
    }
    kinds_->setExclusive(true);
    kindRow->addLayout(segments);
    kindRow->addStretch();
    layout->addLayout(kindRow);
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) { setKind(static_cast<EmojiItem::Kind>(id)); });

    name_->setClearButtonEnabled(false);
    layout->addWidget(name_);
    connect(name_, &QLineEdit::textChanged, this, &ExpressionEditorView::updateSaveButton);

    QFont calloutMedium = Style::font(Style::TextStyle::Callout);
    calloutMedium.setWeight(QFont::Medium);
    valueLabel_->setFont(calloutMedium);
    layout->addWidget(valueLabel_);

    value_->setFixedHeight(150);
    value_->setTabChangesFocus(true);
    Style::follow(value_, "border", Style::Role::Quaternary, [](QWidget* field, const QColor& color) {
        field->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; }"_s.arg(color.name(QColor::HexArgb)));
    });
    value_->installEventFilter(this);
    layout->addWidget(value_);
    connect(value_, &QPlainTextEdit::textChanged, this, &ExpressionEditorView::updateSaveButton);

    note_->setFont(Style::font(Style::TextStyle::Caption));
    note_->setWordWrap(true);
    Style::setForeground(note_, Style::Role::Secondary);
    layout->addWidget(note_);

    errorLabel_->setFont(Style::font(Style::TextStyle::Callout));
    errorLabel_->setWordWrap(true);
    Style::setForeground(errorLabel_, Style::Shade(QColor(Qt::red)));
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    cancel_->setAutoDefault(false);
    save_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &ExpressionEditorView::save);

    if (draft_.original) {
        name_->setText(draft_.original->title);
        value_->setPlainText(draft_.original->value);
    }
    setKind(kind_);
    retranslate();
    updateSaveButton();
    connect(&localization, &AppLocalization::localeChanged, this, &ExpressionEditorView::retranslate);
}

QString ExpressionEditorView::title() const
{
    return name_->text();
}

QString ExpressionEditorView::value() const
{
    return value_->toPlainText();
}

QAbstractButton* ExpressionEditorView::kindButton(EmojiItem::Kind kind) const
{
    return kinds_->button(static_cast<int>(kind));
}

void ExpressionEditorView::setKind(EmojiItem::Kind kind)
{
    kind_ = kind;
    if (QAbstractButton* button = kindButton(kind))
        button->setChecked(true);
    applyValueFont();
}

void ExpressionEditorView::applyValueFont()
{
    value_->setFont(Style::itemFont(18, kind_, QString()));
}

void ExpressionEditorView::retranslate()
{
    heading_->setText(draft_.original ? L10n::tr(u"編輯自己的表情"_s) : L10n::tr(u"新增自己的表情"_s));
    setWindowTitle(heading_->text());
    kindLabel_->setText(L10n::tr(u"文字格式"_s));
    kindButton(EmojiItem::Kind::Kaomoji)->setText(L10n::tr(u"Unicode 文字"_s));
    kindButton(EmojiItem::Kind::ASCII)->setText(L10n::tr(u"ASCII（半形字元）"_s));
    name_->setPlaceholderText(L10n::tr(u"名稱，例如：開心小熊"_s));
    name_->setAccessibleName(L10n::tr(u"表情名稱"_s));
    valueLabel_->setText(L10n::tr(u"表情內容"_s));
    value_->setAccessibleName(L10n::tr(u"表情內容"_s));
    note_->setText(L10n::tr(u"可多行；最多 1,024 個字元、16 行，每行 160 字。只儲存在這台 Mac。"_s));
    cancel_->setText(L10n::tr(u"取消"_s));
    save_->setText(L10n::tr(u"儲存"_s));
}

void ExpressionEditorView::updateSaveButton()
{
    save_->setEnabled(!name_->text().trimmed().isEmpty() && !value_->toPlainText().trimmed().isEmpty());
}

void ExpressionEditorView::save()
{
    if (!save_->isEnabled())
        return;
    try {
        // Passed as typed: trimming and checking belong to the saving operation.
        onSave_(name_->text(), value_->toPlainText(), kind_);
    } catch (const ExpressionValidationError& error) {
        showError(error.message);
        return;
    } catch (const std::exception& error) {
        showError(QString::fromUtf8(error.what()));
        return;
    }
    accept();
}

void ExpressionEditorView::showError(const QString& message)
{
    error_ = message;
    errorLabel_->setText(message);
    errorLabel_->show();
}

bool ExpressionEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == value_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            save();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pictokey
