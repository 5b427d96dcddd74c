#include "UI/Settings/SettingsView.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainQueue.h"
#include "Platform/Workspace.h"
#include "UI/Common/StorageLine.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Settings/AppInfoFooter.h"
#include "UI/Settings/SettingsKit.h"
#include "UI/Settings/ShortcutPermissionCard.h"
#include "UI/Settings/ShortcutPracticeCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const char* const rowProperty = "settingsArrowRow";

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A row may be removed from inside its own button's click.
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// A trigger symbol chip: monospaced symbol over a tinted rounded rectangle, outlined when selected.
class TriggerChipButton final : public QPushButton {
public:
    TriggerChipButton(const SettingsViewModel::TriggerChip& chip, QWidget* parent) : QPushButton(chip.symbol, parent)
    {
        setFixedSize(40, 28);
        setFont(Style::systemFont(15, QFont::DemiBold, true));
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setChip(chip);
    }

    void setChip(const SettingsViewModel::TriggerChip& chip)
    {
        selected_ = chip.selected;
        setAccessibleName(chip.accessibilityLabel);
        setAccessibleDescription(chip.accessibilityValue);
        setChecked(chip.selected);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        Style::paintCard(painter, box,
                         selected_ ? Style::color(Style::Role::Accent, 0.18) : Style::color(Style::Role::Primary, 0.06),
                         7);
        if (selected_ || hasFocus()) {
            painter.setPen(QPen(Style::color(Style::Role::Accent, selected_ ? 0.6 : 0.4), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 7, 7);
        }
        painter.setPen(Style::color(Style::Role::Primary));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool selected_ = false;
};

// A skin tone button: the sample in a 36-point square, lightly filled when it is the stored tone.
class ToneButton final : public QToolButton {
public:
    explicit ToneButton(QWidget* parent) : QToolButton(parent)
    {
        setFixedSize(36, 36);
        setFont(Style::emojiFont(26));
        setFocusPolicy(Qt::StrongFocus);
        setAutoRaise(true);
    }
    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (selected_)
            Style::paintCard(painter, QRectF(rect()), Style::color(Style::Role::Primary, 0.08), 7);
        if (hasFocus()) {
            painter.setPen(QPen(Style::color(Style::Role::Accent, 0.5), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        }
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool selected_ = false;
};

// An exclusion row over its rounded fill.
class ExclusionRow final : public QWidget {
public:
    explicit ExclusionRow(QWidget* parent = nullptr) : QWidget(parent)
    {
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(10, 10, 10, 10);
        layout_->setSpacing(10);
    }
    QHBoxLayout* row() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Style::paintCard(painter, QRectF(rect()), Style::color(Style::Role::Quaternary), 8);
    }

private:
    QHBoxLayout* layout_;
};

QToolButton* removeButton(const QString& text, std::function<void()> action)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    Style::setSymbolIcon(button, u"minus.circle"_s, 15, Style::Role::Secondary);
    button->setIconSize(QSize(15, 15));
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(button, &QToolButton::clicked, button, std::move(action));
    return button;
}

QCheckBox* exclusionSwitch(const QString& accessibleName, bool on, std::function<void(bool)> changed)
{
    auto* toggle = new QCheckBox(L10n::tr(u"停用"_s));
    toggle->setFont(Style::systemFont(12));
    toggle->setChecked(on);
    toggle->setAccessibleName(accessibleName);
    QObject::connect(toggle, &QCheckBox::toggled, toggle, std::move(changed));
    return toggle;
}

} // namespace

SettingsView::SettingsView(const Environment& environment, QWidget* parent)
    : QScrollArea(parent), model_(environment.page),
      catalog_(environment.catalog ? environment.catalog : &EmojiCatalog::shared()),
      queue_(environment.queue ? environment.queue : &MainQueue::shared()), workspace_(environment.workspace),
      bundle_(environment.bundle ? environment.bundle : &Bundle::main()),
      makerPage_(environment.makerPage.value_or(AppInfoFooter::configuredMakerPage()))
{
    setObjectName(u"settings"_s);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    build();

    AppPreferences& preferences = model_.preferences();
    connect(&model_, &SettingsViewModel::changed, this, &SettingsView::refresh);
    connect(&model_, &SettingsViewModel::customTriggerFocusRequested, this, [this] {
        if (customField_)
            customField_->setFocus(Qt::OtherFocusReason);
    });
    connect(&preferences, &AppPreferences::stateChanged, this, &SettingsView::refresh);
    connect(&preferences, &AppPreferences::loginStatusTextChanged, this, &SettingsView::refresh);
    connect(&preferences, &AppPreferences::alwaysShowInDockChanged, this, &SettingsView::refresh);
    connect(&preferences, &AppPreferences::appearanceChanged, this, &SettingsView::refresh);
    connect(&preferences, &AppPreferences::languageChanged, this, &SettingsView::refresh);
    ShortcutStatus& status = model_.status();
    for (auto signal : {&ShortcutStatus::listenAccessChanged, &ShortcutStatus::controlAuthorizedChanged,
                        &ShortcutStatus::keyboardReadyChanged, &ShortcutStatus::requiresInputMonitoringChanged})
        connect(&status, signal, this, &SettingsView::refreshPermissionSlots);
    connect(&AppLocalization::shared(), &AppLocalization::localeChanged, this, [this] {
        // Every row carries looked-up texts: build them again in the new language.
        builtChips_.reset();
        builtApps_.reset();
        builtWebsites_.reset();
        builtUpper_.reset();
        builtLower_.reset();
        rebuildFooter();
        refresh();
    });
    refresh();
}

SettingsView::~SettingsView() = default;

std::optional<QString> SettingsView::teamCandidateRevision(const Bundle& bundle)
{
    return AppInfoFooter::teamCandidateRevision(bundle);
}

SettingsKit::Card* SettingsView::card(const QString& name)
{
    auto* card = new SettingsKit::Card(page_);
    card->setObjectName(name);
    column_->addWidget(card);
    return card;
}

void SettingsView::build()
{
    page_ = new QWidget;
    page_->setObjectName(u"settings.page"_s);
    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(20);
    setWidget(page_);
    const Style::Shade secondary = Style::Role::Secondary;

    // 1. Header.
    auto* header = new QWidget(page_);
    header->setObjectName(u"settings.header"_s);
    auto* headerStack = new QVBoxLayout(header);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(6);
    title_ = SettingsKit::text(23, Style::Role::Primary, false, QFont::DemiBold);
    subtitle_ = SettingsKit::text(12, secondary, true);
    headerStack->addWidget(title_);
    headerStack->addWidget(subtitle_);
    // Where it is seen at once: the choices are not being stored.
    storageLine_ = new StorageLine(u"settings.storageLine"_s, header);
    headerStack->addWidget(storageLine_);
    column_->addWidget(header);

    // 2. Appearance.
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        appearanceHeading_ = new SettingsKit::Heading(u"circle.lefthalf.filled"_s);
        row->addWidget(appearanceHeading_, 1);
        row->addSpacing(8);
        auto* segments = new QWidget;
        segments->setFixedWidth(260);
        auto* segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(0);
        // Plain checkable buttons, not a button group: a group takes the unchecked segments out of the Tab chain.
        QList<QWidget*> buttons;
        for (AppAppearanceMode mode : allAppAppearanceModes) {
            auto* segment = new QPushButton;
            segment->setCheckable(true);
            segment->setFocusPolicy(Qt::StrongFocus);
            segment->setObjectName(u"settings.appearance."_s + toString(mode));
            appearance_.append(segment);
            segmentRow->addWidget(segment);
            buttons.append(segment);
            connect(segment, &QPushButton::clicked, this, [this, mode] {
                model_.chooseAppearance(mode);
                refreshTexts(); // the stored mode again changes nothing, but the segment stays checked
            });
        }
        joinArrowRow(buttons);
        row->addWidget(segments);
        card(u"settings.appearance"_s)->stack()->addLayout(row);
    }

