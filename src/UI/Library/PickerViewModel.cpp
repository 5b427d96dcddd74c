#include "UI/Library/PickerViewModel.h"

#include "App/Shell/ShippingQAMode.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/StorageNotice.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Pasteboard.h"
#include "Platform/Platform.h"
#include "Platform/Processes.h"
#include "UI/Common/Style.h"
#include "UI/Feedback/FeedbackWindowController.h"

#include <QCoreApplication>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// Open and close of the search field take this long unless motion is reduced.
constexpr double searchAnimationSeconds = 0.2;

template <typename T> bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

const QStringList& PickerViewModel::characterViewers()
{
    static const QStringList programs{u"gnome-characters"_s, u"gucharmap"_s, u"kcharselect"_s};
    return programs;
}

PickerViewModel::Environment PickerViewModel::Environment::running()
{
    Environment environment;
    environment.library = &LibraryStore::shared();
    environment.catalog = &EmojiCatalog::shared();
    environment.pasteboard = &Platform::shared().pasteboard();
    environment.languageModel = &Platform::shared().languageModel();
    environment.processes = &Platform::shared().processes();
    environment.shortcutStatus = &ShortcutStatus::shared();
    environment.feedback = &FeedbackWindowController::shared();
    environment.workspace = &Platform::shared().workspace();
    environment.queue = &MainQueue::shared();
    environment.arguments = QCoreApplication::arguments();
    static const std::shared_ptr<bool> settingsSwitchOfThisRun = settingsSwitch(environment.arguments);
    environment.settingsSwitchPending = settingsSwitchOfThisRun;
    environment.bundleID = Bundle::main().bundleIdentifier();
    environment.reduceMotion = Style::reduceMotion();
    return environment;
}

std::shared_ptr<bool> PickerViewModel::settingsSwitch(const QStringList& arguments)
{
    return std::make_shared<bool>(arguments.contains(openSettingsArgument));
}

PickerViewModel::PickerViewModel(Environment environment, Inputs inputs, QObject* parent)
    : QObject(parent), env_(std::move(environment)), inputs_(std::move(inputs))
{
    if (!env_.findExecutable) {
        env_.findExecutable = [](const QString& program) -> std::optional<QString> {
            const QString path = QStandardPaths::findExecutable(program);
            return path.isEmpty() ? std::nullopt : std::optional(path);
        };
    }
    connect(env_.library, &LibraryStore::stateChanged, this, &PickerViewModel::contentChanged);
    connect(env_.library, &LibraryStore::savedCombosChanged, this, &PickerViewModel::contentChanged);
    connect(env_.library, &LibraryStore::unsavedKeysChanged, this, &PickerViewModel::storageChanged);
    connect(env_.library, &LibraryStore::setAsideKeysChanged, this, &PickerViewModel::storageChanged);
}

PickerViewModel::~PickerViewModel() = default;

// --- Stored state ----------------------------------------------------------------------

void PickerViewModel::setQuery(const QString& query)
{
    if (!assign(query_, query))
        return;
    emit queryChanged();
    emit contentChanged();
    selectFirst();
}

void PickerViewModel::setSection(LibrarySection section)
{
    if (section_ == section)
        return;
    section_ = section;
    emit sectionChanged();
    emit contentChanged();
    setFeedback(std::nullopt);
    if (!section_.showsLibrary())
        closeSearch();
    selectFirst();
}

void PickerViewModel::setCategory(const QString& category)
{
    if (!assign(category_, category))
        return;
    emit categoryChanged();
    emit contentChanged();
    selectFirst();
}

void PickerViewModel::setSymbolCategory(SymbolLibraryCategory category)
{
    if (symbolCategory_ == category)
        return;
    symbolCategory_ = category;
    emit symbolCategoryChanged();
    emit contentChanged();
    selectFirst();
}

void PickerViewModel::setSelectedID(const std::optional<QString>& id)
{
    if (!assign(selectedID_, id))
        return;
    emit selectedIDChanged();
    setAlias(QString());
    setFeedback(std::nullopt);
}

void PickerViewModel::setAlias(const QString& alias)
{
    if (assign(alias_, alias))
        emit aliasChanged();
}

void PickerViewModel::setEditorDraft(const std::optional<ExpressionEditorDraft>& draft)
{
    if (assign(editorDraft_, draft))
        emit editorDraftChanged();
}

void PickerViewModel::setDeleteCandidate(const std::optional<CustomExpression>& expression)
{
    if (assign(deleteCandidate_, expression))
        emit deleteCandidateChanged();
}

void PickerViewModel::setShowsDeleteConfirmation(bool shows)
{
    if (assign(showsDeleteConfirmation_, shows))
        emit showsDeleteConfirmationChanged();
}

