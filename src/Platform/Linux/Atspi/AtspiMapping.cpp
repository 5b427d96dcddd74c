#include "Platform/Linux/Atspi/AtspiMapping.h"

#include <atspi/atspi-constants.h>

namespace pictokey::linuxax {

TextUnits defaultUnitsForToolkit(const QString& toolkitName)
{
    return toolkitName.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0 ? TextUnits::Utf16
                                                                              : TextUnits::CodePoints;
}

std::optional<TextUnits> unitsFromCount(const QString& text, int64_t reportedCount)
{
    const int64_t utf16 = text.size();
    const int64_t codePoints = lengthIn(text, TextUnits::CodePoints);
    if (utf16 == codePoints)
        return std::nullopt;
    if (reportedCount == utf16)
        return TextUnits::Utf16;
    if (reportedCount == codePoints)
        return TextUnits::CodePoints;
    return std::nullopt;
}

int64_t toUtf16Offset(const QString& text, int64_t offset, TextUnits units)
{
    if (offset <= 0)
        return 0;
    if (units == TextUnits::Utf16)
        return std::min<int64_t>(offset, text.size());
    int64_t i = 0;
    for (int64_t points = 0; points < offset && i < text.size(); ++points) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return i;
}

int64_t fromUtf16Offset(const QString& text, int64_t utf16Offset, TextUnits units)
{
    const int64_t clamped = std::clamp<int64_t>(utf16Offset, 0, text.size());
    if (units == TextUnits::Utf16)
        return clamped;
    int64_t points = 0;
    for (int64_t i = 0; i < clamped;) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair && i + 1 == clamped)
            break; // inside a pair: the code point that holds it
        i += pair ? 2 : 1;
        ++points;
    }
    return points;
}

int64_t lengthIn(const QString& text, TextUnits units)
{
    return units == TextUnits::Utf16 ? text.size() : fromUtf16Offset(text, text.size(), TextUnits::CodePoints);
}

int insertLength(const QString& text, const QString& toolkitName)
{
    if (defaultUnitsForToolkit(toolkitName) == TextUnits::Utf16)
        return int(text.size());
    return int(text.toUtf8().size());
}

bool isSecureRole(int atspiRole)
{
    return atspiRole == ATSPI_ROLE_PASSWORD_TEXT;
}

QString roleFor(int atspiRole, bool multiLine, bool editable, bool topLevel)
{
    switch (atspiRole) {
    case ATSPI_ROLE_APPLICATION: return AX::ApplicationRole;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return AX::WindowRole;
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR: return AX::TextFieldRole;
    case ATSPI_ROLE_ENTRY: // a multi-line entry is how some toolkits expose a text area
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL: return multiLine ? AX::TextAreaRole : AX::TextFieldRole;
    case ATSPI_ROLE_DOCUMENT_TEXT: return AX::TextAreaRole;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_HTML_CONTAINER: return AX::WebAreaRole;
    case ATSPI_ROLE_COMBO_BOX: return AX::ComboBoxRole;
    case ATSPI_ROLE_TOOL_BAR: return AX::ToolbarRole;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return AX::ButtonRole;
    case ATSPI_ROLE_MENU_BAR: return AX::MenuBarRole;
    case ATSPI_ROLE_MENU: return AX::MenuRole;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return AX::MenuItemRole;
    case ATSPI_ROLE_CHECK_BOX: return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB: return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_PAGE_TAB_LIST: return QStringLiteral("AXTabGroup");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION: return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_LINK: return QStringLiteral("AXLink");
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON: return QStringLiteral("AXImage");
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return QStringLiteral("AXList");
    case ATSPI_ROLE_TABLE: return QStringLiteral("AXTable");
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE: return QStringLiteral("AXOutline");
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TREE_ITEM: return QStringLiteral("AXCell");
    case ATSPI_ROLE_TABLE_ROW: return QStringLiteral("AXRow");
    case ATSPI_ROLE_SCROLL_PANE: return QStringLiteral("AXScrollArea");
    case ATSPI_ROLE_SCROLL_BAR: return QStringLiteral("AXScrollBar");
    case ATSPI_ROLE_SLIDER: return QStringLiteral("AXSlider");
    case ATSPI_ROLE_SPIN_BUTTON: return QStringLiteral("AXIncrementor");
    case ATSPI_ROLE_PROGRESS_BAR: return QStringLiteral("AXProgressIndicator");
    case ATSPI_ROLE_SPLIT_PANE: return QStringLiteral("AXSplitGroup");
    case ATSPI_ROLE_HEADING: return QStringLiteral("AXHeading");
    case ATSPI_ROLE_STATUS_BAR: return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
        if (topLevel)
            return AX::WindowRole;
        // Editable sections are how web pages expose contenteditable fields.
        if (editable)
            return multiLine ? AX::TextAreaRole : AX::TextFieldRole;
        return AX::GroupRole;
    default: return topLevel ? AX::WindowRole : QStringLiteral("AXUnknown");
    }
}

QString subroleFor(int atspiRole, bool topLevel)
{
    switch (atspiRole) {
    case ATSPI_ROLE_PASSWORD_TEXT: return AX::SecureTextFieldSubrole;
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER: return QStringLiteral("AXDialog");
    case ATSPI_ROLE_ALERT: return QStringLiteral("AXSystemDialog");
    case ATSPI_ROLE_FRAME: return AX::StandardWindowSubrole;
    default: return topLevel ? AX::StandardWindowSubrole : QString();
    }
}

AXError errorForMessage(const QString& message, AXError fallback)
{
    static const char* const cannotComplete[] = {"Did not receive a reply", "NoReply", "Timeout", "timed out",
                                                 "timeout"};
    static const char* const invalid[] = {"UnknownObject",  "Unknown object",      "does not exist",
                                          "ServiceUnknown", "not provided by any", "Disconnected",
                                          "NameHasNoOwner", "was not provided",    "not activatable"};
    for (const char* text : cannotComplete) {
        if (message.contains(QLatin1String(text)))
            return AXError::CannotComplete;
    }
    for (const char* text : invalid) {
        if (message.contains(QLatin1String(text)))
            return AXError::InvalidUIElement;
    }
    return fallback;
}

bool isPlausibleRect(int x, int y, int width, int height)
{
    constexpr int limit = 1 << 20;
    if (width < 0 || height < 0 || width > limit || height > limit)
        return false;
    if (x < -limit || x > limit || y < -limit || y > limit)
        return false;
    return !(x == 0 && y == 0 && width == 0 && height == 0);
}

} // namespace pictokey::linuxax
