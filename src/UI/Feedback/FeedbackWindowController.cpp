#include "UI/Feedback/FeedbackWindowController.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QString yesNo(bool value)
{
    return value ? L10n::tr(u"已開啟"_s) : L10n::tr(u"未開啟"_s);
}

} // namespace

FeedbackWindowController::FeedbackWindowController()
    : copyText([](const QString& text) {
          if (QClipboard* clipboard = QGuiApplication::clipboard())
              clipboard->setText(text);
      })
{ }

FeedbackWindowController::~FeedbackWindowController()
{
    delete window_.data();
}

FeedbackWindowController& FeedbackWindowController::shared()
{
    static FeedbackWindowController controller;
    return controller;
}

void FeedbackWindowController::show(bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
                                    const std::optional<FeedbackCrashOffer>& crashOffer)
{
    listenAuthorized_ = listenAuthorized;
    controlAuthorized_ = controlAuthorized;
    keyboardReady_ = keyboardReady;
    if (crashOffer)
        crashOffer_ = crashOffer;
    if (!window_)
        build();
    refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void FeedbackWindowController::build()
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::tr(u"意見回饋"_s));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    facts_ = new QLabel(window);
    facts_->setTextFormat(Qt::PlainText);
    layout->addWidget(facts_);
    draft_ = new QPlainTextEdit(window);
    draft_->setPlaceholderText(L10n::tr(u"請描述發生了什麼"_s));
    layout->addWidget(draft_, 1);
    auto* copy = new QPushButton(L10n::tr(u"複製回報內容"_s), window);
    QObject::connect(copy, &QPushButton::clicked, window, [this] { copyReport(); });
    layout->addWidget(copy);
    window->resize(420, 320);
    window_ = window;
}

void FeedbackWindowController::refresh()
{
    QStringList lines{
        L10n::tr(u"輸入監控：%@"_s, yesNo(listenAuthorized_)),
        L10n::tr(u"裝置控制：%@"_s, yesNo(controlAuthorized_)),
        L10n::tr(u"鍵盤監聽：%@"_s, keyboardReady_ ? L10n::tr(u"運作中"_s) : L10n::tr(u"未運作"_s)),
        L10n::tr(u"版本：%@"_s, Bundle::main().version()),
    };
    facts_->setText(lines.join(u'\n'));
}

QString FeedbackWindowController::draft() const
{
    return draft_ ? draft_->toPlainText() : QString();
}

QString FeedbackWindowController::reportText() const
{
    QStringList lines{
        u"Pictokey "_s + Bundle::main().version(),
        u"bundle: "_s + Bundle::main().bundleIdentifier(),
        u"input-monitoring: "_s + (listenAuthorized_ ? u"granted"_s : u"missing"_s),
        u"accessibility: "_s + (controlAuthorized_ ? u"granted"_s : u"missing"_s),
        u"keyboard: "_s + (keyboardReady_ ? u"ready"_s : u"not-ready"_s),
    };
    if (crashOffer_)
        lines.append(u"crash: "_s + crashOffer_->fingerprint);
    lines.append(QString());
    lines.append(draft());
    return lines.join(u'\n');
}

void FeedbackWindowController::copyReport()
{
    if (copyText)
        copyText(reportText());
}

} // namespace pictokey
