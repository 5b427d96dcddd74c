#include "UI/Library/EmojiComboViewModel.h"

#include "Data/EmojiComboGenerator.h"
#include "Data/L10n.h"
#include "Data/LibraryStoreText.h"
#include "Foundation/Text.h"
#include "Platform/LanguageModel.h"
#include "Platform/Pasteboard.h"
#include "Platform/Platform.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace pictokey {

EmojiComboViewModel::Environment EmojiComboViewModel::Environment::running()
{
    return {&LibraryStore::shared(), &Platform::shared().languageModel(), &Platform::shared().pasteboard()};
}

const QList<EmojiComboViewModel::Example>& EmojiComboViewModel::examples()
{
    // Written from their scalars so that no joiner or selector can go missing.
    static const QList<Example> list{
        {u"下班送我回家"_s, u"ridehome"_s, u"\U0001F5A5\uFE0F\U0001F6F5\U0001F3E0\u2764\uFE0F"_s},
        {u"哭笑不得"_s, u"mixedfeelings"_s, u"\U0001F62D\U0001F606\U0001F642\u200D\u2194\uFE0F\U0001F250"_s},
        {u"今晚吃火鍋"_s, u"hotpot"_s, u"\U0001F319\U0001F372\U0001F969\U0001F96C\U0001F60B"_s},
        {u"週末去逛夜市"_s, u"nightmarket"_s, u"\U0001F319\U0001F3EE\U0001F362\U0001F9CB\U0001F60B"_s},
    };
    return list;
}

EmojiComboViewModel::EmojiComboViewModel(Environment environment, QString trigger,
                                         std::function<void(const EmojiItem&)> onSaved, QObject* parent)
    : QObject(parent), env_(environment), trigger_(std::move(trigger)), onSaved_(std::move(onSaved))
{
    connect(env_.library, &LibraryStore::savedCombosChanged, this, &EmojiComboViewModel::savedCombosChanged);
    // The same refusals generating would give, known before anything is typed.
    if (!env_.model || !env_.model->isSupported())
        unavailableNote_ = L10n::key(u"此功能需要 macOS 26 或更新版本及支援 Apple Intelligence 的 Mac。"_s);
    else if (!env_.model->availability().available)
        unavailableNote_ = L10n::key(u"Apple Intelligence 尚未就緒。請確認裝置支援、已開啟且模型下載完成。"_s);
}

QString EmojiComboViewModel::privacyNote() const
{
    if (unavailableNote_)
        return L10n::tr(*unavailableNote_);
    return L10n::tr(u"只在這台 Mac 使用 Apple Intelligence；輸入內容不會儲存。"_s);
}

EmojiComboViewModel::~EmojiComboViewModel() = default;

void EmojiComboViewModel::setPrompt(const QString& prompt)
{
    if (prompt == prompt_)
        return;
    prompt_ = prompt;
    emit promptChanged();
}

void EmojiComboViewModel::setKeyword(const QString& keyword)
{
    if (keyword == keyword_)
        return;
    keyword_ = keyword;
    emit keywordChanged();
}

void EmojiComboViewModel::select(const QString& combo)
{
    if (!choices_.contains(combo) || selected_ == combo)
        return;
    selected_ = combo;
    emit choicesChanged();
}

bool EmojiComboViewModel::canGenerate() const
{
    return generatorAvailable() && !busy_ && !LibraryText::trimmedWhitespace(prompt_).isEmpty()
        && Text::graphemeCount(prompt_) <= EmojiComboGenerator::phraseLimit;
}

bool EmojiComboViewModel::canSave() const
{
    return selected_.has_value() && !keyword_.isEmpty();
}

QString EmojiComboViewModel::generateTitle() const
{
    return busy_ ? L10n::tr(u"生成中…"_s) : L10n::tr(u"產生組合"_s);
}

QString EmojiComboViewModel::exampleKeyword(const Example& example) const
{
    return L10n::isEnglish() ? example.keyword : example.title;
}

QString EmojiComboViewModel::exampleCaption(const Example& example) const
{
    return trigger_ + exampleKeyword(example);
}

QString EmojiComboViewModel::deleteMessage() const
{
    return deleteCandidate_ ? L10n::tr(u"將刪除 %@ 與其搜尋別名。"_s, deleteCandidate_->value) : QString();
}

void EmojiComboViewModel::generate()
{
    if (busy_)
        return;
    const QString phrase = prompt_;
    setBusy(true);
    setMessage(std::nullopt);
    choices_.clear();
    selected_.reset();
    emit choicesChanged();
    QPointer<EmojiComboViewModel> self(this);
    EmojiComboGenerator::generate(phrase, *env_.model, [self](const EmojiComboGenerator::Result& result) {
        if (!self)
            return; // the section was left while the model answered
        if (result.errorMessage) {
            self->setMessage(result.errorMessage);
        } else {
            self->choices_ = result.combos;
            self->selected_ = result.combos.value(0);
            emit self->choicesChanged();
        }
        self->setBusy(false);
    });
}

bool EmojiComboViewModel::add(const QString& keyword, const QString& value)
{
    try {
        env_.library->addCombo(keyword, value);
    } catch (const ExpressionValidationError& error) {
        setMessage(error.message);
        return false;
    }
    setMessage(L10n::tr(u"已收藏；可以繼續收藏其他組合，或選擇「查看」新增更多別名。"_s));
    return true;
}

void EmojiComboViewModel::save()
{
    if (!selected_)
        return;
    if (add(keyword_, *selected_))
        setKeyword(QString());
}

void EmojiComboViewModel::saveExample(const QString& keyword, const QString& value)
{
    add(keyword, value);
}

void EmojiComboViewModel::saveExample(const Example& example)
{
    saveExample(exampleKeyword(example), example.value);
}

void EmojiComboViewModel::copyExample(const Example& example)
{
    // A refused write must not read as copied.
    const bool copied = env_.pasteboard->setString(example.value).has_value();
    setMessage(copied ? L10n::tr(u"已複製 Emoji 暗號。"_s) : L10n::tr(u"複製失敗。"_s));
}

void EmojiComboViewModel::show(const EmojiCombo& combo)
{
    onSaved_(combo.item());
}

void EmojiComboViewModel::requestDelete(const EmojiCombo& combo)
{
    setDeleteCandidate(combo);
}

void EmojiComboViewModel::confirmDelete()
{
    if (const auto combo = deleteCandidate_)
        env_.library->deleteCombo(combo->id);
    setDeleteCandidate(std::nullopt);
}

void EmojiComboViewModel::cancelDelete()
{
    setDeleteCandidate(std::nullopt);
}

void EmojiComboViewModel::setMessage(const std::optional<QString>& message)
{
    if (message == message_)
        return;
    message_ = message;
    emit messageChanged();
}

void EmojiComboViewModel::setBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    emit busyChanged();
}

void EmojiComboViewModel::setDeleteCandidate(const std::optional<EmojiCombo>& combo)
{
    if (combo == deleteCandidate_)
        return;
    deleteCandidate_ = combo;
    emit deleteCandidateChanged();
}

} // namespace pictokey
