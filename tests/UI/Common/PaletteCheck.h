#pragma once
// What a view still shows in the colours of a palette the application has left: text colours held by
// its widgets, and the symbols drawn into their pictures and icons.
#include "UI/Common/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QWidget>
#include <cstdlib>

namespace pictokey::testing {

namespace paletteCheck {

inline int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Whether the opaque pixels of a picture are mostly nearer the old text colour than the new one.
inline bool drawnInOld(const QImage& picture, QRgb oldText, QRgb newText)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int nearerOld = 0;
    int nearerNew = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 100)
                continue;
            (distance(pixel, oldText) < distance(pixel, newText) ? nearerOld : nearerNew) += 1;
        }
    }
    return nearerOld > nearerNew;
}

} // namespace paletteCheck

// Call after QApplication::setPalette moved from `old` to the palette in force now: the widgets whose
// text colour is still the old text colour, and the symbols drawn in a palette role that are nearer
// that role's old colour than its new one.
inline QStringList staleColours(const QWidget& root, const QPalette& old)
{
    const QRgb oldText = old.color(QPalette::WindowText).rgb();
    QStringList stale;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root))
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
        for (const auto role : {QPalette::WindowText, QPalette::ButtonText}) {
            if (widget->palette().color(role).rgb() == oldText)
                stale << name + QStringLiteral(" text");
        }
        // Symbols in a status colour (green, orange) read the same in every appearance.
        const QVariant role = widget->property("symbolRole");
        if (!role.isValid())
            continue;
        const Style::Shade shade(Style::Role(role.toInt()), widget->property("symbolOpacity").toDouble());
        const QRgb was = shade.resolve(old).rgb();
        const QRgb now = shade.resolve().rgb();
        if (was == now)
            continue;
        QImage picture;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            picture = label->pixmap().toImage();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            picture = button->icon().pixmap(16, 16).toImage();
        if (!picture.isNull() && paletteCheck::drawnInOld(picture, was, now))
            stale << name + QStringLiteral(" symbol ") + widget->property("symbolName").toString();
    }
    return stale;
}

} // namespace pictokey::testing
