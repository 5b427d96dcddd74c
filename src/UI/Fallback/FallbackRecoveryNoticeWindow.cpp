#include "UI/Fallback/FallbackRecoveryNoticeWindow.h"

#include "Data/L10n.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr int screenMargin = 12;
constexpr int pointerGap = 15;

} // namespace

FallbackRecoveryNoticeWindow::FallbackRecoveryNoticeWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Clickable, but showing it never takes the focus from the field the user types into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(u"Pictokey notice"_s);
    setFixedWidth(noticeWidth);
    setObjectName(u"recoveryNotice"_s);
    setStyleSheet(u"#recoveryNotice { background: palette(window); border: 1px solid palette(mid); }"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    texts_ = new QWidget(this);
    textsLayout_ = new QVBoxLayout(texts_);
    textsLayout_->setContentsMargins(0, 0, 0, 0);
    textsLayout_->setSpacing(6);
    layout->addWidget(texts_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    restore_ = makeButton({});
    dismiss_ = makeButton({});
    buttons->addWidget(restore_);
    buttons->addWidget(dismiss_);
    layout->addLayout(buttons);
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (notice_)
            notice_->restorePreviousClipboard();
    });
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (notice_)
            notice_->dismiss();
    });
}

FallbackRecoveryNoticeWindow::~FallbackRecoveryNoticeWindow() = default;

QPushButton* FallbackRecoveryNoticeWindow::makeButton(const QString& text)
{
    auto* button = new QPushButton(text, this);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    return button;
}

void FallbackRecoveryNoticeWindow::showNotice(FallbackRecoveryNotice& notice)
{
    const bool wasVisible = isVisible();
    notice_ = &notice;
    rebuild();
    adjustSize();
    if (!wasVisible) {
        const QPoint pointer = QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(pointer);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        move(placement(pointer, size(), screen ? screen->availableGeometry() : QRect()));
    }
    show();
    raise();
}

void FallbackRecoveryNoticeWindow::hideNotice()
{
    hide();
    notice_ = nullptr;
    rebuild(); // the texts leave the widgets too
}

QPoint FallbackRecoveryNoticeWindow::placement(const QPoint& pointer, const QSize& size, const QRect& area)
{
    auto clamp = [](int desired, int low, int high) { return std::max(low, std::min(high, desired)); };
    return {
        clamp(pointer.x(), area.left() + screenMargin, area.right() + 1 - size.width() - screenMargin),
        clamp(pointer.y() + pointerGap, area.top() + screenMargin, area.bottom() + 1 - size.height() - screenMargin)};
}

void FallbackRecoveryNoticeWindow::rebuild()
{
    while (QLayoutItem* item = textsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    copyButtons_.clear();
    message_->setText(notice_ ? notice_->message() : QString());
    restore_->setText(L10n::tr(u"還原先前的剪貼簿"_s));
    restore_->setVisible(notice_ && notice_->offersClipboardRestore());
    dismiss_->setText(L10n::tr(u"忽略"_s));
    if (!notice_)
        return;
    const auto& texts = notice_->texts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto* row = new QFrame(texts_);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        auto* label = new QLabel(FallbackRecoveryNotice::label(texts.at(i).kind), row);
        QFont small = label->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        label->setFont(small);
        auto* line = new QHBoxLayout;
        auto* text = new QLabel(row);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setText(texts.at(i).text);
        text->setFrameShape(QFrame::StyledPanel);
        auto* copy = makeButton(L10n::tr(u"複製"_s));
        copy->setParent(row);
        connect(copy, &QPushButton::clicked, this, [this, i] {
            if (notice_)
                notice_->copy(i);
        });
        line->addWidget(text, 1);
        line->addWidget(copy, 0, Qt::AlignTop);
        rowLayout->addWidget(label);
        rowLayout->addLayout(line);
        textsLayout_->addWidget(row);
        // The layout shows a row added to a visible notice only later: the size is taken now.
        row->show();
        copyButtons_.append(copy);
    }
}

} // namespace pictokey
