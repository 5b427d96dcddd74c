#pragma once
#include "Data/LibraryNavigation.h"

#include <QAbstractButton>
#include <QMap>
#include <QScrollArea>
#include <functional>

class QHBoxLayout;

namespace pictokey {

class AppLocalization;

// The symbol tabs with their counts, in a horizontal strip that keeps the selected tab centred.
class SymbolCategoryTabs : public QScrollArea {
    Q_OBJECT
public:
    explicit SymbolCategoryTabs(AppLocalization& localization, QWidget* parent = nullptr);

    // Rebuilds the tabs; a change of `selected` scrolls its tab into the centre.
    void setTabs(const QList<SymbolLibraryCategory>& categories, const QMap<SymbolLibraryCategory, int>& counts,
                 SymbolLibraryCategory selected);
    // Called for every press, also of the selected tab.
    std::function<void(SymbolLibraryCategory)> onSelect = [](SymbolLibraryCategory) {};

    QAbstractButton* tab(SymbolLibraryCategory category) const;
    static QString objectNameFor(SymbolLibraryCategory category);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The strip has no scroll bars: a wheel, vertical or horizontal, moves it sideways.
    void wheelEvent(QWheelEvent* event) override;

private:
    void centreOnSelection();

    QWidget* strip_;
    QHBoxLayout* layout_;
    QList<SymbolLibraryCategory> categories_;
    QMap<SymbolLibraryCategory, int> counts_;
    SymbolLibraryCategory selected_;
    bool shown_ = false;
};

} // namespace pictokey
