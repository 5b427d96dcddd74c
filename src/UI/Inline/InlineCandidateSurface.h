#pragma once
#include <QWidget>

namespace pictokey {

// The candidate panel's backing: a rounded surface (radius 10) with the
// content pinned inside. Translucent where a compositor runs; otherwise the
// window it fills is cut to its rounded shape.
class InlineCandidateSurface final : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 10;

    InlineCandidateSurface(QWidget* content, bool translucent, QWidget* parent = nullptr);
    bool isTranslucent() const { return translucent_; }
    QWidget* content() const { return content_; }

    // The rounded shape of a rectangle of this size, for a window mask.
    static QRegion roundedRegion(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
    bool translucent_;
};

} // namespace pictokey