    // 3. Language.
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        languageHeading_ = new SettingsKit::Heading(u"globe"_s);
        row->addWidget(languageHeading_, 1);
        row->addSpacing(8);
        language_ = new QComboBox;
        language_->setObjectName(u"settings.language"_s);
        language_->setFrame(false);
        language_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (AppLanguage language : allAppLanguages)
            language_->addItem(QString(), int(language));
        connect(language_, &QComboBox::activated, this,
                [this](int index) { model_.chooseLanguage(AppLanguage(language_->itemData(index).toInt())); });
        row->addWidget(language_);
        card(u"settings.languageCard"_s)->stack()->addLayout(row);
    }

    // 4. Trigger.
    {
        SettingsKit::Card* trigger = card(u"settings.trigger"_s);
        triggerHeading_ = new SettingsKit::Heading(u"keyboard"_s);
        trigger->stack()->addWidget(triggerHeading_);
        chipRow_ = new QHBoxLayout;
        chipRow_->setSpacing(8);
        trigger->stack()->addLayout(chipRow_);
        triggerError_ = SettingsKit::text(12, Style::Shade(SettingsKit::orange()), true);
        triggerError_->setObjectName(u"settings.triggerError"_s);
        trigger->stack()->addWidget(triggerError_);
        fullWidth_ = new QCheckBox;
        fullWidth_->setFont(Style::systemFont(13));
        connect(fullWidth_, &QCheckBox::clicked, this, [this](bool on) { model_.setFullWidthTrigger(on); });
        trigger->stack()->addWidget(fullWidth_);
        triggerCaption_ = SettingsKit::text(12, secondary, true);
        // It shows the full-width trigger itself: a symbol to type in any language, as data is.
        triggerCaption_->setProperty("itemData", true);
        trigger->stack()->addWidget(triggerCaption_);
    }

    // 5. Upper permission slot.
    upperSlot_ = card(u"settings.permissionSlot.upper"_s);

    // 6. Practice.
    {
        PracticeCardModel::Environment practice;
        practice.preferences = &model_.preferences();
        practice.catalog = catalog_;
        practice.status = &model_.status();
        practice.clock = &queue_->clock();
        practice.isPreview = model_.isPreview();
        practice_ = new ShortcutPracticeCard(practice, *queue_);
        card(u"settings.practice"_s)->stack()->addWidget(practice_);
    }

    // 7. Help.
    {
        SettingsKit::Card* help = card(u"settings.help"_s);
        helpHeading_ = new SettingsKit::Heading(u"keyboard"_s);
        help->stack()->addWidget(helpHeading_);
        helpText_ = SettingsKit::text(12, secondary, true);
        help->stack()->addWidget(helpText_);
    }

    // 8. Problem report.
    {
        auto* row = new QHBoxLayout;
        reportHeading_ = new SettingsKit::Heading(u"bubble.left.and.exclamationmark.bubble.right"_s);
        row->addWidget(reportHeading_, 1);
        reportButton_ = new QPushButton;
        reportButton_->setObjectName(u"settings.report"_s);
        connect(reportButton_, &QPushButton::clicked, this, [this] { model_.reportProblem(); });
        row->addWidget(reportButton_, 0, Qt::AlignVCenter);
        card(u"settings.reportCard"_s)->stack()->addLayout(row);
    }

    // 9. General.
    {
        SettingsKit::Card* general = card(u"settings.general"_s);
        login_ = new QCheckBox;
        login_->setObjectName(u"settings.login"_s);
        login_->setFont(Style::systemFont(13));
        connect(login_, &QCheckBox::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });
        general->stack()->addWidget(login_);
        loginStatus_ = SettingsKit::text(12, secondary, true);
        general->stack()->addWidget(loginStatus_);
        dock_ = new QCheckBox;
        dock_->setObjectName(u"settings.dock"_s);
        dock_->setFont(Style::systemFont(13));
        connect(dock_, &QCheckBox::clicked, this, [this](bool on) { model_.setAlwaysShowInDock(on); });
        general->stack()->addWidget(dock_);
        dockNote_ = SettingsKit::text(12, secondary, true);
        general->stack()->addWidget(dockNote_);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        Style::setForeground(divider, Style::Role::Quaternary);
        general->stack()->addWidget(divider);

        auto* toneRow = new QHBoxLayout;
        toneRow->setSpacing(12);
        auto* toneTexts = new QVBoxLayout;
        toneTexts->setSpacing(4);
        toneTitle_ = SettingsKit::text(14, Style::Role::Primary, false, QFont::DemiBold);
        toneSubtitle_ = SettingsKit::text(12, secondary, true);
        toneTexts->addWidget(toneTitle_);
        toneTexts->addWidget(toneSubtitle_);
        toneRow->addLayout(toneTexts, 1);
        toneRow->addSpacing(4);
        auto* toneButtons = new QHBoxLayout;
        toneButtons->setSpacing(4);
        QList<QWidget*> buttons;
        for (SkinTone tone : allSkinTones) {
            auto* button = new ToneButton(page_);
            button->setObjectName(u"settings.tone."_s + toString(tone));
            connect(button, &QToolButton::clicked, this, [this, tone] { model_.chooseSkinTone(tone); });
            toneButtons->addWidget(button);
            tones_.append(button);
            buttons.append(button);
        }
        joinArrowRow(buttons);
        toneRow->addLayout(toneButtons);
        general->stack()->addLayout(toneRow);
    }

    // 10. Excluded applications.
    {
        SettingsKit::Card* apps = card(u"settings.apps"_s);
        auto* headerRow = new QHBoxLayout;
        appsHeading_ = new SettingsKit::Heading(u"app.badge"_s);
        headerRow->addWidget(appsHeading_, 1, Qt::AlignTop);
        addApps_ = new QPushButton;
        addApps_->setObjectName(u"settings.addApps"_s);
        Style::setSymbolIcon(addApps_, u"plus"_s, 12, Style::Role::Primary);
        connect(addApps_, &QPushButton::clicked, this, [this] { model_.addApps(); });
        headerRow->addWidget(addApps_, 0, Qt::AlignTop);
        apps->stack()->addLayout(headerRow);
        appsEmpty_ = SettingsKit::text(12, secondary, true);
        apps->stack()->addWidget(appsEmpty_);
        appRows_ = new QVBoxLayout;
        appRows_->setSpacing(8);
        apps->stack()->addLayout(appRows_);
        appsNote_ = SettingsKit::text(12, secondary, true);
        apps->stack()->addWidget(appsNote_);
    }

    // 11. Excluded websites.
    {
        SettingsKit::Card* websites = card(u"settings.websites"_s);
        websitesHeading_ = new SettingsKit::Heading(u"globe"_s);
        websites->stack()->addWidget(websitesHeading_);
        auto* input = new QHBoxLayout;
        domainField_ = new QLineEdit;
        domainField_->setObjectName(u"settings.domain"_s);
        domainField_->setPlaceholderText(AppPreferences::exampleDomain);
        connect(domainField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setDomain(text); });
        // Return adds even an empty field, so the user sees why nothing was added.
        connect(domainField_, &QLineEdit::returnPressed, this, [this] { model_.addWebsite(); });
        input->addWidget(domainField_, 1);
        addWebsite_ = new QPushButton;
        addWebsite_->setObjectName(u"settings.addWebsite"_s);
        Style::setSymbolIcon(addWebsite_, u"plus"_s, 12, Style::Role::Primary);
        connect(addWebsite_, &QPushButton::clicked, this, [this] { model_.addWebsite(); });
        input->addWidget(addWebsite_);
        websites->stack()->addLayout(input);
        websiteRows_ = new QVBoxLayout;
        websiteRows_->setSpacing(8);
        websites->stack()->addLayout(websiteRows_);
        websitesNote_ = SettingsKit::text(12, secondary, true);
        websites->stack()->addWidget(websitesNote_);
    }

    // 12. Lower permission slot.
    lowerSlot_ = card(u"settings.permissionSlot.lower"_s);

    // 13. Notice.
    notice_ = SettingsKit::text(12, secondary, true);
    notice_->setObjectName(u"settings.notice"_s);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column_->addWidget(notice_);

    // 14. Storage note.
    {
        auto* note = new QWidget(page_);
        note->setObjectName(u"settings.storage"_s);
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(SettingsKit::symbol(u"lock"_s, 12, Style::Role::Tertiary, 14));
        storageNote_ = SettingsKit::text(12, Style::Role::Tertiary, true);
        row->addWidget(storageNote_, 1);
        column_->addWidget(note);
    }

    // 15. Footer.
    auto* footerHolder = new QWidget(page_);
    footerHolder->setObjectName(u"settings.footerSlot"_s);
    footerSlot_ = new QHBoxLayout(footerHolder);
    footerSlot_->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(footerHolder);
    column_->addStretch();
    rebuildFooter();
}

