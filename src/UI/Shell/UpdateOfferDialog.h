#pragma once
#include "App/Shell/Updater.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace pictokey {

// The answer of "檢查更新…": a release on offer with its "Open download page" button, "up to
// date", or why the check failed. Every text from the feed is shown as plain text.
class UpdateOfferDialog final : public QWidget, public UpdateOfferWindow {
    Q_OBJECT
public:
    explicit UpdateOfferDialog(QWidget* parent = nullptr);

    void showOffer(const QString& version, const QString& ownVersion, std::function<void()> openDownloadPage) override;
    void showUpToDate() override;
    void showError(const QString& message) override;

    QLabel* messageLabel() const { return message_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* closeButton() const { return close_; }

private:
    void present(const QString& text, bool offer);

    QLabel* message_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    std::function<void()> openDownloadPage_;
};

} // namespace pictokey
