#include "UI/Library/UsageStatisticsView.h"

#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Library/LibraryPaneKit.h"
#include "UI/Library/UsageStatisticsModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QWidget* metricTile(const UsageStatisticsModel::Metric& metric)
{
    auto* tile = new PaneKit::Card(Style::Shade(Style::Role::Quaternary), 10);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);
    QFont valueFont = Style::systemFont(28, QFont::DemiBold);
    layout->addWidget(PaneKit::label(metric.valueText, valueFont));
    layout->addWidget(PaneKit::label(metric.caption, Style::systemFont(12), Style::Role::Secondary));
    return tile;
}

QWidget* rankedRow(const UsageStatisticsModel::Row& row, int64_t barMaximum)
{
    auto* card = new PaneKit::Card(Style::Shade(Style::Role::Quaternary), 10);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(14);

    auto* rank =
        PaneKit::label(QString::number(row.rank), Style::systemFont(12, QFont::Normal, true), Style::Role::Secondary);
    rank->setFixedWidth(22);
    rank->setAlignment(Qt::AlignCenter);
    layout->addWidget(rank);

    const bool emoji = row.item.kind == EmojiItem::Kind::Emoji;
    auto* preview = new Style::FitLabel;
    preview->setFont(Style::itemFont(emoji ? 30 : 16, row.item.kind, row.item.value));
    preview->setText(row.item.value);
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumScale(0.4);
    preview->setFixedWidth(70);
    layout->addWidget(preview);

    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    QLabel* name = PaneKit::label(row.name, Style::systemFont(13, QFont::Medium));
    PaneKit::markData(name);
    names->addWidget(name);
    names->addWidget(PaneKit::label(row.usageLabel, Style::systemFont(12), Style::Role::Secondary));
    layout->addLayout(names);
    layout->addStretch(1);

    auto* bar = new QProgressBar;
    bar->setRange(0, int(std::min<int64_t>(barMaximum, std::numeric_limits<int>::max())));
    bar->setValue(int(std::min<int64_t>(row.total, bar->maximum())));
    bar->setTextVisible(false);
    bar->setFixedWidth(110);
    bar->setMaximumHeight(8);
    layout->addWidget(bar);

    auto* count = PaneKit::label(row.countText, Style::systemFont(12));
    count->setFixedWidth(52);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count->setAccessibleName(row.accessibleLabel);
    layout->addWidget(count);
    return card;
}

QWidget* gifRow(const UsageStatisticsModel::GIFRecord& record)
{
    auto* card = new PaneKit::Card(Style::Shade(Style::Role::Quaternary), 8);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    QLabel* title = PaneKit::label(record.gif.title, Style::systemFont(12));
    PaneKit::markData(title);
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addWidget(PaneKit::label(record.countText, Style::systemFont(12)));
    return card;
}

} // namespace

UsageStatisticsView::UsageStatisticsView(UsageStatisticsModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model)
{
    PaneKit::setUpVerticalScroller(this);
    connect(&model_, &UsageStatisticsModel::changed, this, &UsageStatisticsView::rebuild);
    rebuild();
}

void UsageStatisticsView::rebuild()
{
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);

    stack->addWidget(PaneKit::label(L10n::tr(u"你的常用表情"_s), Style::systemFont(21, QFont::DemiBold)));

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    for (const auto& metric : model_.metrics())
        tiles->addWidget(metricTile(metric), 1);
    stack->addLayout(tiles);

    stack->addWidget(
        PaneKit::label(L10n::tr(u"從這個版本開始累計。成功將表情送入文字欄才計入使用次數；複製另計，不代表已貼上。"_s),
                       Style::systemFont(12), Style::Role::Secondary, true));

    if (model_.isEmpty()) {
        auto* empty = new Style::EmptyStateView;
        empty->setContent(u"chart.bar"_s, L10n::tr(u"還沒有使用紀錄"_s),
                          L10n::tr(u"輸入 :關鍵字 使用表情，或在面板複製，就會開始累計。"_s));
        stack->addWidget(empty, 1);
    } else {
        const int64_t maximum = model_.barMaximum();
        for (const auto& row : model_.rows())
            stack->addWidget(rankedRow(row, maximum));
        const auto records = model_.gifRecords();
        if (!records.isEmpty()) {
            stack->addWidget(PaneKit::label(L10n::tr(u"GIF 複製紀錄"_s), Style::systemFont(14, QFont::DemiBold)));
            for (const auto& record : records)
                stack->addWidget(gifRow(record));
        }
        stack->addStretch(1);
    }
    // Keep the reading position across rebuilds.
    const int position = verticalScrollBar()->value();
    if (QWidget* previous = takeWidget())
        previous->deleteLater();
    setWidget(content);
    verticalScrollBar()->setValue(position);
}

} // namespace pictokey
