#include "UI/Common/Style.h"

#include "UI/Common/Symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>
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

QColor Shade::resolve(const QPalette& palette) const
{
    if (!role_)
        return fixed_;
    QColor c = color(*role_, palette);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity_));
    return c;
}

QColor Shade::resolve() const
{
    return resolve(QApplication::palette());
}

namespace {

// Re-applies what a view set from the palette whenever the application palette changes. The change
// reaches most widgets as a palette change of their own, but not those with a style sheet, which keep
// the palette they were polished with: so the application's own announcement re-applies everything.
class PaletteFollower final : public QObject {
public:
    using Apply = std::function<void(QWidget* widget, const QColor& color)>;

    static PaletteFollower& shared()
    {
        static auto* follower = new PaletteFollower; // lives for the whole run
        return *follower;
    }

    // On the application, it sees the palette changes of every widget too.
    PaletteFollower() { QCoreApplication::instance()->installEventFilter(this); }

    void follow(QWidget* widget, const QByteArray& aspect, const Shade& shade, Apply apply)
    {
        const QColor now = shade.resolve();
        apply(widget, now);
        auto found = entries_.find(widget);
        if (found == entries_.end()) {
            found = entries_.insert(widget, {});
            connect(widget, &QObject::destroyed, this, [this](QObject* gone) { entries_.remove(gone); });
        }
        found.value().insert(aspect, Entry{shade, std::move(apply), now});
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange)
            return false;
        if (watched == QCoreApplication::instance()) {
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                reapply(it.key(), it.value());
            return false;
        }
        if (auto found = entries_.find(watched); found != entries_.end())
            reapply(watched, found.value());
        return false;
    }

private:
    struct Entry {
        Shade shade;
        Apply apply;
        QColor applied;
    };
    static void reapply(QObject* watched, QHash<QByteArray, Entry>& entries);

    QHash<QObject*, QHash<QByteArray, Entry>> entries_;
};

void PaletteFollower::reapply(QObject* watched, QHash<QByteArray, Entry>& entries)
{
    auto* widget = static_cast<QWidget*>(watched);
    for (Entry& entry : entries) {
        const QColor now = entry.shade.resolve();
        // Applying changes the palette again: the second time round nothing differs.
        if (now == entry.applied)
            continue;
        entry.applied = now;
        entry.apply(widget, now);
    }
}

// What a symbol shows and in which role, for a reader of the widget (the tests).
void markSymbol(QWidget* widget, const QString& name, const Shade& shade)
{
    widget->setProperty("symbolName", name);
    widget->setProperty("symbolRole", shade.role() ? QVariant(static_cast<int>(*shade.role())) : QVariant());
    widget->setProperty("symbolOpacity", shade.opacity());
}

void setRoleColour(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, const QColor& color)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role : roles)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

void setForeground(QWidget* widget, const Shade& shade)
{
    PaletteFollower::shared().follow(widget, "foreground", shade, [](QWidget* target, const QColor& color) {
        setRoleColour(target, {QPalette::WindowText, QPalette::ButtonText}, color);
    });
}

void setBackground(QWidget* widget, const Shade& shade)
{
    widget->setAutoFillBackground(true);
    PaletteFollower::shared().follow(widget, "background", shade, [](QWidget* target, const QColor& color) {
        setRoleColour(target, {QPalette::Window}, color);
    });
}

void setSymbol(QLabel* label, const QString& name, int pixelSize, const Shade& shade)
{
    markSymbol(label, name, shade);
    PaletteFollower::shared().follow(label, "symbol", shade, [name, pixelSize](QWidget* target, const QColor& color) {
        static_cast<QLabel*>(target)->setPixmap(Symbols::icon(name, pixelSize, color).pixmap(pixelSize, pixelSize));
    });
}

void setSymbolIcon(QAbstractButton* button, const QString& name, int pixelSize, const Shade& shade)
{
    markSymbol(button, name, shade);
    PaletteFollower::shared().follow(button, "icon", shade, [name, pixelSize](QWidget* target, const QColor& color) {
        static_cast<QAbstractButton*>(target)->setIcon(Symbols::icon(name, pixelSize, color));
    });
}

void setStyleSheet(QWidget* widget, const QString& sheet)
{
    // Set again, the sheet polishes the widget with the palette now in force.
    follow(widget, "styleSheet", Role::Primary, [sheet](QWidget* target, const QColor&) {
        target->setStyleSheet(QString());
        target->setStyleSheet(sheet);
    });
}

void follow(QWidget* widget, const char* aspect, const Shade& shade,
            std::function<void(QWidget* widget, const QColor& color)> apply)
{
    PaletteFollower::shared().follow(widget, aspect, shade, std::move(apply));
}

QColor destructiveColor()
{
    return {0xd7, 0x3a, 0x31};
}

void markDestructive(QAbstractButton* button)
{
    button->setProperty("destructive", true);
    setForeground(button, Shade(destructiveColor()));
}

QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    if (monospaced) {
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
    }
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

QString emojiFamily()
{
    return u"Noto Color Emoji"_s;
}