void PickerViewModel::setLastDeletedExpression(const std::optional<CustomExpression>& expression)
{
    if (assign(lastDeletedExpression_, expression))
        emit lastDeletedExpressionChanged();
}

void PickerViewModel::setFeedback(const std::optional<QString>& feedback)
{
    if (assign(feedback_, feedback))
        emit feedbackChanged();
}

void PickerViewModel::setSearchExpanded(bool expanded)
{
    if (assign(searchExpanded_, expanded))
        emit searchExpandedChanged();
}

void PickerViewModel::setSearchIsFocused(bool focused)
{
    if (assign(searchIsFocused_, focused))
        emit searchIsFocusedChanged();
}

// --- Derived values --------------------------------------------------------------------

bool PickerViewModel::isPreview() const
{
    const QString qaFree = Bundle::releaseBundleIdentifier() + u".qa-free.library-review"_s;
    if (env_.bundleID && *env_.bundleID == qaFree)
        return !ShippingQAMode::allowsGlobalInput(env_.bundleID, env_.arguments);
    if (env_.bundleID && env_.bundleID->endsWith(u".library-review"_s))
        return true;
    return env_.arguments.contains(u"--library-only"_s);
}

QList<LocalGIF> PickerViewModel::gifs() const
{
    const QList<LocalGIF>& all = env_.library->state().gifs;
    if (query_.isEmpty())
        return all;
    // A query that normalises to nothing is contained in no term.
    const QString q = EmojiCatalog::normalize(query_);
    QList<LocalGIF> found;
    if (q.isEmpty())
        return found;
    for (const LocalGIF& gif : all) {
        QStringList terms{gif.title};
        terms << env_.library->aliases(gif.id);
        for (const QString& term : terms) {
            if (EmojiCatalog::normalize(term).contains(q)) {
                found.append(gif);
                break;
            }
        }
    }
    return found;
}

QList<LocalGIF> PickerViewModel::browserGIFs() const
{
    return section_ == LibrarySection::GIF ? gifs() : QList<LocalGIF>{};
}

QString PickerViewModel::navigationTitle() const
{
    return section_ == LibrarySection::Emoji ? L10n::tr(category_) : section_.title();
}

QList<EmojiItem> PickerViewModel::symbolMatches() const
{
    if (section_ != LibrarySection::Symbols)
        return {};
    return LibraryNavigation::results(*env_.catalog, LibrarySection::Symbols, query_);
}

QList<EmojiItem> PickerViewModel::sectionResults() const
{
    if (!section_.showsLibrary() || section_ == LibrarySection::GIF)
        return {};
    return LibraryNavigation::results(*env_.catalog, section_, query_, category_, symbolCategory_);
}

QList<EmojiItem> PickerViewModel::items() const
{
    if (section_ != LibrarySection::Symbols)
        return sectionResults();
    QList<EmojiItem> matches = symbolMatches();
    if (symbolCategory_ == SymbolLibraryCategory::All)
        return matches;
    QList<EmojiItem> filtered;
    for (const EmojiItem& item : matches) {
        if (item.category == LibraryNavigation::symbolCategory
            && SymbolLibraryCategory::category(item) == symbolCategory_)
            filtered.append(item);
    }
    return filtered;
}

QList<SymbolLibraryCategory> PickerViewModel::visibleSymbolCategories() const
{
    // While searching every tab that has symbols at all stays, so its count can show the matches.
    if (query_.trimmed().isEmpty())
        return SymbolLibraryCategory::visibleCategories(symbolMatches());
    return SymbolLibraryCategory::visibleCategories(
        LibraryNavigation::results(*env_.catalog, LibrarySection::Symbols, QString()));
}

QMap<SymbolLibraryCategory, int> PickerViewModel::symbolCounts() const
{
    return SymbolLibraryCategory::counts(symbolMatches());
}

QStringList PickerViewModel::sidebarCategories(const QList<QString>& displayCategories)
{
    QStringList names{LibraryNavigation::allEmojiCategory};
    for (const QString& name : displayCategories) {
        if (name != EmojiCatalog::featuredCategory && name != u"顏文字"_s)
            names.append(name);
    }
    return names;
}

QList<PickerViewModel::SidebarRow> PickerViewModel::sidebarRows() const
{
    QList<SidebarRow> rows;
    for (const LibrarySection& section : LibrarySection::allCases()) {
        rows.append({section, std::nullopt, section.title(), section.icon(), section == section_});
        if (section != LibrarySection::Emoji || section_ != LibrarySection::Emoji)
            continue;
        for (const QString& name : sidebarCategories(EmojiCatalog::displayCategories()))
            rows.append({section, name, L10n::tr(name), QString(), name == category_});
    }
    return rows;
}

