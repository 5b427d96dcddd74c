#pragma once
#include <QScrollArea>

namespace pictokey {

class UsageStatisticsModel;

// The statistics section: three total tiles, the note, then the ranked rows with their bars
// and the GIF copies, or the empty state. Rebuilt whenever the model announces a change.
class UsageStatisticsView : public QScrollArea {
    Q_OBJECT
public:
    explicit UsageStatisticsView(UsageStatisticsModel& model, QWidget* parent = nullptr);

    void rebuild();

private:
    UsageStatisticsModel& model_;
};

} // namespace pictokey
