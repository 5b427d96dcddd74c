#include "UI/Common/Style.h"

#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey::Style {

namespace {

double roleAlpha(Role role)
{
    switch (role) {
    case Role::Primary: return 0.85;
    case Role::Secondary: return 0.55;
    case Role::Tertiary: return 0.35;
    case Role::Quaternary: return 0.18;
    case Role::Accent: return 1.0;
    }
    return 1.0;
}

} // namespace

QColor color(Role role, const QPalette& palette)
{
    if (role == Role::Accent)
        return palette.color(QPalette::Highlight);
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(roleAlpha(role)));
    return c;
}

QColor color(Role role)
{
    return color(role, QApplication::palette());
}

QColor color(Role role, double opacity)
{
    QColor c = color(role);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

QColor windowBackground(double opacity)
{
    QColor c = QApplication::palette().color(QPalette::Window);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

void setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    return systemFont(static_cast<double>(pixelSize), weight, monospaced);
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::Title2: return systemFont(17);
    case TextStyle::Title3: return systemFont(15);
    case TextStyle::Headline: return systemFont(13, QFont::DemiBold);
    case TextStyle::Body: return systemFont(13);
    case TextStyle::Callout: return systemFont(12);
    case TextStyle::Caption: return systemFont(10);
    }
    return systemFont(13);
}

QFont itemFont(int pixelSize, bool monospaced)
{
    QFont f = systemFont(pixelSize, QFont::Normal, monospaced);
    QStringList families{u"Noto Color Emoji"_s};
    families << f.families();
    if (families.size() == 1)
        families << f.family();
    f.setFamilies(families);
    return f;
}

void paintCard(QPainter& painter, const QRectF& rect, const QColor& fill, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    paintCard(painter, rect, fill, qMin(rect.width(), rect.height()) / 2.0);
}

bool reduceMotionFromSetting(const std::optional<QString>& enableAnimations)
{
    return enableAnimations && enableAnimations->trimmed() == u"false"_s;
}

bool reduceMotion()
{
    static const bool reduce = [] {
        QProcess process;
        process.start(u"gsettings"_s, {u"get"_s, u"org.gnome.desktop.interface"_s, u"enable-animations"_s});
        if (!process.waitForFinished(1000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return reduceMotionFromSetting(std::nullopt);
        return reduceMotionFromSetting(QString::fromUtf8(process.readAllStandardOutput()));
    }();
    return reduce;
}

FitLabel::FitLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FitLabel::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    updateGeometry();
    update();
}

QSize FitLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

QFont FitLabel::fittedFont(const QFont& base, const QString& text, double width, double minimumScale)
{
    const double natural = QFontMetricsF(base).horizontalAdvance(text);
    if (natural <= width || natural <= 0)
        return base;
    const double scale = qMax(minimumScale, width / natural);
    QFont fitted = base;
    if (base.pixelSize() > 0)
        fitted.setPixelSize(qMax(1, static_cast<int>(base.pixelSize() * scale)));
    else
        fitted.setPointSizeF(qMax(1.0, base.pointSizeF() * scale));
    return fitted;
}

void FitLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont fitted = fittedFont(font(), text_, width(), minimumScale_);
    painter.setFont(fitted);
    painter.setPen(color_.value_or(palette().color(QPalette::WindowText)));
    const QString shown = QFontMetrics(fitted).elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), static_cast<int>(alignment_), shown);
}

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), title_(new QLabel(this)), description_(new QLabel(this)),
      button_(new QPushButton(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch();
    for (QLabel* label : {symbol_, title_, description_}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    description_->setWordWrap(true);
    title_->setFont(Style::font(TextStyle::Title3));
    description_->setFont(Style::font(TextStyle::Callout));
    setForeground(description_, color(Role::Secondary));
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch();
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void EmptyStateView::setContent(const QString& symbol, const QString& title, const QString& description,
                                const QString& actionTitle, std::function<void()> action)
{
    symbol_->setPixmap(Symbols::icon(symbol, 40, color(Role::Tertiary)).pixmap(40, 40));
    title_->setText(title);
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
    action_ = std::move(action);
    button_->setText(actionTitle);
    button_->setVisible(!actionTitle.isEmpty() && action_);
}

QString EmptyStateView::title() const
{
    return title_->text();
}

QString EmptyStateView::description() const
{
    return description_->text();
}

} // namespace pictokey::Style
