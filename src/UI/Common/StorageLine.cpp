#include "UI/Common/StorageLine.h"

#include "UI/Common/Style.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// The status orange, alike in every appearance.
Style::Shade warning()
{
    return Style::Shade(QColor(255, 149, 0));
}

} // namespace

StorageLine::StorageLine(const QString& objectName, QWidget* parent) : QWidget(parent), text_(new QLabel(this))
{
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* mark = new QLabel(this);
    Style::setSymbol(mark, u"exclamationmark.triangle"_s, 13, warning());
    row->addWidget(mark, 0, Qt::AlignTop);
    text_->setObjectName(objectName + u".text"_s);
    text_->setFont(Style::systemFont(12));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Style::setForeground(text_, Style::Role::Primary);
    row->addWidget(text_, 1);
    setVisible(false);
}

void StorageLine::setLine(const std::optional<QString>& line)
{
    text_->setText(line.value_or(QString()));
    setVisible(line.has_value());
}

} // namespace pictokey
