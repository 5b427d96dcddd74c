#include "UI/Library/ItemInspector.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Library/GIFPreview.h"
#include "UI/Library/ItemInspectorModel.h"
#include "UI/Library/LibraryPaneKit.h"
#include "UI/Library/PickerViewModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QLabel* caption(const QString& text)
{
    return PaneKit::label(text, Style::systemFont(12), Style::Role::Secondary, true);
}

QLabel* heading(const QString& text)
{
    return PaneKit::label(text, Style::systemFont(12, QFont::DemiBold));
}

// A plain symbol button with a tooltip and the same accessible name.
QToolButton* symbolButton(const QString& symbol, Style::Role role, const QString& toolTip)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    Style::setSymbolIcon(button, symbol, 14, role);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QPushButton* labelledButton(const QString& title, const QString& symbol)
{
    auto* button = new QPushButton(title);
    Style::setSymbolIcon(button, symbol, 14, Style::Role::Primary);
    return button;
}

} // namespace

ItemInspector::ItemInspector(ItemInspectorModel& model, PickerViewModel& picker, AppLocalization& localization,
                             QWidget* parent)
    : QWidget(parent), model_(model), picker_(picker)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&model_, &ItemInspectorModel::changed, this, &ItemInspector::rebuild);
    connect(&picker_, &PickerViewModel::selectedIDChanged, this, [this] { expanded_.clear(); });
    connect(&picker_, &PickerViewModel::aliasChanged, this, [this] {
        if (aliasField_ && aliasField_->text() != picker_.alias())
            aliasField_->setText(picker_.alias());
        if (addButton_)
            addButton_->setEnabled(model_.canAddAlias());
    });
    connect(&localization, &AppLocalization::localeChanged, this, &ItemInspector::rebuild);
    rebuild();
}

