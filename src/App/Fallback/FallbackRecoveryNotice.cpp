#include "App/Fallback/FallbackRecoveryNotice.h"

#include "Data/L10n.h"
#include "Platform/Pasteboard.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

FallbackRecoveryNotice::FallbackRecoveryNotice(Pasteboard& pasteboard, FallbackRecoveryNoticeShowing* window)
    : pasteboard_(pasteboard), window_(window)
{ }

FallbackRecoveryNotice::~FallbackRecoveryNotice() = default;

void FallbackRecoveryNotice::addTyped(const QString& text)
{
    add(Kind::Typed, text);
}

void FallbackRecoveryNotice::addNotInserted(const QString& value)
{
    add(Kind::NotInserted, value);
}

void FallbackRecoveryNotice::addMayNotBeInserted(const QString& value)
{
    add(Kind::MayNotBeInserted, value);
}

void FallbackRecoveryNotice::add(Kind kind, const QString& text)
{
    if (text.isEmpty())
        return;
    if (kind == Kind::Typed && !texts_.isEmpty() && texts_.last().kind == Kind::Typed)
        texts_.last().text += text;
    else
        texts_.append({kind, text});
    trimToLimit();
    present();
}

void FallbackRecoveryNotice::trimToLimit()
{
    qsizetype total = 0;
    for (const Text& t : texts_)
        total += t.text.size();
    while (total > textLimit && !texts_.isEmpty()) {
        QString& oldest = texts_.first().text;
        const qsizetype excess = total - textLimit;
        if (oldest.size() <= excess) {
            total -= oldest.size();
            texts_.removeFirst();
            continue;
        }
        qsizetype cut = excess;
        if (oldest.at(cut).isLowSurrogate())
            ++cut; // half a character is no text to copy
        oldest.remove(0, cut);
        total -= cut;
        if (oldest.isEmpty())
            texts_.removeFirst();
    }
}

void FallbackRecoveryNotice::offerClipboardRestore(const UnifiedLiteralTransport::ClipboardImage& image)
{
    clipboard_ = image;
    present();
}

bool FallbackRecoveryNotice::copy(qsizetype index)
{
    if (index < 0 || index >= texts_.size())
        return false;
    return pasteboard_.setString(texts_.at(index).text).has_value();
}

bool FallbackRecoveryNotice::restorePreviousClipboard()
{
    if (!clipboard_)
        return false;
    // The user asks for it, so it is written whatever the clipboard holds now.
    if (!pasteboard_.writeItems(clipboard_->items))
        return false;
    clipboard_.reset();
    if (texts_.isEmpty())
        dismiss();
    else
        present();
    return true;
}

void FallbackRecoveryNotice::dismiss()
{
    texts_.clear();
    clipboard_.reset();
    const bool wasShown = shown_;
    shown_ = false;
    if (wasShown && window_)
        window_->hideNotice();
}

void FallbackRecoveryNotice::present()
{
    shown_ = true;
    if (window_)
        window_->showNotice(*this);
}

QString FallbackRecoveryNotice::message() const
{
    if (texts_.isEmpty())
        return L10n::tr(u"剪貼簿曾被暫時替換，還沒放回原本的內容。"_s);
    const auto any = [this](Kind kind) {
        return std::any_of(texts_.begin(), texts_.end(), [kind](const Text& t) { return t.kind == kind; });
    };
    if (any(Kind::NotInserted))
        return L10n::tr(u"無法確認選擇的項目已經插入，可複製後自行貼上。"_s);
    if (any(Kind::MayNotBeInserted))
        return L10n::tr(u"選擇的項目可能沒有插入，可複製後自行貼上。"_s);
    return L10n::tr(u"有些內容沒有送達任何 App，可複製後自行貼上。"_s);
}

QString FallbackRecoveryNotice::label(Kind kind)
{
    switch (kind) {
    case Kind::Typed: return L10n::tr(u"輸入但未送達的文字"_s);
    case Kind::NotInserted: return L10n::tr(u"未插入的項目"_s);
    case Kind::MayNotBeInserted: return L10n::tr(u"可能沒有插入的項目"_s);
    }
    return {};
}

} // namespace pictokey