QString PickerViewModel::headerCountText() const
{
    const qsizetype count = section_ == LibrarySection::GIF ? gifs().size() : items().size();
    const QString number = QString::number(count);
    return query_.isEmpty() ? L10n::tr(u"%@ 個"_s, number) : L10n::tr(u"搜尋結果 · %@ 個"_s, number);
}

QString PickerViewModel::searchPlaceholder() const
{
    return section_ == LibrarySection::GIF ? L10n::tr(u"搜尋自己的 GIF…"_s)
                                           : L10n::tr(u"搜尋中文、英文或自訂關鍵字…"_s);
}

int PickerViewModel::minimumColumnWidth() const
{
    if (section_ == LibrarySection::GIF || section_.isExpression())
        return 120;
    return L10n::isEnglish() ? 108 : 74;
}

QString PickerViewModel::itemName(const EmojiItem& item)
{
    return L10n::isEnglish() && !item.englishName.isEmpty() ? item.englishName : item.title;
}

QString PickerViewModel::itemToolTip(const EmojiItem& item)
{
    if (L10n::isEnglish())
        return L10n::tr(u"%@；點選查看關鍵字"_s, itemName(item));
    return L10n::tr(u"%@・%@；點選查看關鍵字"_s, item.title, item.englishName);
}

std::optional<QString> PickerViewModel::gifLocation(const LocalGIF& gif) const
{
    return env_.library->fileLocation(gif);
}

std::optional<QString> PickerViewModel::storageLine() const
{
    const LibraryStore& library = *env_.library;
    QStringList lines;
    if (auto line = StorageNotice::unsavedLine(library.defaults(), StorageNotice::Subject::Library,
                                               !library.unsavedKeys().isEmpty()))
        lines << *line;
    if (auto line = StorageNotice::setAsideLine(library.setAsideKeys(), library.storageLocation()))
        lines << *line;
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u'\n');
}

std::optional<QString> PickerViewModel::characterViewer() const
{
    // Looked up once per opening of the window, not on every redraw.
    if (!characterViewer_) {
        characterViewer_.emplace();
        for (const QString& program : characterViewers()) {
            if (auto path = env_.findExecutable(program)) {
                *characterViewer_ = path;
                break;
            }
        }
    }
    return *characterViewer_;
}

// --- Actions ---------------------------------------------------------------------------

void PickerViewModel::appear()
{
    // The launch's switch is taken by the first window that appears; later ones open on their default section.
    const bool owedSwitch = env_.settingsSwitchPending && std::exchange(*env_.settingsSwitchPending, false);
    if (inputs_.startsInSettings || owedSwitch)
        setSection(LibrarySection::Settings);
    selectFirst();
}

void PickerViewModel::openSearch()
{
    if (searchExpanded_) {
        setSearchIsFocused(true);
        return;
    }
    setSearchExpanded(true);
    if (env_.reduceMotion) {
        setSearchIsFocused(true);
        return;
    }
    // Focus once the field has grown to its width.
    env_.queue->postAfter(searchAnimationSeconds, [self = QPointer(this)] {
        if (self && self->searchExpanded_)
            self->setSearchIsFocused(true);
    });
}

void PickerViewModel::closeSearch()
{
    setQuery(QString());
    setSearchIsFocused(false);
    setSearchExpanded(false);
}

void PickerViewModel::selectFirst()
{
    if (section_ == LibrarySection::GIF) {
        const QList<LocalGIF> list = gifs();
        for (const LocalGIF& gif : list) {
            if (selectedID_ && gif.id == *selectedID_)
                return;
        }
        setSelectedID(list.isEmpty() ? std::nullopt : std::optional(list.first().id));
        return;
    }
    const QList<EmojiItem> list = sectionResults();
    for (const EmojiItem& item : list) {
        if (selectedID_ && item.id == *selectedID_)
            return;
    }
    setSelectedID(list.isEmpty() ? std::nullopt : std::optional(list.first().id));
}

void PickerViewModel::useSelected()
{
    if (!section_.showsLibrary())
        return;
    for (const LocalGIF& gif : browserGIFs()) {
        if (selectedID_ && gif.id == *selectedID_) {
            setFeedback(env_.library->copyGIF(gif) ? L10n::tr(u"已複製 GIF，回到目標 App 按 ⌘V 貼上。"_s)
                                                   : L10n::tr(u"無法讀取這個 GIF。"_s));
            return;
        }
    }
    const QList<EmojiItem> list = sectionResults();
    if (list.isEmpty())
        return;
    EmojiItem chosen = list.first();
    for (const EmojiItem& item : list) {
        if (selectedID_ && item.id == *selectedID_) {
            chosen = item;
            break;
        }
    }
    if (inputs_.canInsert)
        inputs_.onChoose(chosen);
    else
        copy(chosen);
}