void ItemInspector::rebuild()
{
    const bool aliasHadFocus = aliasField_ && aliasField_->hasFocus();
    if (content_) {
        // Later: the pressed button that caused this may be inside.
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(18);
    if (model_.item()) {
        buildItem(stack);
    } else if (model_.gif()) {
        buildGIF(stack);
    } else {
        auto* empty = new Style::EmptyStateView;
        empty->setContent(u"cursorarrow.click"_s, L10n::tr(u"選一個表情"_s),
                          L10n::tr(u"查看名稱與關鍵字；顏文字及 ASCII 可新增自己的表情。"_s));
        stack->addWidget(empty);
    }
    stack->addStretch(1);
    if (aliasHadFocus && aliasField_)
        aliasField_->setFocus();
}

void ItemInspector::buildItem(QVBoxLayout* stack)
{
    const EmojiItem item = *model_.item();
    auto* top = new QVBoxLayout;
    top->setSpacing(10);
    // At most 16 lines shrinking to 0.4 of the size; an ASCII face keeps its own lines.
    auto* value = new Style::FitTextBlock;
    value->setFont(Style::itemFont(ItemInspectorModel::valuePixelSize(item), item.kind, item.value));
    value->setText(item.value);
    value->setMaximumLines(16);
    value->setMinimumScale(0.4);
    value->setWraps(item.kind != EmojiItem::Kind::ASCII);
    value->setMinimumBlockHeight(96);
    value->setObjectName(u"inspectorValue"_s);
    PaneKit::markData(value);
    top->addWidget(value);
    auto* name = PaneKit::label(PickerViewModel::itemName(item), Style::systemFont(18, QFont::DemiBold),
                                Style::Role::Primary, true);
    name->setAlignment(Qt::AlignCenter);
    name->setObjectName(u"inspectorName"_s);
    PaneKit::markData(name);
    top->addWidget(name);
    if (const auto english = ItemInspectorModel::secondaryName(item)) {
        auto* second = PaneKit::label(*english, Style::systemFont(12), Style::Role::Secondary, true);
        second->setAlignment(Qt::AlignCenter);
        second->setObjectName(u"inspectorEnglishName"_s);
        top->addWidget(second);
    }
    auto* usage = caption(model_.usageLabel(item.id));
    usage->setAlignment(Qt::AlignCenter);
    top->addWidget(usage);

    auto* buttons = new QHBoxLayout;
    useButton_ = labelledButton(L10n::tr(u"使用"_s), u"arrow.turn.down.left"_s);
    useButton_->setDefault(true);
    useButton_->setEnabled(model_.canInsert());
    useButton_->setToolTip(model_.useToolTip());
    connect(useButton_, &QPushButton::clicked, this, [this, item] { model_.use(item); });
    copyButton_ = labelledButton(L10n::tr(u"複製"_s), u"doc.on.doc"_s);
    connect(copyButton_, &QPushButton::clicked, this, [this, item] { model_.copy(item); });
    buttons->addStretch(1);
    buttons->addWidget(useButton_);
    buttons->addWidget(copyButton_);
    buttons->addStretch(1);
    top->addLayout(buttons);
    stack->addLayout(top);

    if (const auto own = model_.ownExpression(item)) {
        auto* note = new QHBoxLayout;
        auto* icon = new QLabel;
        Style::setSymbol(icon, u"person.crop.circle"_s, 14, Style::Role::Secondary);
        note->addWidget(icon);
        note->addWidget(caption(L10n::tr(u"你自己新增的表情"_s)), 1);
        stack->addLayout(note);
        auto* actions = new QHBoxLayout;
        auto* edit = new QPushButton(L10n::tr(u"編輯"_s));
        connect(edit, &QPushButton::clicked, this, [this, expression = *own] { model_.edit(expression); });
        auto* remove = new QPushButton(L10n::tr(u"刪除"_s));
        Style::markDestructive(remove);
        connect(remove, &QPushButton::clicked, this, [this, expression = *own] { model_.requestDelete(expression); });
        actions->addWidget(edit);
        actions->addWidget(remove);
        actions->addStretch(1);
        stack->addLayout(actions);
    }
    stack->addWidget(PaneKit::divider());
    buildKeywordEditor(stack);
}

void ItemInspector::buildGIF(QVBoxLayout* stack)
{
    const LocalGIF gif = *model_.gif();
    auto* preview = new GIFPreview;
    preview->setFixedHeight(150);
    preview->setFile(picker_.gifLocation(gif));
    stack->addWidget(preview);
    QLabel* title = PaneKit::label(gif.title, Style::systemFont(18, QFont::DemiBold), Style::Role::Primary, true);
    PaneKit::markData(title);
    stack->addWidget(title);
    stack->addWidget(caption(model_.usageLabel(gif.id)));
    copyButton_ = labelledButton(L10n::tr(u"複製 GIF"_s), u"doc.on.doc"_s);
    copyButton_->setDefault(true);
    connect(copyButton_, &QPushButton::clicked, this, [this, gif] { model_.copyGIF(gif); });
    stack->addWidget(copyButton_, 0, Qt::AlignLeft);
    stack->addWidget(caption(L10n::tr(u"能否保留動畫，取決於貼上的 App；不支援 GIF 的 App 可能只顯示靜態圖片。"_s)));
    stack->addWidget(PaneKit::divider());
    buildKeywordEditor(stack);
}

QWidget* ItemInspector::disclosure(const QString& key, const QString& title, QWidget* content)
{
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* toggle = new QToolButton;
    toggle->setText(title);
    toggle->setFont(Style::systemFont(12));
    toggle->setCheckable(true);
    toggle->setChecked(expanded_.contains(key));
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(toggle->isChecked() ? Qt::DownArrow : Qt::RightArrow);
    toggle->setObjectName(key);
    content->setVisible(toggle->isChecked());
    connect(toggle, &QToolButton::toggled, this, [this, toggle, content, key](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
        if (open)
            expanded_.insert(key);
        else
            expanded_.remove(key);
    });
    layout->addWidget(toggle);
    layout->addWidget(content);
    return group;
}

void ItemInspector::buildKeywordEditor(QVBoxLayout* stack)
{
    const auto editor = *model_.keywordEditor();
    auto* section = new QVBoxLayout;
    section->setSpacing(10);

    section->addWidget(heading(model_.keywordHeading(editor.id)));
    for (const QString& keyword : ItemInspectorModel::shownDefaults(editor)) {
        auto* row = new QHBoxLayout;
        auto* text = PaneKit::label(keyword, Style::systemFont(12), Style::Role::Secondary);
        PaneKit::makeSelectable(text);
        row->addWidget(text, 1);
        if (editor.editsDefaults) {
            auto* remove =
                symbolButton(u"xmark.circle.fill"_s, Style::Role::Tertiary, L10n::tr(u"移除預設關鍵字 %@"_s, keyword));
            PaneKit::markData(remove); // its tooltip names the keyword
            connect(remove, &QToolButton::clicked, this,
                    [this, editor, keyword] { model_.removeDefaultKeyword(editor, keyword); });
            row->addWidget(remove);
        }
        section->addLayout(row);
    }

    auto restoreList = [this](const QList<QString>& keywords, auto title, auto restore) {
        auto* list = new QWidget;
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(12, 0, 0, 0);
        for (const QString& keyword : keywords) {
            auto* button = new QPushButton(title(keyword));
            Style::setSymbolIcon(button, u"arrow.uturn.backward"_s, 12, Style::Role::Primary);
            button->setFlat(true);
            button->setFont(Style::systemFont(12));
            PaneKit::markData(button);
            connect(button, &QPushButton::clicked, this, [restore, keyword] { restore(keyword); });
            layout->addWidget(button, 0, Qt::AlignLeft);
        }
        return list;
    };
    if (editor.editsDefaults) {
        const QList<QString> removed = model_.removedDefaults(editor);
        if (!removed.isEmpty()) {
            QWidget* list = restoreList(
                removed, [](const QString& keyword) { return keyword; },
                [this, editor](const QString& keyword) { model_.restoreDefaultKeyword(editor, keyword); });
            const auto buttons = list->findChildren<QPushButton*>();
            for (int i = 0; i < buttons.size(); ++i)
                buttons[i]->setToolTip(L10n::tr(u"恢復預設關鍵字 %@"_s, removed[i]));
            section->addWidget(disclosure(u"removedDefaults"_s, L10n::tr(u"已移除的預設關鍵字"_s), list));
        }
    }
    if (editor.inheritedBase) {
        const QList<QString> shared = model_.sharedRemovals(editor);
        if (!shared.isEmpty()) {
            QWidget* list = restoreList(
                shared, [](const QString& keyword) { return L10n::tr(u"恢復所有膚色：%@"_s, keyword); },
                [this, editor](const QString& keyword) { model_.restoreSharedRemoval(editor, keyword); });
            section->addWidget(disclosure(u"sharedRemovals"_s, L10n::tr(u"所有膚色共用的已移除關鍵字"_s), list));
        }
    }

    section->addSpacing(3);
    section->addWidget(PaneKit::divider());
    section->addSpacing(3);

    section->addWidget(heading(L10n::tr(u"自訂搜尋別名"_s)));
    const QList<QString> aliases = model_.aliases(editor.id);
    if (aliases.isEmpty())
        section->addWidget(caption(L10n::tr(u"替它取一個你記得住的名字。"_s)));
    const QString trigger = model_.trigger();
    for (const QString& alias : aliases) {
        auto* row = new PaneKit::Card(Style::Shade(Style::Role::Quaternary), 6);
        row->setObjectName(u"aliasRow"_s);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(7, 7, 7, 7);
        auto* text = PaneKit::label(trigger + alias, Style::systemFont(12));
        PaneKit::makeSelectable(text);
        layout->addWidget(text, 1);
        auto* remove =
            symbolButton(u"xmark.circle.fill"_s, Style::Role::Tertiary, L10n::tr(u"移除自訂關鍵字 %@"_s, alias));
        PaneKit::markData(remove);
        connect(remove, &QToolButton::clicked, this, [this, editor, alias] { model_.removeAlias(editor, alias); });
        layout->addWidget(remove);
        section->addWidget(row);
    }

    auto* entry = new QHBoxLayout;
    aliasField_ = new QLineEdit(picker_.alias());
    aliasField_->setPlaceholderText(L10n::tr(u"例如：出發、go"_s));
    connect(aliasField_, &QLineEdit::textEdited, &picker_, &PickerViewModel::setAlias);
    // Return submits even an empty field: the store's message then explains.
    connect(aliasField_, &QLineEdit::returnPressed, this, [this, editor] { model_.addAlias(editor); });
    addButton_ = new QPushButton;
    Style::setSymbolIcon(addButton_, u"plus"_s, 14, Style::Role::Primary);
    addButton_->setToolTip(L10n::tr(u"加入關鍵字"_s));
    addButton_->setAccessibleName(L10n::tr(u"加入關鍵字"_s));
    addButton_->setEnabled(model_.canAddAlias());
    connect(addButton_, &QPushButton::clicked, this, [this, editor] { model_.addAlias(editor); });
    entry->addWidget(aliasField_, 1);
    entry->addWidget(addButton_);
    section->addLayout(entry);
    section->addWidget(caption(model_.aliasNote()));
    stack->addLayout(section);
}

} // namespace pictokey