void SettingsView::rebuildFooter()
{
    if (footer_) {
        footer_->hide();
        footer_->deleteLater();
    }
    footer_ = new AppInfoFooter(AppInfoFooter::values(*bundle_), makerPage_, workspace_);
    footerSlot_->addWidget(footer_);
}

void SettingsView::joinArrowRow(const QList<QWidget*>& buttons)
{
    for (QWidget* button : buttons) {
        button->setProperty(rowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(&buttons)));
        button->installEventFilter(this);
    }
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // A line edit leaves Escape to the shortcuts, and the library window's closes the window: the
    // custom-trigger field claims it first, so the key press below closes only the field.
    if (event->type() == QEvent::ShortcutOverride && watched == customField_
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == customField_ && key->key() == Qt::Key_Escape) {
            model_.cancelCustomTrigger();
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
            && widget->property(rowProperty).isValid() && widget->parentWidget()) {
            // The neighbours are the siblings that share the row's mark, in layout order.
            QList<QWidget*> row;
            for (QObject* child : widget->parentWidget()->children()) {
                auto* sibling = qobject_cast<QWidget*>(child);
                if (sibling && sibling->isVisible() && sibling->property(rowProperty) == widget->property(rowProperty))
                    row.append(sibling);
            }
            std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
            const qsizetype at = row.indexOf(widget);
            const qsizetype next = at + (key->key() == Qt::Key_Right ? 1 : -1);
            if (at >= 0 && next >= 0 && next < row.size())
                row[next]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void SettingsView::refresh()
{
    refreshTexts();
    refreshTriggerRow();
    refreshPermissionSlots();
    refreshTones();
    refreshApps();
    refreshWebsites();
}

namespace {

// The widgets under a layout in the order they are laid out, descending into each widget's own layout.
void collectInLayoutOrder(QLayout* layout, QList<QWidget*>& widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            widgets.append(widget);
            if (widget->layout())
                collectInLayoutOrder(widget->layout(), widgets);
        } else if (QLayout* inner = item->layout()) {
            collectInLayoutOrder(inner, widgets);
        }
    }
}

} // namespace

