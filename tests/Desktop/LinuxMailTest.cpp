// The mail hand-off of the real desktop: the handler query, "xdg-email --attach" and the link it falls back on,
// with stand-in tools that record what they were given.
#include "DesktopFixture.h"

#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Linux/LinuxMail.h"
#include "Platform/Linux/LinuxServices.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace pictokey::testing {

namespace {

using namespace Qt::StringLiterals;

class LinuxMailTest : public ::testing::Test {
protected:
    // A shell script at `name` in the test's folder.
    QString script(const QString& name, const QByteArray& body) const
    {
        QString path = dir.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString handler(bool named) const { return script(u"xdg-mime"_s, named ? "echo mail.desktop" : "exit 0"); }
    // Records its arguments, one a line, then runs `then`.
    QString xdgEmail(const QByteArray& then) const
    {
        return script(u"xdg-email"_s,
                      "printf '%s\\n' \"$@\" > '" + QFile::encodeName(dir.file(u"given"_s)) + "'\n" + then);
    }
    QStringList given() const
    {
        QFile file(dir.file(u"given"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::optional<MailComposeResult> compose(const LinuxMailTools& tools, const MailDraft& draft)
    {
        LinuxMail mail(desktop.platform()->facilities().workspace, processes, tools);
        std::optional<MailComposeResult> result;
        int answers = 0;
        mail.compose(draft, [&](MailComposeResult answer) {
            ++answers;
            result = answer;
        });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 15));
        EXPECT_EQ(answers, 1);
        return result;
    }

    MailDraft draft() const
    {
        MailDraft made;
        made.recipients = {u"help@example.org"_s};
        made.subject = u"Pictokey 問題回報 [5A3C]"_s;
        made.body = u"第一行\n第二行"_s;
        made.attachment = dir.file(u"Pictokey-Feedback-5A3C.zip"_s);
        return made;
    }

    TempDir dir;
    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    std::shared_ptr<LinuxProcesses> processes = std::make_shared<LinuxProcesses>();
};

} // namespace

TEST_F(LinuxMailTest, WithoutAHandlerNothingIsOpened)
{
    EXPECT_EQ(compose({handler(false), xdgEmail("exit 0")}, draft()), MailComposeResult::NoHandler);
    EXPECT_TRUE(given().isEmpty());
    EXPECT_TRUE(desktop.system().openedURLs().isEmpty());
}

TEST_F(LinuxMailTest, TheAttachmentGoesThroughXdgEmailAsAnArgumentList)
{
    EXPECT_EQ(compose({handler(true), xdgEmail("exit 0")}, draft()), MailComposeResult::AttachAsked);
    EXPECT_EQ(given(),
              (QStringList{u"--utf8"_s, u"--subject"_s, u"Pictokey 問題回報 [5A3C]"_s, u"--body"_s, u"第一行"_s,
                           u"第二行"_s, u"--attach"_s, draft().attachment, u"help@example.org"_s}));
    EXPECT_TRUE(desktop.system().openedURLs().isEmpty());
}

TEST_F(LinuxMailTest, AMailProgramRunningInXdgEmailsForegroundHasTheDraft)
{
    LinuxMailTools tools{handler(true), xdgEmail("exec sleep 3"), 0.2};
    EXPECT_EQ(compose(tools, draft()), MailComposeResult::AttachAsked);
    EXPECT_TRUE(desktop.system().openedURLs().isEmpty());
}

TEST_F(LinuxMailTest, TheLinkIsTheFallback)
{
    // xdg-email fails, is missing, or there is nothing to attach: the link opens, without the file.
    EXPECT_EQ(compose({handler(true), xdgEmail("exit 3")}, draft()), MailComposeResult::Opened);
    EXPECT_EQ(compose({handler(true), dir.file(u"missing-xdg-email"_s)}, draft()), MailComposeResult::Opened);
    MailDraft bare = draft();
    bare.attachment.clear();
    QFile::remove(dir.file(u"given"_s));
    EXPECT_EQ(compose({handler(true), xdgEmail("exit 0")}, bare), MailComposeResult::Opened);
    EXPECT_TRUE(given().isEmpty());
    ASSERT_EQ(desktop.system().openedURLs().size(), 3);
    EXPECT_EQ(desktop.system().openedURLs().first(), Mail::mailtoURL(draft()));
}

TEST_F(LinuxMailTest, AHandlerQueryThatHangsEndsAsNoHandlerAfterItsTimeOut)
{
    // On the simulated desktop's processes and the virtual clock: xdg-mime never answers.
    auto simulated = std::make_shared<SimProcesses>(desktop, queue);
    const QString xdgMime = u"/usr/bin/xdg-mime"_s;
    const QString xdgEmail = u"/usr/bin/xdg-email"_s;
    simulated->installProgram(xdgMime, [](const QStringList&) { return SimProcesses::Run{{}, 0, true}; });
    simulated->installProgram(xdgEmail, [](const QStringList&) { return SimProcesses::Run{}; });
    LinuxMail mail(desktop.platform()->facilities().workspace, simulated, {xdgMime, xdgEmail, 3, 5}, &queue);
    std::optional<MailComposeResult> result;
    mail.compose(draft(), [&](MailComposeResult answer) {
        EXPECT_FALSE(result) << "answered twice";
        result = answer;
    });
    queue.advance(4.9);
    EXPECT_FALSE(result);
    EXPECT_EQ(simulated->runningCount(), 1);
    queue.advance(0.2);
    EXPECT_EQ(result, MailComposeResult::NoHandler);
    EXPECT_EQ(simulated->runningCount(), 0) << "the query is stopped";
    queue.runAll();
    EXPECT_EQ(simulated->launches().size(), 1) << "no mail program is started after it";
    EXPECT_TRUE(desktop.system().openedURLs().isEmpty());

    // A slow answer within the time-out goes on as usual.
    simulated->installProgram(xdgMime, [](const QStringList&) {
        return SimProcesses::Run{{0, false, "thunderbird.desktop\n"}, 4.5, false};
    });
    result.reset();
    mail.compose(draft(), [&](MailComposeResult answer) { result = answer; });
    queue.runAll();
    EXPECT_EQ(result, MailComposeResult::AttachAsked);
}

} // namespace pictokey::testing
