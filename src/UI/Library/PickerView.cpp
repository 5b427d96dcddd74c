#include "UI/Library/PickerView.h"

#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "UI/Library/EmojiComboView.h"
#include "UI/Library/EmojiComboViewModel.h"
#include "UI/Library/ItemInspector.h"
#include "UI/Library/ItemInspectorModel.h"
#include "UI/Library/UsageStatisticsModel.h"
#include "UI/Library/UsageStatisticsView.h"
#include "UI/Settings/SettingsView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/DeletionAlert.h"
#include "UI/Common/StorageLine.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Library/ExpressionEditorView.h"
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/LibraryItemCard.h"
#include "UI/Library/LibrarySidebar.h"
#include "UI/Library/SymbolCategoryTabs.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr int collapsedCapsuleWidth = 28;
constexpr int expandedCapsuleWidth = 300;
constexpr int capsuleAnimationMilliseconds = 200;

// The search capsule: a rounded fill behind the search button, field and collapse button.
class SearchCapsule : public QWidget {
public:
    using QWidget::QWidget;
    double fillOpacity = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (fillOpacity <= 0)
            return;
        QPainter painter(this);
        Style::paintCapsule(painter, rect(), Style::color(Style::Role::Quaternary, fillOpacity));
    }
};

QToolButton* symbolButton(const QString& symbol, int pixelSize, QSize frame, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    Style::setSymbolIcon(button, symbol, pixelSize, Style::Role::Secondary);
    button->setIconSize(QSize(pixelSize, pixelSize));
    button->setFixedSize(frame);
    Style::setStyleSheet(button, u"QToolButton { border: none; background: transparent; }"_s);
    return button;
}

QPushButton* smallButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFont(Style::systemFont(12));
    button->setAutoDefault(false);
    if (!symbol.isEmpty())
        Style::setSymbolIcon(button, symbol, 12, Style::Role::Primary);
    return button;
}

} // namespace

PickerView::PickerView(PickerViewModel::Environment environment, PickerViewModel::Inputs inputs,
                       AppLocalization& localization, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<PickerViewModel>(std::move(environment), std::move(inputs))),
      localization_(localization)
{
    setMinimumSize(780, 510);
    resize(940, 610);
    setLocale(localization.locale());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebarColumn());
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    Style::setBackground(divider, Style::Shade(Style::Role::Primary, 0.05 / 0.85));
    row->addWidget(divider);

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    // Under the toolbar, in every section: the library's changes are not being stored.
    storageLine_ = new StorageLine(u"library.storageLine"_s, main);
    storageLine_->layout()->setContentsMargins(16, 0, 16, 8); // hidden, it takes no room
    column->addWidget(storageLine_);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    content_ = new QStackedWidget(main);
    content_->addWidget(makeBrowser());
    placeholder_ = new QWidget(content_); // the sections without a pane of their own
    content_->addWidget(placeholder_);
    body->addWidget(content_, 1);
    inspector_ = new QScrollArea(main);
    inspector_->setFixedWidth(inspectorWidth);
    inspector_->setFrameShape(QFrame::NoFrame);
    inspector_->setWidgetResizable(true);
    inspectorModel_ = std::make_unique<ItemInspectorModel>(*model_);
    inspector_->setWidget(new ItemInspector(*inspectorModel_, *model_, localization_, inspector_));
    inspector_->viewport()->setAutoFillBackground(false);
    body->addWidget(inspector_);
    column->addLayout(body, 1);
    row->addWidget(main, 1);

    // Escape: collapses an open search, otherwise closes the window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { model_->escape(); });

    PickerViewModel& m = *model_;
    connect(&m, &PickerViewModel::contentChanged, this, &PickerView::scheduleRefresh);
    connect(&m, &PickerViewModel::sectionChanged, this, &PickerView::scheduleRefresh);
    connect(&m, &PickerViewModel::categoryChanged, this, &PickerView::scheduleRefresh);
    connect(&m, &PickerViewModel::lastDeletedExpressionChanged, this, &PickerView::scheduleRefresh);
    connect(&m, &PickerViewModel::selectedIDChanged, this, [this] {
        itemGrid_->viewport()->update();
        gifGrid_->viewport()->update();
    });
    connect(&m, &PickerViewModel::feedbackChanged, this, [this] {
        feedback_->setText(model_->feedback().value_or(QString()));
        feedback_->setVisible(model_->feedback().has_value());
    });
    connect(&m, &PickerViewModel::queryChanged, this, [this] {
        if (searchField_->text() != model_->query())
            searchField_->setText(model_->query());
    });
    connect(&m, &PickerViewModel::searchExpandedChanged, this, [this] { animateSearch(model_->searchExpanded()); });
    connect(&m, &PickerViewModel::searchIsFocusedChanged, this, [this] {
        if (model_->searchIsFocused())
            searchField_->setFocus(Qt::ShortcutFocusReason);
        else if (searchField_->hasFocus())
            setFocus(Qt::OtherFocusReason);
    });
    connect(&m, &PickerViewModel::storageChanged, this, &PickerView::refreshStorageLine);
    connect(&m, &PickerViewModel::sectionChanged, this, &PickerView::refreshStorageLine);
    connect(&m, &PickerViewModel::editorDraftChanged, this, &PickerView::presentEditor);
    connect(&m, &PickerViewModel::showsDeleteConfirmationChanged, this, &PickerView::presentDeleteConfirmation);
    connect(&localization, &AppLocalization::localeChanged, this, [this](const QLocale& locale) {
        setLocale(locale);
        retranslate();
    });
    setFocusPolicy(Qt::StrongFocus);
    retranslate();
}

