#pragma once
#include "Foundation/MainQueue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace pictokey {

class Bundle;
class ShortcutStatus;

// The permission checklist of the settings page, without widgets: how many required things are
// missing, the rows, whether the list is open, and the one-second re-read while the card is shown.
class ShortcutPermissionCardModel : public QObject {
    Q_OBJECT
public:
    enum class RowKind { DeviceControl, InputMonitoring, BackgroundShortcut };

    struct Row {
        RowKind kind = RowKind::DeviceControl;
        QString title;
        QString detail;
        bool done = false;
        QString doneText;                   // shown when done
        std::optional<QString> actionTitle; // none: no button
        bool actionEnabled = false;         // the shell has installed the button's action
        bool operator==(const Row&) const = default;
    };

    static constexpr double refreshInterval = 1.0;

    // The card's name for the program comes from the bundle's display name (Bundle::main() when null).
    ShortcutPermissionCardModel(ShortcutStatus& status, MainQueue& queue, const Bundle* bundle = nullptr,
                                QObject* parent = nullptr);
    ~ShortcutPermissionCardModel() override;

    ShortcutStatus& status() const { return status_; }
    int missingCount() const;
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // A tap on the header row: toggles the list only while nothing is missing.
    void tapHeader();
    bool showsDetails() const { return missingCount() > 0 || expanded_; }
    bool showsChevron() const { return missingCount() == 0; }

    QString summaryText() const;
    QString chevronSymbol() const;
    QString chevronToolTip() const;
    QString chevronAccessibilityLabel() const;
    QList<Row> rows() const;
    // The monitor's own explanation, shown while it is not running.
    std::optional<QString> recoveryLine() const;
    QString footerHint() const;
    const QString& appName() const { return appName_; }

    // Runs the row's action when the shell has installed it.
    void perform(RowKind kind);

    // The card came on screen: re-read now and every second; it left: stop.
    void appear();
    void disappear();
    bool isRefreshing() const { return timer_ != nullptr; }

signals:
    void changed();

private:
    ShortcutStatus& status_;
    MainQueue& queue_;
    QString appName_;
    bool expanded_ = false;
    TimerHandle timer_;
};

// The checklist drawn from its model; the settings page wraps it in a card.
class ShortcutPermissionCard final : public QWidget {
    Q_OBJECT
public:
    ShortcutPermissionCard(ShortcutStatus& status, MainQueue& queue, QWidget* parent = nullptr);

    ShortcutPermissionCardModel& model() { return model_; }
    QToolButton* chevronButton() const { return chevron_; }
    QWidget* header() const { return header_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShortcutPermissionCardModel model_;
    QWidget* header_;
    QLabel* title_;
    QLabel* summary_;
    QToolButton* chevron_;
    QWidget* details_;
    QVBoxLayout* detailsLayout_;
};

} // namespace pictokey