void SettingsView::restoreTabOrder()
{
    // Rows made later join the end of the focus chain; Tab should still go down the page as it reads.
    QList<QWidget*> widgets;
    collectInLayoutOrder(column_, widgets);
    QWidget* previous = nullptr;
    for (QWidget* widget : std::as_const(widgets)) {
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
}

void SettingsView::refreshTexts()
{
    AppPreferences& preferences = model_.preferences();
    const AppPreferences::State& state = preferences.state();
    title_->setText(L10n::tr(u"設定"_s));
    subtitle_->setText(model_.headerSubtitle());

    appearanceHeading_->setTexts(L10n::tr(u"外觀"_s), L10n::tr(u"選擇 Pictokey 的顯示模式。"_s));
    const QString appearanceNames[] = {L10n::tr(u"跟隨系統"_s), L10n::tr(u"淺色"_s), L10n::tr(u"深色"_s)};
    for (AppAppearanceMode mode : allAppAppearanceModes) {
        QPushButton* segment = appearance_[int(mode)];
        segment->setText(appearanceNames[int(mode)]);
        segment->setChecked(preferences.appearance() == mode);
    }
    appearance_.first()->parentWidget()->setAccessibleName(L10n::tr(u"外觀"_s));

    languageHeading_->setTexts(L10n::tr(u"語言"_s), L10n::tr(u"選擇介面語言，立即套用。"_s));
    for (int i = 0; i < language_->count(); ++i) {
        const auto language = AppLanguage(language_->itemData(i).toInt());
        // The two language names read the same in every interface language.
        language_->setItemText(i,
                               language == AppLanguage::System                   ? L10n::tr(u"跟隨系統語言"_s)
                                   : language == AppLanguage::TraditionalChinese ? u"繁體中文"_s
                                                                                 : u"English"_s);
        if (language == preferences.language())
            language_->setCurrentIndex(i);
    }
    language_->setAccessibleName(L10n::tr(u"語言"_s));

    triggerHeading_->setTexts(L10n::tr(u"觸發符號"_s), L10n::tr(u"打這個符號加關鍵字，就會出現候選表情。"_s));
    triggerError_->setVisible(model_.triggerError().has_value());
    triggerError_->setText(model_.triggerError().value_or(QString()));
    fullWidth_->setText(L10n::tr(u"全形符號也能觸發"_s));
    fullWidth_->setChecked(state.fullWidthTrigger);
    triggerCaption_->setText(model_.triggerCaption());
    if (customField_ && customField_->text() != model_.customTrigger())
        customField_->setText(model_.customTrigger());

    helpHeading_->setTexts(L10n::tr(u"如何輸入表情符號"_s),
                           L10n::tr(u"在文字欄輸入觸發符號和關鍵字，例如 :rocket，再選擇想要的表情。"_s));
    helpText_->setText(L10n::tr(u"使用中文輸入法時，先選好中文字，再選擇表情。這裡是使用說明，不需要設定。"_s));
    reportHeading_->setTexts(L10n::tr(u"回報問題"_s), L10n::tr(u"預覽並匯出診斷包，或透過 Email 聯絡。"_s));
    reportButton_->setText(L10n::tr(u"回報問題…"_s));

    login_->setText(L10n::tr(u"登入時開啟 Pictokey"_s));
    login_->setChecked(state.launchAtLogin);
    const QString loginLine = model_.loginStatusLine();
    loginStatus_->setText(loginLine);
    loginStatus_->setVisible(!loginLine.isEmpty());
    dock_->setText(L10n::tr(u"總是在 Dock 顯示"_s));
    dock_->setChecked(preferences.alwaysShowInDock());
    dockNote_->setText(L10n::tr(u"未勾選時，只有控制面板開啟才顯示 Dock；關閉面板後仍可輸入 : 叫出候選。"_s));
    toneTitle_->setText(L10n::tr(u"預設膚色"_s));
    toneSubtitle_->setText(L10n::tr(u"套用至支援膚色的 Emoji。"_s));

    appsHeading_->setTexts(L10n::tr(u"停用 App"_s), L10n::tr(u"預設列入 Notion、Discord、Xcode，可自由調整。"_s));
    addApps_->setText(L10n::tr(u"加入 App"_s));
    appsEmpty_->setText(L10n::tr(u"尚未設定停用的 App。"_s));
    appsEmpty_->setVisible(state.apps.isEmpty());
    appsNote_->setText(L10n::tr(u"開啟「停用」後，這些 App 中的觸發符號會由原本的輸入功能處理。"_s));
    websitesHeading_->setTexts(L10n::tr(u"停用網站"_s), L10n::tr(u"預設列入 GitHub、Discord、Notion，可自由調整。"_s));
    if (domainField_->text() != model_.domain())
        domainField_->setText(model_.domain());
    addWebsite_->setText(L10n::tr(u"加入"_s));
    addWebsite_->setEnabled(model_.canAddWebsite());
    websitesNote_->setText(L10n::tr(
        u"規則包含子網域；完整網址只儲存網域。網站清單啟用時，若無法判斷目前網址，會暫停該瀏覽器的自動候選。"_s));

    storageLine_->setLine(model_.storageLine());
    notice_->setVisible(model_.notice().has_value());
    notice_->setText(model_.notice().value_or(QString()));
    storageNote_->setText(L10n::tr(u"設定儲存於這台 Mac，不儲存瀏覽紀錄。"_s));
}

void SettingsView::refreshTriggerRow()
{
    const auto chips = model_.triggerChips();
    QStringList symbols;
    for (const auto& chip : chips)
        symbols << chip.symbol;
    const std::pair built(symbols, model_.editingCustomTrigger());
    if (builtChips_ == built) {
        // The same chips: only the selection moves, so a chip pressed from the keyboard keeps its focus.
        for (qsizetype i = 0; i < chips.size() && i < chipButtons_.size(); ++i)
            static_cast<TriggerChipButton*>(chipButtons_[i])->setChip(chips[i]);
        return;
    }
    builtChips_ = built;
    const bool hadFocus = customField_ && customField_->hasFocus();
    clearLayout(chipRow_);
    customField_ = nullptr;
    chipButtons_.clear();
    QList<QWidget*> buttons;
    for (const auto& chip : chips) {
        auto* button = new TriggerChipButton(chip, page_);
        button->setObjectName(u"settings.chip"_s);
        const QString symbol = chip.symbol;
        connect(button, &QPushButton::clicked, this, [this, symbol] { model_.chooseTrigger(symbol); });
        chipRow_->addWidget(button);
        buttons.append(button);
        chipButtons_.append(button);
    }
    if (model_.editingCustomTrigger()) {
        customField_ = new QLineEdit(page_);
        customField_->setObjectName(u"settings.customTrigger"_s);
        customField_->setPlaceholderText(L10n::tr(u"例如 ;"_s));
        customField_->setFixedWidth(90);
        customField_->setText(model_.customTrigger());
        customField_->installEventFilter(this);
        connect(customField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_.setCustomTrigger(text); });
        connect(customField_, &QLineEdit::returnPressed, this, [this] { model_.applyCustomTrigger(); });
        chipRow_->addWidget(customField_);
        auto* apply = new QPushButton(L10n::tr(u"套用"_s), page_);
        apply->setObjectName(u"settings.applyTrigger"_s);
        connect(apply, &QPushButton::clicked, this, [this] { model_.applyCustomTrigger(); });
        chipRow_->addWidget(apply);
        if (hadFocus)
            customField_->setFocus(Qt::OtherFocusReason);
    } else {
        auto* open = new QPushButton(L10n::tr(u"自訂…"_s), page_);
        open->setObjectName(u"settings.customTriggerOpen"_s);
        open->setToolTip(L10n::tr(u"輸入一個英文標點，例如 ; 或 /"_s));
        connect(open, &QPushButton::clicked, this, [this] { model_.openCustomTrigger(); });
        chipRow_->addWidget(open);
    }
    chipRow_->addStretch();
    joinArrowRow(buttons);
    restoreTabOrder();
}