PickerView::~PickerView() = default;

void PickerView::refreshStorageLine()
{
    storageLine_->setLine(model_->section() == LibrarySection::Settings ? std::nullopt : model_->storageLine());
}

QWidget* PickerView::makeSidebarColumn()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(sidebarWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(10, toolbarHeight + 10, 10, 10);
    layout->setSpacing(0);
    sidebar_ = new LibrarySidebar(*model_, column);
    layout->addWidget(sidebar_, 1);
    layout->addSpacing(30);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(10, 0, 0, 0);
    note->setSpacing(6);
    auto* lock = new QLabel(column);
    Style::setSymbol(lock, u"lock"_s, 12, Style::Role::Tertiary);
    note->addWidget(lock, 0, Qt::AlignTop);
    privacyNote_ = new QLabel(column);
    privacyNote_->setFont(Style::systemFont(12));
    privacyNote_->setWordWrap(true);
    Style::setForeground(privacyNote_, Style::Role::Tertiary);
    note->addWidget(privacyNote_, 1);
    layout->addLayout(note);
    return column;
}

QWidget* PickerView::makeToolbar()
{
    auto* bar = new QWidget(this);
    bar->setFixedHeight(toolbarHeight);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(16);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    titleIcon_ = new LibrarySectionIcon(20, bar);
    heading->addWidget(titleIcon_);
    title_ = new QLabel(bar);
    title_->setFont(Style::systemFont(17, QFont::DemiBold));
    heading->addWidget(title_);
    layout->addLayout(heading);
    layout->addStretch(1);

    auto* capsule = new SearchCapsule(bar);
    capsule_ = capsule;
    capsule->setFixedSize(collapsedCapsuleWidth, 28);
    auto* inner = new QHBoxLayout(capsule);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(9);
    searchButton_ = symbolButton(u"magnifyingglass"_s, 14, QSize(28, 28), capsule);
    searchButton_->setFocusPolicy(Qt::NoFocus);
    connect(searchButton_, &QToolButton::clicked, this, [this] { model_->openSearch(); });
    // The search button's shortcut, live only while the button is offered.
    findShortcut_ =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(findShortcut_, &QShortcut::activated, this, [this] { model_->openSearch(); });
    inner->addWidget(searchButton_);
    searchField_ = new QLineEdit(capsule);
    searchField_->setFont(Style::systemFont(13));
    searchField_->setFrame(false);
    Style::setStyleSheet(searchField_, u"QLineEdit { background: transparent; }"_s);
    searchField_->hide();
    searchField_->installEventFilter(this);
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setQuery(text); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { model_->useSelected(); });
    inner->addWidget(searchField_, 1);
    collapseButton_ = symbolButton(u"xmark"_s, 11, QSize(18, 28), capsule);
    collapseButton_->setFocusPolicy(Qt::NoFocus);
    collapseButton_->hide();
    connect(collapseButton_, &QToolButton::clicked, this, [this] { model_->closeSearch(); });
    inner->addWidget(collapseButton_);
    layout->addWidget(capsule, 0, Qt::AlignVCenter);

    capsuleAnimation_ = new QVariantAnimation(this);
    capsuleAnimation_->setDuration(capsuleAnimationMilliseconds);
    capsuleAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(capsuleAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        capsule_->setFixedWidth(value.toInt());
        static_cast<SearchCapsule*>(capsule_)->fillOpacity =
            0.6 * (value.toInt() - collapsedCapsuleWidth) / double(expandedCapsuleWidth - collapsedCapsuleWidth);
        capsule_->update();
    });
    connect(capsuleAnimation_, &QVariantAnimation::finished, this, [this] {
        if (!model_->searchExpanded()) {
            searchField_->hide();
            collapseButton_->hide();
        }
    });
    return bar;
}