void PickerViewModel::copy(const EmojiItem& item)
{
    if (!env_.pasteboard || !env_.pasteboard->setString(item.value)) {
        setFeedback(L10n::tr(u"複製失敗。"_s));
        return;
    }
    env_.library->record(item.id, false);
    env_.library->rememberRecent(item.id);
    setFeedback(L10n::tr(u"已複製 %@。"_s, itemName(item)));
}

void PickerViewModel::escape()
{
    if (searchExpanded_)
        closeSearch();
    else
        inputs_.onClose();
}

void PickerViewModel::selectSidebarRow(const SidebarRow& row)
{
    if (row.category)
        setCategory(*row.category);
    else
        setSection(row.section);
}

void PickerViewModel::newExpression()
{
    setEditorDraft(ExpressionEditorDraft{QUuid::createUuid(), std::nullopt, EmojiItem::Kind::Kaomoji});
}

void PickerViewModel::editExpression(const CustomExpression& expression)
{
    setEditorDraft(ExpressionEditorDraft{QUuid::createUuid(), expression, expression.kind});
}

void PickerViewModel::dismissEditor()
{
    setEditorDraft(std::nullopt);
}

void PickerViewModel::saveExpression(const QString& title, const QString& value, EmojiItem::Kind kind)
{
    if (!editorDraft_)
        return;
    // Validation, the 500 limit, the edit check and storing all belong to the library.
    const CustomExpression saved =
        env_.library->saveExpression(editorDraft_->original, title, value, kind, *env_.catalog);
    setQuery(QString());
    setSection(LibrarySection::Kaomoji);
    setSelectedID(saved.id);
    setFeedback(L10n::tr(u"自己的表情已儲存，可用名稱搜尋、複製或使用。"_s));
}

void PickerViewModel::requestDelete(const CustomExpression& expression)
{
    setDeleteCandidate(expression);
    setShowsDeleteConfirmation(true);
}

void PickerViewModel::confirmDelete()
{
    setShowsDeleteConfirmation(false);
    const std::optional<CustomExpression> candidate = deleteCandidate_;
    setDeleteCandidate(std::nullopt);
    if (!candidate)
        return;
    try {
        const CustomExpression removed = env_.library->deleteExpression(candidate->id);
        setLastDeletedExpression(removed);
        selectFirst();
        setFeedback(L10n::tr(u"已刪除「%@」。可按「復原刪除」還原最近一筆。"_s, removed.title));
    } catch (const ExpressionValidationError& error) {
        setFeedback(error.message);
    }
}

void PickerViewModel::restoreDeletedExpression()
{
    if (!lastDeletedExpression_)
        return;
    const CustomExpression expression = *lastDeletedExpression_;
    try {
        env_.library->restoreExpression(expression, *env_.catalog);
    } catch (const ExpressionValidationError& error) {
        setFeedback(error.message);
        return;
    }
    setLastDeletedExpression(std::nullopt);
    setQuery(QString());
    setSection(LibrarySection::Kaomoji);
    setSelectedID(expression.id);
    setFeedback(L10n::tr(u"已復原「%@」。"_s, expression.title));
}

void PickerViewModel::importGIFs()
{
    int count = 0;
    try {
        count = env_.library->importGIFs();
    } catch (const DomainError& error) {
        setFeedback(error.localizedDescription);
        return;
    }
    if (count <= 0)
        return;
    setSelectedID(env_.library->state().gifs.last().id);
    setFeedback(L10n::tr(u"已加入 %@ 個 GIF。"_s, QString::number(count)));
}

void PickerViewModel::openCharacterViewer()
{
    const std::optional<QString> program = characterViewer();
    std::shared_ptr<ProcessHandle> handle;
    if (program && env_.processes)
        handle = env_.processes->launch(*program, {}, [](const ProcessExit&) {});
    if (!handle) {
        Log(u"library-window"_s).write(u"character-viewer-failed"_s, {{u"found"_s, program ? u"1"_s : u"0"_s}});
        setFeedback(L10n::tr(u"無法開啟字元檢視器。"_s));
    }
}

void PickerViewModel::showSavedCombo(const EmojiItem& item)
{
    setQuery(QString());
    setSection(LibrarySection::Emoji);
    setCategory(LibraryNavigation::allEmojiCategory);
    setSelectedID(item.id);
    setFeedback(L10n::tr(u"已收藏 Emoji 暗號；可在右側新增更多搜尋別名。"_s));
}

} // namespace pictokey
