#pragma once
// The running program's accessibility tree as a person's assistive tool reads it: an element's
// strings, and an element found by what it shows.
#include "Platform/Accessibility.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pictokey::testing {

inline QString stringOf(AXElement& element, const QString& attribute)
{
    const auto result = element.copyAttribute(attribute);
    if (result.error != AXError::Success || !result.value)
        return {};
    return result.value->toString().value_or(QString());
}

// Depth-first, at most `limit` elements: the first that passes the test.
inline std::optional<AXElement> find(AXElement root, const std::function<bool(AXElement&)>& matches, int limit = 4000)
{
    QList<AXElement> stack{root};
    int visited = 0;
    while (!stack.isEmpty() && visited++ < limit) {
        AXElement element = stack.takeLast();
        if (matches(element))
            return element;
        const auto children = element.copyAttribute(AX::Children);
        if (children.error != AXError::Success || !children.value)
            continue;
        const auto list = children.value->toElementList();
        if (!list)
            continue;
        for (qsizetype i = list->size() - 1; i >= 0; --i)
            stack.append(list->at(i));
    }
    return std::nullopt;
}

// The first element whose title, without mnemonic marks, is `title`.
inline std::optional<AXElement> titled(AXElement root, const QString& title)
{
    return find(root, [&](AXElement& e) { return stringOf(e, AX::Title).remove(u'&') == title; });
}

} // namespace pictokey::testing
