#pragma once
#include "Platform/Linux/LinuxAccessibility_p.h"

#include <optional>

namespace pictokey {

// One element handle of LinuxAccessibility: the system-wide element, an
// application (by pid) or an object of an application's tree.
class AtspiElement final : public AXElementBackend {
public:
    enum class Kind { SystemWide, Application, Object };

    AtspiElement(std::shared_ptr<LinuxAccessibility::Impl> impl, Kind kind, int32_t pid, atspi::AccPtr object);

    AXElement::CopyResult copyAttribute(const QString& name) override;
    AXElement::CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) override;
    AXError setAttribute(const QString& name, const AXValue& value) override;
    AXElement::SettableResult isAttributeSettable(const QString& name) override;
    AXError performAction(const QString& name) override;
    AXElement::PidResult pid() override;
    AXError setMessagingTimeout(double seconds) override;
    bool isSameElement(const AXElementBackend& other) const override
    {
        const auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o && o->key_ == key_;
    }
    size_t identityHash() const override { return qHash(key_); }

private:
    using AppState = LinuxAccessibility::Impl::AppState;

    // A write: its reads before its first change may use what the pass kept; each
    // change drops all of it (dropKept before the call), and so does the write's end.
    class WriteScope {
    public:
        explicit WriteScope(LinuxAccessibility::Impl& impl) : impl_(impl), active_(impl.onMainThread())
        {
            if (active_) // elsewhere it answers CannotComplete without touching the pass
                ++impl_.writing;
        }
        ~WriteScope()
        {
            if (!active_)
                return;
            --impl_.writing;
            impl_.dropKept();
        }
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

    private:
        LinuxAccessibility::Impl& impl_;
        bool active_;
    };

    // What one call works on: the object, its application and the time-out.
    struct Target {
        AXError error = AXError::Success;
        atspi::AccPtr object;
        std::shared_ptr<AppState> app;
        atspi::StatesResult states; // asked first, under the exact time-out
    };
    Target resolve();
    int timeoutMs() const { return timeout_ > 0 ? atspi::toMilliseconds(timeout_) : impl_->defaultMs(); }
    atspi::StatesResult states(const Target& t) const { return t.states; }

    AXElement::CopyResult readSystemWide(const QString& name);
    AXElement::CopyResult readApplication(const Target& t, const QString& name);
    AXElement::CopyResult readObject(const Target& t, const QString& name);
    AXElement::CopyResult focusedElement(const std::shared_ptr<AppState>& app);
    // An application's focus answered by the element its focus events named, while
    // that element says it is focused: one question instead of the root's and its own.
    std::optional<AXElement::CopyResult> quickFocus(const QString& name);
    AXElement::CopyResult windowsOf(const Target& t, bool activeOnly);
    AXElement::CopyResult role(const Target& t, bool subrole);
    AXElement::CopyResult parentOf(const Target& t);
    AXElement::CopyResult childrenOf(const Target& t);
    AXElement::CopyResult windowOf(const Target& t);
    AXElement::CopyResult extents(const Target& t, const QString& name);
    // How positions are asked for and what turns an answer into a root-window position.
    struct Placement {
        AXError error = AXError::Success;
        AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN;
        Point offset; // added to what the application answers
    };
    Placement placement(const Target& t);
    AXElement::CopyResult documentUrl(const Target& t, bool asString);
    AXElement::CopyResult textAttribute(const Target& t, const QString& name);
    AXElement::CopyResult stringForRange(const Target& t, const AXValue& parameter);
    AXElement::CopyResult boundsForRange(const Target& t, const AXValue& parameter);
    AXElement::CopyResult rangeForPosition(const Target& t, const AXValue& parameter);
    AXElement::CopyResult embeddedElement(const Target& t, const AXValue& parameter);
    AXError writeSelectedRange(const Target& t, const AXValue& value);
    AXError writeSelectedText(const Target& t, const AXValue& value);
    AXError writeValue(const Target& t, const AXValue& value);
    // Whether reading the text back shows this text.
    bool textShows(const Target& t, const QString& expected);
    // The field's text, or none when the application did not answer.
    std::optional<QString> readBack(const Target& t);
    // How long an added selection may take to be answered (GTK 4 never answers it).
    static constexpr int addSelectionTimeoutMs = 150;

    // A text snapshot in the toolkit's units.
    struct TextRead {
        AXError error = AXError::Success;
        QString text;
        linuxax::TextUnits units = linuxax::TextUnits::Utf16;
        int64_t selStart = 0, selEnd = 0; // toolkit units (with selection)
        bool hasCaret = true;
    };
    TextRead readText(const Target& t, bool withSelection);
    // The selection, or the caret when nothing is selected, into the read.
    static void readSelection(const atspi::Object* text, TextRead* read);
    // The text, a range parameter inside it and a snapshot, for the range questions.
    struct RangeQuery {
        AXError error = AXError::Success;
        TextRange range;
        TextRead read;
    };
    RangeQuery rangeQuery(const Target& t, const AXValue& parameter);

    std::shared_ptr<LinuxAccessibility::Impl> impl_;
    Kind kind_;
    int32_t pid_;
    atspi::AccPtr object_;
    double timeout_ = 0;
    QString key_;
};

} // namespace pictokey
