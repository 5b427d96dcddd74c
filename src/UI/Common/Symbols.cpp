#include "UI/Common/Symbols.h"

#include "Foundation/Log.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSet>

using namespace Qt::StringLiterals;

namespace pictokey::Symbols {

const QHash<QString, char32_t>& table()
{
    static const QHash<QString, char32_t> glyphs{
        // Library sections
        {u"clock"_s, 0xe8b5},                     // schedule
        {u"face.smiling"_s, 0xe813},              // sentiment_satisfied
        {u"photo.on.rectangle.angled"_s, 0xe413}, // photo_library
        {u"text.bubble"_s, 0xe0cb},               // chat_bubble_outline
        {u"number"_s, 0xe9ef},                    // tag
        {u"sparkles"_s, 0xe65f},                  // auto_awesome
        {u"chart.bar"_s, 0xe26b},                 // bar_chart
        {u"gearshape"_s, 0xe8b8},                 // settings
        // Library window
        {u"magnifyingglass"_s, 0xe8b6},      // search
        {u"xmark"_s, 0xe5cd},                // close
        {u"lock"_s, 0xe897},                 // lock
        {u"plus"_s, 0xe145},                 // add
        {u"photo.on.rectangle"_s, 0xe3b6},   // collections
        {u"photo"_s, 0xe410},                // photo
        {u"doc.on.doc"_s, 0xe14d},           // content_copy
        {u"arrow.uturn.backward"_s, 0xe166}, // undo
        {u"arrow.turn.down.left"_s, 0xe31b}, // keyboard_return
        {u"return"_s, 0xe31b},               // keyboard_return
        {u"xmark.circle.fill"_s, 0xe5c9},    // cancel
        {u"minus.circle"_s, 0xe15d},         // remove_circle_outline
        {u"checkmark"_s, 0xe5ca},            // check
        {u"chevron.up"_s, 0xe5ce},           // expand_less
        {u"chevron.down"_s, 0xe5cf},         // expand_more
        {u"chevron.left"_s, 0xe5cb},         // chevron_left
        // Settings and onboarding
        {u"keyboard"_s, 0xe312},                                     // keyboard
        {u"globe"_s, 0xe894},                                        // language
        {u"lock.shield"_s, 0xe32a},                                  // security
        {u"app"_s, 0xe3c6},                                          // crop_square
        {u"app.badge"_s, 0xe5c3},                                    // apps
        {u"bubble.left.and.exclamationmark.bubble.right"_s, 0xe8af}, // question_answer
        {u"exclamationmark.bubble"_s, 0xe87f},                       // feedback
        {u"circle.lefthalf.filled"_s, 0xeb37},                       // contrast
        {u"character.cursor.ibeam"_s, 0xe262},                       // text_fields
        {u"person.crop.circle"_s, 0xe853},                           // account_circle
        {u"checkmark.circle.fill"_s, 0xe86c},                        // check_circle
        {u"checkmark.seal.fill"_s, 0xef76},                          // verified
        {u"exclamationmark.circle.fill"_s, 0xe000},                  // error
        {u"exclamationmark.triangle"_s, 0xf083},                     // warning_amber
        {u"info.circle"_s, 0xe88f},                                  // info_outline
        {u"hourglass"_s, 0xe88b},                                    // hourglass_empty
        {u"accessibility"_s, 0xe84e},                                // accessibility
        {u"cursorarrow.click"_s, 0xe762},                            // ads_click
        {u"menubar.rectangle"_s, 0xe069},                            // web_asset
        {u"arrow.up"_s, 0xe5d8},                                     // arrow_upward
        {u"arrow.up.right"_s, 0xf1e1},                               // north_east
        {u"arrow.up.doc"_s, 0xe9fc},                                 // upload_file
    };
    return glyphs;
}

std::optional<char32_t> glyph(const QString& name)
{
    const auto found = table().constFind(name);
    if (found != table().constEnd())
        return *found;
    static QMutex mutex;
    static QSet<QString> reported;
    const QMutexLocker locker(&mutex);
    if (!reported.contains(name)) {
        reported.insert(name);
        Log(u"symbols"_s).write(u"unknown-symbol"_s, {{u"name"_s, name}});
    }
    return std::nullopt;
}

QString fontResourcePath()
{
    return u":/fonts/MaterialIcons-Regular.ttf"_s;
}

QString fontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(fontResourcePath());
        const QStringList families = id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            Log(u"symbols"_s).write(u"font-missing"_s);
            return QString();
        }
        return families.first();
    }();
    return family;
}

QFont font(int pixelSize)
{
    QFont f(fontFamily());
    f.setPixelSize(qMax(1, pixelSize));
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void draw(QPainter& painter, const QRectF& rect, const QString& name, int pixelSize, const QColor& color)
{
    const auto code = glyph(name);
    if (!code)
        return;
    painter.save();
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&*code, 1));
    painter.restore();
}

QIcon icon(const QString& name, int pixelSize, const QColor& color)
{
    if (!glyph(name))
        return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // One icon per look, made once: every new icon gets pixmaps of its own in the application's pixmap
    // cache, so views that set their symbols again on every refresh would fill that cache for good.
    // The looks are few (a symbol, a size, a colour of the palette).
    const QString key = u"%1/%2/%3/%4"_s.arg(name).arg(pixelSize).arg(color.rgba()).arg(ratio);
    static QHash<QString, QIcon> made;
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, QRectF(0, 0, pixelSize, pixelSize), name, pixelSize, color);
    painter.end();
    return *made.insert(key, QIcon(pixmap));
}

} // namespace pictokey::Symbols