void SettingsView::refreshPermissionSlots()
{
    const auto upper = model_.upperSlot();
    const bool lower = model_.lowerSlotShowsCard();
    if (builtUpper_ == upper && builtLower_ == lower)
        return;
    builtUpper_ = upper;
    builtLower_ = lower;
    clearLayout(upperSlot_->stack());
    clearLayout(lowerSlot_->stack());
    if (permissionCard_) {
        permissionCard_->hide();
        permissionCard_->deleteLater();
    }
    permissionCard_ = nullptr;
    // Moving between the slots puts a fresh card on screen.
    if (upper == SettingsViewModel::UpperSlot::PreviewHeading) {
        auto* heading = new SettingsKit::Heading(u"lock.shield"_s);
        heading->setTexts(L10n::tr(u"快捷鍵權限"_s),
                          L10n::tr(u"預覽版不啟用背景快捷鍵，不需要權限；整合版會在這裡逐項顯示。"_s));
        upperSlot_->stack()->addWidget(heading);
    } else if (upper == SettingsViewModel::UpperSlot::PermissionCard) {
        permissionCard_ = new ShortcutPermissionCard(model_.status(), *queue_);
        upperSlot_->stack()->addWidget(permissionCard_);
    }
    if (lower) {
        permissionCard_ = new ShortcutPermissionCard(model_.status(), *queue_);
        lowerSlot_->stack()->addWidget(permissionCard_);
    }
    upperSlot_->setVisible(upper != SettingsViewModel::UpperSlot::Nothing);
    lowerSlot_->setVisible(lower);
    restoreTabOrder();
}

