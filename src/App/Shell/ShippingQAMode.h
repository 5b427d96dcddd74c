#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey::ShippingQAMode {

// Whether a library-review QA build runs with global input: only the QA-free library-review
// identifier, asked for with "--qa-global-input" and not limited by "--library-only".
bool allowsGlobalInput(const std::optional<QString>& bundleID, const QStringList& arguments);

} // namespace pictokey::ShippingQAMode
