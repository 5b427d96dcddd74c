#pragma once
#include "Platform/Accessibility.h"
#include "Platform/Sim/SimElement.h"

#include <QStringList>
#include <atomic>

namespace pictokey {

class SimDesktop;

// Accessibility of the simulated desktop. Every call checks that the element
// still exists, spends the latency the test injected on the virtual clock (a
// latency beyond the messaging time-out answers -25204 after exactly the
// time-out), then applies the injected errors and answers before asking the
// element itself.
class SimAccessibility final : public Accessibility {
public:
    static constexpr double systemDefaultTimeout = 6.0;

    explicit SimAccessibility(SimDesktop& desktop);
    ~SimAccessibility() override;

    AXElement systemWide() override;
    AXElement application(int32_t pid) override;
    bool isProcessTrusted(bool prompt) override;
    AXTrust processTrust() override;
    bool enableAccessibility() override;
    std::optional<QString> enableAccessibilityCommand() const override { return enableCommand_; }

    // What a request to switch accessibility on does: trusts the program (the default),
    // is refused, or is accepted and changes nothing.
    enum class EnableOutcome { Trusts, Refuses, AcceptsWithoutEffect };
    void setEnableOutcome(EnableOutcome outcome) { enableOutcome_ = outcome; }
    int enableCount() const { return enables_; }
    void setEnableCommand(std::optional<QString> command) { enableCommand_ = std::move(command); }

    void setTrusted(bool trusted) { trusted_ = trusted; }
    // While set, the trust check cannot be read (as when the bus is away): Unknown, not trusted.
    void setTrustUnreadable(bool unreadable) { trustUnreadable_ = unreadable; }
    int promptCount() const { return prompts_; }
    // The process-wide default messaging time-out (set through the system-wide element).
    double processMessagingTimeout() const;
    std::shared_ptr<SimElement> systemWideElement() const { return systemWide_; }

    // Calls made so far, as "<name>" per attribute, parameterized attribute,
    // write ("set <name>") or action ("do <name>"): lets a test see that nothing was read.
    const QStringList& callLog() const { return calls_; }
    void clearCallLog() { calls_.clear(); }

    // Used by element handles.
    AXElement handleFor(const std::shared_ptr<SimElement>& element);
    void setProcessMessagingTimeout(double seconds) { processTimeout_ = seconds; }
    // Spends latency on the virtual clock; -25204 when it exceeds the time-out.
    std::optional<AXError> spend(double latency, double handleTimeout);
    void logCall(const QString& entry) { calls_.append(entry); }
    SimDesktop& desktop() const { return desktop_; }

private:
    SimDesktop& desktop_;
    std::shared_ptr<SimElement> systemWide_;
    std::atomic<bool> trusted_{true};
    std::atomic<bool> trustUnreadable_{false};
    std::atomic<int> prompts_{0};
    std::atomic<EnableOutcome> enableOutcome_{EnableOutcome::Trusts};
    std::atomic<int> enables_{0};
    std::optional<QString> enableCommand_;
    double processTimeout_ = 0;
    QStringList calls_;
};

} // namespace pictokey
