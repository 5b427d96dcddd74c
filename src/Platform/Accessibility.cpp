#include "Platform/Accessibility.h"

namespace pictokey {

// AXElement

AXElement::AXElement(std::shared_ptr<AXElementBackend> backend) : backend_(std::move(backend)) { }

AXElement::CopyResult AXElement::copyAttribute(const QString& name) const
{
    if (!backend_)
        return {AXError::Failure, std::nullopt};
    return backend_->copyAttribute(name);
}

AXElement::CopyResult AXElement::copyParameterizedAttribute(const QString& name, const AXValue& parameter) const
{
    if (!backend_)
        return {AXError::Failure, std::nullopt};
    return backend_->copyParameterizedAttribute(name, parameter);
}

AXError AXElement::setAttribute(const QString& name, const AXValue& value) const
{
    return backend_ ? backend_->setAttribute(name, value) : AXError::Failure;
}

AXElement::SettableResult AXElement::isAttributeSettable(const QString& name) const
{
    if (!backend_)
        return {AXError::Failure, false};
    return backend_->isAttributeSettable(name);
}

AXError AXElement::performAction(const QString& name) const
{
    return backend_ ? backend_->performAction(name) : AXError::Failure;
}

AXElement::PidResult AXElement::pid() const
{
    if (!backend_)
        return {AXError::Failure, 0};
    return backend_->pid();
}

AXError AXElement::setMessagingTimeout(double seconds) const
{
    if (!backend_)
        return AXError::Failure;
    if (!(seconds >= 0)) // negative or NaN
        return AXError::IllegalArgument;
    return backend_->setMessagingTimeout(seconds);
}

bool AXElement::operator==(const AXElement& other) const
{
    if (backend_ == other.backend_)
        return true;
    if (!backend_ || !other.backend_)
        return false;
    return backend_->isSameElement(*other.backend_);
}

size_t AXElement::hash() const
{
    return backend_ ? backend_->identityHash() : 0;
}

// AXValue

AXValue::AXValue() : kind_(Kind::Other), storage_(QString()) { }
AXValue::AXValue(Kind kind, Storage storage) : kind_(kind), storage_(std::move(storage)) { }

AXValue AXValue::string(const QString& text)
{
    return AXValue(Kind::String, text);
}
AXValue AXValue::number(double value)
{
    return AXValue(Kind::Number, value);
}
AXValue AXValue::boolean(bool value)
{
    return AXValue(Kind::Bool, value);
}
AXValue AXValue::element(const AXElement& element)
{
    return AXValue(Kind::Element, element);
}
AXValue AXValue::array(const QList<AXValue>& values)
{
    return AXValue(Kind::Array, std::make_shared<const QList<AXValue>>(values));
}
AXValue AXValue::elements(const QList<AXElement>& elements)
{
    QList<AXValue> values;
    values.reserve(elements.size());
    for (const auto& e : elements)
        values.append(AXValue::element(e));
    return array(values);
}
AXValue AXValue::range(TextRange range)
{
    return AXValue(Kind::Range, range);
}
AXValue AXValue::rangeObject(TextRange range)
{
    return AXValue(Kind::RangeObject, range);
}
AXValue AXValue::point(Point point)
{
    return AXValue(Kind::Point, point);
}
AXValue AXValue::size(Size size)
{
    return AXValue(Kind::Size, size);
}
AXValue AXValue::rect(Rect rect)
{
    return AXValue(Kind::Rect, rect);
}
AXValue AXValue::url(const QUrl& url)
{
    return AXValue(Kind::URL, url);
}
AXValue AXValue::textMarker(const AXTextMarker& marker)
{
    return AXValue(Kind::TextMarker, marker);
}
AXValue AXValue::textMarkerRange(const AXTextMarkerRange& range)
{
    return AXValue(Kind::TextMarkerRange, range);
}
AXValue AXValue::data(const QByteArray& bytes)
{
    return AXValue(Kind::Data, bytes);
}
AXValue AXValue::other(const QString& typeName)
{
    return AXValue(Kind::Other, typeName);
}

QString AXValue::typeName() const
{
    switch (kind_) {
    case Kind::String: return QStringLiteral("String");
    case Kind::Number: return QStringLiteral("Number");
    case Kind::Bool: return QStringLiteral("Boolean");
    case Kind::Element: return QStringLiteral("AXUIElement");
    case Kind::Array: return QStringLiteral("Array");
    case Kind::Range: return QStringLiteral("AXValue(CFRange)");
    case Kind::RangeObject: return QStringLiteral("NSRange");
    case Kind::Point: return QStringLiteral("AXValue(CGPoint)");
    case Kind::Size: return QStringLiteral("AXValue(CGSize)");
    case Kind::Rect: return QStringLiteral("AXValue(CGRect)");
    case Kind::URL: return QStringLiteral("URL");
    case Kind::TextMarker: return QStringLiteral("AXTextMarker");
    case Kind::TextMarkerRange: return QStringLiteral("AXTextMarkerRange");
    case Kind::Data: return QStringLiteral("Data");
    case Kind::Other: {
        const auto* name = std::get_if<QString>(&storage_);
        return name && !name->isEmpty() ? *name : QStringLiteral("Other");
    }
    }
    return QStringLiteral("Other");
}

std::optional<QString> AXValue::toString() const
{
    if (kind_ != Kind::String)
        return std::nullopt;
    return std::get<QString>(storage_);
}

std::optional<double> AXValue::toNumber() const
{
    if (kind_ == Kind::Number)
        return std::get<double>(storage_);
    if (kind_ == Kind::Bool)
        return std::get<bool>(storage_) ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> AXValue::toBool() const
{
    if (kind_ == Kind::Bool)
        return std::get<bool>(storage_);
    if (kind_ == Kind::Number)
        return std::get<double>(storage_) != 0;
    return std::nullopt;
}

std::optional<AXElement> AXValue::toElement() const
{
    if (kind_ != Kind::Element)
        return std::nullopt;
    return std::get<AXElement>(storage_);
}

std::optional<QList<AXValue>> AXValue::toArray() const
{
    if (kind_ != Kind::Array)
        return std::nullopt;
    const auto& list = std::get<std::shared_ptr<const QList<AXValue>>>(storage_);
    return list ? *list : QList<AXValue>();
}

std::optional<QList<AXElement>> AXValue::toElementList() const
{
    auto values = toArray();
    if (!values)
        return std::nullopt;
    QList<AXElement> result;
    result.reserve(values->size());
    for (const auto& v : *values) {
        auto e = v.toElement();
        if (!e)
            return std::nullopt;
        result.append(*e);
    }
    return result;
}

std::optional<TextRange> AXValue::toRange() const
{
    if (kind_ != Kind::Range)
        return std::nullopt;
    return std::get<TextRange>(storage_);
}

std::optional<TextRange> AXValue::toRangeObject() const
{
    if (kind_ != Kind::RangeObject)
        return std::nullopt;
    return std::get<TextRange>(storage_);
}

std::optional<Point> AXValue::toPoint() const
{
    if (kind_ != Kind::Point)
        return std::nullopt;
    return std::get<Point>(storage_);
}

std::optional<Size> AXValue::toSize() const
{
    if (kind_ != Kind::Size)
        return std::nullopt;
    return std::get<Size>(storage_);
}

std::optional<Rect> AXValue::toRect() const
{
    if (kind_ != Kind::Rect)
        return std::nullopt;
    return std::get<Rect>(storage_);
}

std::optional<QUrl> AXValue::toUrl() const
{
    if (kind_ != Kind::URL)
        return std::nullopt;
    return std::get<QUrl>(storage_);
}

std::optional<AXTextMarker> AXValue::toTextMarker() const
{
    if (kind_ != Kind::TextMarker)
        return std::nullopt;
    return std::get<AXTextMarker>(storage_);
}

std::optional<AXTextMarkerRange> AXValue::toTextMarkerRange() const
{
    if (kind_ != Kind::TextMarkerRange)
        return std::nullopt;
    return std::get<AXTextMarkerRange>(storage_);
}

std::optional<QByteArray> AXValue::toData() const
{
    if (kind_ != Kind::Data)
        return std::nullopt;
    return std::get<QByteArray>(storage_);
}

bool AXValue::operator==(const AXValue& other) const
{
    if (kind_ != other.kind_)
        return false;
    if (kind_ == Kind::Array) {
        return *toArray() == *other.toArray();
    }
    return storage_ == other.storage_;
}

} // namespace pictokey