void SettingsView::refreshTones()
{
    const auto buttons = model_.toneButtons();
    for (int i = 0; i < tones_.size() && i < buttons.size(); ++i) {
        auto* button = static_cast<ToneButton*>(tones_[i]);
        button->setText(buttons[i].sample);
        button->setToolTip(buttons[i].toolTip);
        button->setAccessibleName(buttons[i].accessibilityLabel);
        button->setAccessibleDescription(buttons[i].accessibilityValue);
        button->setSelected(buttons[i].selected);
    }
}

void SettingsView::refreshApps()
{
    const QList<ExcludedApp>& apps = model_.preferences().state().apps;
    QStringList rows;
    for (const ExcludedApp& app : apps)
        rows << app.id + u'\n' + app.name;
    if (builtApps_ == rows) {
        // Same rows: only the switches follow, so the one just toggled keeps its keyboard focus.
        for (qsizetype i = 0; i < apps.size() && i < appSwitches_.size(); ++i) {
            const QSignalBlocker blocker(appSwitches_[i]);
            appSwitches_[i]->setChecked(apps[i].isEnabled);
        }
        return;
    }
    builtApps_ = rows;
    clearLayout(appRows_);
    appSwitches_.clear();
    for (const ExcludedApp& app : apps) {
        auto* row = new ExclusionRow(page_);
        row->setObjectName(u"settings.appRow"_s);
        auto* icon = new QLabel;
        icon->setFixedSize(24, 24);
        icon->setAlignment(Qt::AlignCenter);
        const auto found = workspace_ ? workspace_->applicationIcon(app.id) : std::nullopt;
        if (found)
            icon->setPixmap(found->pixmap(24, 24));
        else
            SettingsKit::setSymbol(icon, u"app"_s, 20, Style::Role::Secondary);
        icon->setObjectName(found ? u"settings.appIcon"_s : u"settings.appIcon.generic"_s);
        row->row()->addWidget(icon);
        auto* name = SettingsKit::text(13, Style::Role::Primary);
        name->setText(name->fontMetrics().elidedText(app.name, Qt::ElideRight, 260));
        name->setToolTip(app.id);
        row->row()->addWidget(name, 1);
        const QString id = app.id;
        appSwitches_.append(exclusionSwitch(L10n::tr(u"停用 "_s) + app.name, app.isEnabled,
                                            [this, id](bool on) { model_.setAppEnabled(on, id); }));
        row->row()->addWidget(appSwitches_.last());
        row->row()->addWidget(removeButton(L10n::tr(u"移除 "_s) + app.name, [this, id] { model_.removeApp(id); }));
        appRows_->addWidget(row);
    }
    restoreTabOrder();
}

