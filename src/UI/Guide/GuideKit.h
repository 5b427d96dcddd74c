#pragma once
#include "Foundation/MainQueue.h"
#include "UI/Common/Style.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>

namespace pictokey::GuideKit {

// Where the guide's views get their ticks: the creator's repeating timer. Called once
// the view is shown; the handle is invalidated when it hides.
using TickSource = std::function<TimerHandle(std::function<void()> tick)>;
// A repeating main-queue timer of `interval` seconds.
TickSource repeating(MainQueue& queue, double interval);

QLabel* label(const QString& text, const QFont& font, const Style::Shade& shade,
              Qt::Alignment alignment = Qt::AlignLeft, bool wrap = false);
// A symbol drawn into a label of `box` pixels.
QLabel* symbol(const QString& name, int pixelSize, const Style::Shade& shade, int box);
// The program's own icon, or the keyboard symbol when it has none.
QLabel* programIcon(int edge);

} // namespace pictokey::GuideKit
