#pragma once
// Desktop applications as target applications, started as a user starts them but with a
// private profile: LibreOffice Writer, KWrite and Kate. None reports its text to the test, so
// the test reads the focused paragraph or view over accessibility.
#include "Platform/Platform.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace pictokey::testing {

class DesktopApplication {
public:
    enum class Kind { Writer, KWrite, Kate }; // Kate shows its document list beside the document

    // Starts the application on an empty document and waits until its window is the
    // frontmost one and its focused element is an editable text on the accessibility bus;
    // null with the reason.
    static std::unique_ptr<DesktopApplication> start(Kind kind, Platform& platform, QString* whyNot = nullptr);
    ~DesktopApplication();

    // The process that owns the window (and its accessible application).
    int32_t pid() const { return pid_; }
    // The focused element and its text, read as the program reads them; only a search (at
    // start) walks the window, later reads follow focus events.
    std::optional<AXElement> focused(bool search = false) const;
    QString focusedText() const;
    // Waits until the focused element's text is one of these.
    bool waitForText(const QStringList& expected, double seconds = 15.0) const;

private:
    DesktopApplication(Platform& platform) : platform_(platform) { }

    Platform& platform_;
    QTemporaryDir profile_;
    QProcess process_;
    int32_t pid_ = 0;
};

} // namespace pictokey::testing