QWidget* PickerView::makeBrowser()
{
    browser_ = new QWidget(this);
    auto* layout = new QVBoxLayout(browser_);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    count_ = new QLabel(browser_);
    count_->setFont(Style::systemFont(12));
    Style::setForeground(count_, Style::Role::Secondary);
    header->addWidget(count_);
    header->addStretch(1);
    restoreButton_ = smallButton(QString(), browser_);
    connect(restoreButton_, &QPushButton::clicked, this, [this] { model_->restoreDeletedExpression(); });
    newExpressionButton_ = smallButton(u"plus"_s, browser_);
    connect(newExpressionButton_, &QPushButton::clicked, this, [this] { model_->newExpression(); });
    characterViewerButton_ = smallButton(QString(), browser_);
    connect(characterViewerButton_, &QPushButton::clicked, this, [this] { model_->openCharacterViewer(); });
    addGIFButton_ = smallButton(u"plus"_s, browser_);
    connect(addGIFButton_, &QPushButton::clicked, this, [this] { model_->importGIFs(); });
    for (QPushButton* button : {restoreButton_, newExpressionButton_, characterViewerButton_, addGIFButton_})
        header->addWidget(button);
    layout->addLayout(header);

    symbolTabs_ = new SymbolCategoryTabs(localization_, browser_);
    symbolTabs_->onSelect = [this](SymbolLibraryCategory category) { model_->setSymbolCategory(category); };
    layout->addWidget(symbolTabs_);

    feedback_ = new QLabel(browser_);
    feedback_->setFont(Style::systemFont(12));
    feedback_->setWordWrap(true);
    Style::setForeground(feedback_, Style::Role::Secondary);
    feedback_->hide();
    layout->addWidget(feedback_);

    grids_ = new QStackedWidget(browser_);
    itemGrid_ = new AdaptiveGridView(grids_);
    itemModel_ = new ItemGridModel(itemGrid_);
    itemGrid_->setModel(itemModel_);
    itemGrid_->setItemDelegate(new ItemCardDelegate(*model_, itemGrid_));
    itemGrid_->onClick = [this](int row) { model_->setSelectedID(itemModel_->records().at(row).id); };
    grids_->addWidget(itemGrid_);
    gifGrid_ = new GIFGridView(*model_, grids_);
    gifGrid_->onClick = [this](int row) { model_->setSelectedID(gifGrid_->gridModel().records().at(row).id); };
    grids_->addWidget(gifGrid_);
    emptyState_ = new Style::EmptyStateView(grids_);
    grids_->addWidget(emptyState_);
    layout->addWidget(grids_, 1);
    return browser_;
}

void PickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (appeared_)
        return;
    appeared_ = true;
    model_->appear();
    refreshNow();
}

void PickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Style::windowBackground(1.0));
    // The sidebar sits a shade apart from the main column.
    painter.fillRect(QRect(0, 0, sidebarWidth, height()), Style::color(Style::Role::Primary, 0.04));
}

