#include "UI/Settings/AppInfoFooter.h"

#include "Data/L10n.h"
#include "Foundation/BuildConfig.h"
#include "Foundation/Bundle.h"
#include "Platform/Workspace.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Settings/SettingsKit.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const QString missingValue = u"\u2014"_s;

} // namespace

AppInfoFooter::Values AppInfoFooter::values(const Bundle& bundle)
{
    return {bundle.infoString(u"CFBundleShortVersionString"_s).value_or(missingValue),
            bundle.infoString(u"CFBundleVersion"_s).value_or(missingValue), teamCandidateRevision(bundle)};
}

std::optional<QString> AppInfoFooter::teamCandidateRevision(const Bundle& bundle)
{
    const auto candidate = bundle.infoValue(u"PictokeyTeamCandidate"_s);
    if (!candidate || !std::holds_alternative<bool>(*candidate) || !std::get<bool>(*candidate))
        return std::nullopt;
    const auto commit = bundle.infoString(u"PictokeySourceCommit"_s);
    static const QRegularExpression hex(u"^[0-9a-fA-F]{40}$"_s);
    if (!commit || commit->toUtf8().size() != 40 || !hex.match(*commit).hasMatch())
        return std::nullopt;
    return commit->left(7).toLower();
}

QString AppInfoFooter::versionLine(const Values& values)
{
    QString line = L10n::tr(u"%@（%@）"_s, values.version, values.build);
    if (values.teamRevision)
        line += u"  \u00B7 "_s + L10n::tr(u"開發版 · %@"_s, *values.teamRevision);
    return line;
}

std::optional<QUrl> AppInfoFooter::makerPage(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString AppInfoFooter::configuredMakerPage()
{
    return QStringLiteral(PICTOKEY_MAKER_PAGE_URL);
}

AppInfoFooter::AppInfoFooter(Values values, const QString& makerAddress, Workspace* workspace, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), makerPage_(makerPage(makerAddress)), workspace_(workspace)
{
    setObjectName(u"settings.footer"_s);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // One label: selectable as a whole and read as one element.
    version_ = SettingsKit::text(12, Style::Role::Secondary);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    version_->setObjectName(u"settings.version"_s);
    stack->addWidget(version_);
    if (makerPage_) {
        link_ = new QPushButton(this);
        link_->setObjectName(u"settings.productDirectory"_s);
        link_->setFlat(true);
        link_->setFont(Style::systemFont(12));
        Style::setSymbolIcon(link_, u"arrow.up.right"_s, 12, Style::Role::Accent);
        link_->setLayoutDirection(Qt::RightToLeft);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setToolTip(makerPage_->toString());
        connect(link_, &QPushButton::clicked, this, [this] {
            if (workspace_)
                workspace_->openURL(*makerPage_);
        });
        stack->addWidget(link_, 0, Qt::AlignLeft);
    }
    retranslate();
}

void AppInfoFooter::retranslate()
{
    version_->setText(versionLine(values_));
    version_->setAccessibleName(version_->text());
    if (link_)
        link_->setText(L10n::tr(u"Larkfield App"_s));
}

} // namespace pictokey
