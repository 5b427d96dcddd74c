#include "App/Inline/SecureField.h"

#include "Platform/InputSources.h"

namespace pictokey {

bool SecureField::isSecure(const AXElement& element, InputSources& sources)
{
    if (sources.isSecureEventInputEnabled())
        return true;
    const auto subrole = element.copyAttribute(AX::Subrole);
    return subrole.hasValue() && subrole.value->toString() == AX::SecureTextFieldSubrole;
}

} // namespace pictokey