bool PickerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == searchField_) {
        if (event->type() == QEvent::FocusIn)
            model_->setSearchIsFocused(true);
        else if (event->type() == QEvent::FocusOut)
            model_->setSearchIsFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

void PickerView::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (refreshPending_)
            refreshNow();
    });
}

void PickerView::refreshNow()
{
    refreshPending_ = false;
    sidebar_->refresh();
    refreshToolbar();
    const bool lists = model_->section().showsLibrary();
    content_->setCurrentWidget(lists ? browser_ : sectionPane(model_->section()));
    inspector_->setVisible(lists);
    if (lists)
        refreshBrowser();
}

QWidget* PickerView::sectionPane(LibrarySection section)
{
    if (sectionPane_ && paneSection_ == section)
        return sectionPane_;
    if (sectionPane_) {
        // Later: the section may have been left from a button inside it.
        content_->removeWidget(sectionPane_);
        sectionPane_->hide();
        sectionPane_->deleteLater();
    }
    paneSection_ = section;
    const PickerViewModel::Environment& env = model_->environment();
    if (section == LibrarySection::Combo) {
        auto* combos = new EmojiComboViewModel({&model_->library(), env.languageModel, env.pasteboard},
                                               model_->catalog().preferences().triggers().half,
                                               [this](const EmojiItem& item) { model_->showSavedCombo(item); });
        auto* view = new EmojiComboView(*combos, localization_, content_);
        combos->setParent(view);
        sectionPane_ = view;
    } else if (section == LibrarySection::Statistics) {
        auto* statistics = new UsageStatisticsModel(model_->library(), model_->catalog(), localization_);
        auto* view = new UsageStatisticsView(*statistics, content_);
        statistics->setParent(view);
        sectionPane_ = view;
    } else if (section == LibrarySection::Settings) {
        SettingsView::Environment settings;
        settings.page.preferences = &model_->catalog().preferences();
        settings.page.status = env.shortcutStatus;
        settings.page.feedback = env.feedback;
        settings.page.isPreview = model_->isPreview();
        settings.catalog = &model_->catalog();
        settings.queue = env.queue;
        settings.workspace = env.workspace;
        sectionPane_ = new SettingsView(settings, content_);
    } else {
        return placeholder_;
    }
    content_->addWidget(sectionPane_);
    return sectionPane_;
}

void PickerView::refreshToolbar()
{
    titleIcon_->setSection(model_->section());
    title_->setText(model_->navigationTitle());
    capsule_->setVisible(model_->section().showsLibrary());
    findShortcut_->setEnabled(model_->section().showsLibrary());
    searchField_->setPlaceholderText(model_->searchPlaceholder());
}

void PickerView::refreshBrowser()
{
    const PickerViewModel& m = *model_;
    const LibrarySection section = m.section();
    const bool gifSection = section == LibrarySection::GIF;
    count_->setText(m.headerCountText());
    restoreButton_->setVisible(m.lastDeletedExpression().has_value());
    newExpressionButton_->setVisible(section.isExpression());
    characterViewerButton_->setVisible(section == LibrarySection::Symbols && m.characterViewer().has_value());
    addGIFButton_->setVisible(gifSection);

    symbolTabs_->setVisible(section == LibrarySection::Symbols);
    if (section == LibrarySection::Symbols)
        symbolTabs_->setTabs(m.visibleSymbolCategories(), m.symbolCounts(), m.symbolCategory());

    if (gifSection) {
        const QList<LocalGIF> gifs = m.gifs();
        gifGrid_->setGIFs(gifs);
        if (!gifs.isEmpty()) {
            grids_->setCurrentWidget(gifGrid_);
            return;
        }
        if (m.query().isEmpty())
            emptyState_->setContent(u"photo.on.rectangle"_s, L10n::tr(u"加入你的 GIF 收藏"_s),
                                    L10n::tr(u"加入電腦裡的 GIF 檔案，之後可用檔名或搜尋關鍵字找到它們。"_s),
                                    L10n::tr(u"選擇 GIF 檔案"_s), [this] { model_->importGIFs(); });
        else
            emptyState_->setContent(u"photo.on.rectangle"_s, L10n::tr(u"找不到 GIF"_s),
                                    L10n::tr(u"試試其他名稱或關鍵字。"_s));
        grids_->setCurrentWidget(emptyState_);
        return;
    }
    gifGrid_->setGIFs({});
    QList<EmojiItem> items = m.items();
    if (items.isEmpty()) {
        itemModel_->setRecords({});
        emptyState_->setContent(u"magnifyingglass"_s, L10n::tr(u"找不到符合的表情"_s),
                                L10n::tr(u"試試其他名稱或中英文關鍵字。"_s));
        grids_->setCurrentWidget(emptyState_);
        return;
    }
    const bool english = L10n::isEnglish();
    const bool anyAscii = std::any_of(items.begin(), items.end(),
                                      [](const EmojiItem& item) { return item.kind == EmojiItem::Kind::ASCII; });
    const int cardHeight = LibraryItemCard::height(anyAscii ? EmojiItem::Kind::ASCII : EmojiItem::Kind::Emoji, english);
    itemGrid_->setCellMetrics(m.minimumColumnWidth(), cardHeight, 8, 8);
    itemModel_->setRecords(std::move(items));
    grids_->setCurrentWidget(itemGrid_);
}