void SettingsView::refreshWebsites()
{
    const QList<ExcludedWebsite>& websites = model_.preferences().state().websites;
    QStringList rows;
    for (const ExcludedWebsite& website : websites)
        rows << website.id;
    if (builtWebsites_ == rows) {
        for (qsizetype i = 0; i < websites.size() && i < websiteSwitches_.size(); ++i) {
            const QSignalBlocker blocker(websiteSwitches_[i]);
            websiteSwitches_[i]->setChecked(websites[i].isEnabled);
        }
        return;
    }
    builtWebsites_ = rows;
    clearLayout(websiteRows_);
    websiteSwitches_.clear();
    for (const ExcludedWebsite& website : websites) {
        auto* row = new ExclusionRow(page_);
        row->setObjectName(u"settings.websiteRow"_s);
        row->row()->addWidget(SettingsKit::symbol(u"globe"_s, 14, Style::Role::Secondary, 18));
        auto* host = SettingsKit::text(13, Style::Role::Primary);
        host->setText(host->fontMetrics().elidedText(website.id, Qt::ElideRight, 300));
        row->row()->addWidget(host, 1);
        const QString id = website.id;
        websiteSwitches_.append(exclusionSwitch(L10n::tr(u"停用 "_s) + website.id, website.isEnabled,
                                                [this, id](bool on) { model_.setWebsiteEnabled(on, id); }));
        row->row()->addWidget(websiteSwitches_.last());
        row->row()->addWidget(
            removeButton(L10n::tr(u"移除 "_s) + website.id, [this, id] { model_.removeWebsite(id); }));
        websiteRows_->addWidget(row);
    }
    restoreTabOrder();
}

QStringList SettingsView::visibleElements() const
{
    QStringList names;
    for (int i = 0; i < column_->count(); ++i) {
        QWidget* widget = column_->itemAt(i)->widget();
        if (widget && !widget->isHidden())
            names.append(widget->objectName());
    }
    return names;
}

} // namespace pictokey