QFont emojiFont(int pixelSize)
{
    QFont f = systemFont(pixelSize);
    f.setFamilies({emojiFamily()});
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

namespace {

// Characters that only steer a sequence; the colour font need not map them on their own.
bool steersSequence(char32_t scalar)
{
    return scalar == 0x200D || (scalar >= 0xFE00 && scalar <= 0xFE0F) || (scalar >= 0xE0000 && scalar <= 0xE007F);
}

} // namespace

bool emojiFontCovers(const QString& value)
{
    static const QRawFont raw = [] {
        const QRawFont font = QRawFont::fromFont(emojiFont(32));
        // A missing colour font resolves to some other family: then it covers nothing.
        return font.familyName() == emojiFamily() ? font : QRawFont();
    }();
    if (!raw.isValid() || value.isEmpty())
        return false;
    for (const char32_t scalar : value.toUcs4()) {
        if (!steersSequence(scalar) && !raw.supportsCharacter(scalar))
            return false;
    }
    return true;
}

QFont itemFont(int pixelSize, EmojiItem::Kind kind, const QString& value)
{
    if (kind != EmojiItem::Kind::Emoji)
        return systemFont(pixelSize, QFont::Normal, kind == EmojiItem::Kind::ASCII);
    if (emojiFontCovers(value))
        return emojiFont(pixelSize);
    // Something the colour font lacks: it still draws what it has, the text fonts the rest.
    QFont f = systemFont(pixelSize);
    QStringList families{emojiFamily()};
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

namespace {

QFont scaled(const QFont& base, double scale)
{
    QFont font = base;
    if (base.pixelSize() > 0)
        font.setPixelSize(qMax(1, static_cast<int>(base.pixelSize() * scale)));
    else
        font.setPointSizeF(qMax(1.0, base.pointSizeF() * scale));
    return font;
}

// The text broken into lines at `width`, word boundaries first.
QStringList wrapped(const QString& text, const QFont& font, double width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            any = true;
        }
        layout.endLayout();
        if (!any)
            lines << QString();
    }
    return lines;
}

} // namespace

FitTextBlock::FitTextBlock(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FitTextBlock::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    updateGeometry();
    update();
}

FitTextBlock::Fitted FitTextBlock::fit(const QFont& base, const QString& text, double width, int maximumLines,
                                       double minimumScale, bool wraps)
{
    maximumLines = qMax(1, maximumLines);
    width = qMax(1.0, width);
    Fitted fitted;
    if (!wraps) {
        QStringList lines = text.split(u'\n');
        if (lines.size() > maximumLines)
            lines = lines.mid(0, maximumLines);
        double widest = 0;
        const QFontMetricsF metrics(base);
        for (const QString& line : lines)
            widest = qMax(widest, metrics.horizontalAdvance(line));
        const double scale = widest > width ? qMax(minimumScale, width / widest) : 1.0;
        fitted.font = scaled(base, scale);
        const QFontMetricsF shrunk(fitted.font);
        for (const QString& line : lines)
            fitted.lines << shrunk.elidedText(line, Qt::ElideRight, width);
        fitted.lineHeight = shrunk.height();
        return fitted;
    }
    // Smaller and smaller until the lines are few enough, no lower than the minimum scale.
    for (double scale = 1.0;; scale = qMax(minimumScale, scale - 0.05)) {
        fitted.font = scaled(base, scale);
        fitted.lines = wrapped(text, fitted.font, width);
        if (fitted.lines.size() <= maximumLines || scale <= minimumScale)
            break;
    }
    const QFontMetricsF metrics(fitted.font);
    if (fitted.lines.size() > maximumLines) {
        const QString rest = fitted.lines.mid(maximumLines - 1).join(u' ');
        fitted.lines = fitted.lines.mid(0, maximumLines - 1);
        fitted.lines << metrics.elidedText(rest, Qt::ElideRight, width);
    }
    fitted.lineHeight = metrics.height();
    return fitted;
}

int FitTextBlock::heightForWidth(int width) const
{
    const Fitted fitted = fit(font(), text_, width, maximumLines_, minimumScale_, wraps_);
    return qMax(minimumBlockHeight_, qCeil(fitted.lineHeight * static_cast<double>(fitted.lines.size())));
}

QSize FitTextBlock::sizeHint() const
{
    const int width = qMax(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize FitTextBlock::minimumSizeHint() const
{
    return {0, minimumBlockHeight_};
}

void FitTextBlock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Fitted shown = fitted();
    painter.setFont(shown.font);
    painter.setPen(palette().color(QPalette::WindowText));
    double y = height() / 2.0 - shown.lineHeight * static_cast<double>(shown.lines.size()) / 2.0;
    for (const QString& line : shown.lines) {
        painter.drawText(QRectF(0, y, width(), shown.lineHeight), Qt::AlignCenter | Qt::TextSingleLine, line);
        y += shown.lineHeight;
    }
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
    setForeground(description_, Role::Secondary);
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
    setSymbol(symbol_, symbol, 40, Role::Tertiary);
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