void PickerView::retranslate()
{
    privacyNote_->setText(L10n::tr(u"資料只存於這台 Mac"_s));
    searchButton_->setToolTip(L10n::tr(u"搜尋（⌘F）"_s));
    searchButton_->setAccessibleName(L10n::tr(u"展開搜尋"_s));
    collapseButton_->setToolTip(L10n::tr(u"收合搜尋"_s));
    collapseButton_->setAccessibleName(L10n::tr(u"收合搜尋"_s));
    restoreButton_->setText(L10n::tr(u"復原刪除"_s));
    newExpressionButton_->setText(L10n::tr(u"新增自己的表情"_s));
    characterViewerButton_->setText(L10n::tr(u"系統字元檢視器…"_s));
    addGIFButton_->setText(L10n::tr(u"加入 GIF"_s));
    refreshStorageLine();
    refreshNow();
}

void PickerView::animateSearch(bool expanded)
{
    capsuleAnimation_->stop();
    capsule_->layout()->setContentsMargins(expanded ? 8 : 0, 0, expanded ? 8 : 0, 0);
    if (expanded) {
        searchField_->show();
        collapseButton_->show();
    }
    const int target = expanded ? expandedCapsuleWidth : collapsedCapsuleWidth;
    if (model_->reduceMotion()) {
        capsuleAnimation_->setStartValue(target);
        capsuleAnimation_->setEndValue(target);
        capsuleAnimation_->setDuration(0);
    } else {
        capsuleAnimation_->setStartValue(capsule_->width());
        capsuleAnimation_->setEndValue(target);
        capsuleAnimation_->setDuration(capsuleAnimationMilliseconds);
    }
    capsuleAnimation_->start();
}

void PickerView::presentEditor()
{
    const auto& draft = model_->editorDraft();
    if (!draft) {
        if (editor_)
            editor_->close();
        return;
    }
    if (editor_ && editor_->draft().id == draft->id)
        return;
    if (editor_)
        editor_->deleteLater();
    editor_ = new ExpressionEditorView(
        localization_, *draft,
        [this](const QString& title, const QString& value, EmojiItem::Kind kind) {
            model_->saveExpression(title, value, kind);
        },
        this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor_, &QDialog::finished, this, [this] { model_->dismissEditor(); });
    editor_->open();
}

void PickerView::presentDeleteConfirmation()
{
    if (!model_->showsDeleteConfirmation() || !model_->deleteCandidate()) {
        if (deleteAlert_)
            deleteAlert_->close();
        return;
    }
    const DeletionAlert made =
        DeletionAlert::make(this, L10n::tr(u"刪除自己的表情？"_s),
                            L10n::tr(u"將刪除「%@」。內建表情不受影響；關閉此面板前可復原最近一筆刪除。"_s,
                                     model_->deleteCandidate()->title));
    QMessageBox* alert = made.box;
    deleteAlert_ = alert;
    QPushButton* remove = made.remove;
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            model_->confirmDelete();
        else
            model_->setShowsDeleteConfirmation(false);
    });
    alert->open();
}

} // namespace pictokey
