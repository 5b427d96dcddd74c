#include "Data/Feedback/FeedbackDiagnostics.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

const QString masked = u"〔已遮蔽〕"_s;

struct Case {
    const char* name;
    QString input;
    QString expected;
};

void expectAll(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(c.input), c.expected) << c.name;
}

} // namespace

TEST(FeedbackRedactionTest, TheSixRulesAndTheirEdges)
{
    expectAll({
        {"nothing to mask", u"面板在 Firefox 沒有出現。"_s, u"面板在 Firefox 沒有出現。"_s},
        {"empty", u""_s, u""_s},
        {"file address with a user path, one piece", u"開 file:///Users/amy/a.txt 後"_s, u"開 "_s + masked + u" 後"_s},
        {"file address in upper case", u"FILE://x/y"_s, masked},
        {"path takes trailing punctuation", u"看 /Users/amy/a.txt, 然後"_s, u"看 "_s + masked + u" 然後"_s},
        {"path ends at a quotation mark", u"\"/home/amy/x\""_s, u"\""_s + masked + u"\""_s},
        {"volumes and private", u"/Volumes/USB/a /private/var/x"_s, masked + u' ' + masked},
        {"lower-case users folder stays", u"/users/amy/x"_s, u"/users/amy/x"_s},
        {"e-mail inside a path", u"/home/amy/a@b.com/x"_s, masked},
        {"e-mail", u"寫信到 amy.lee+pk@example.co.uk 吧"_s, u"寫信到 "_s + masked + u" 吧"_s},
        {"UUID upper", u"id 0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5 ok"_s, u"id "_s + masked + u" ok"_s},
        {"UUID lower", u"0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5"_s, masked},
        {"UUID glued to letters", u"x0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5"_s,
         u"x0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5"_s},
        {"UUID glued to underscore", u"0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5_x"_s,
         u"0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5_x"_s},
        {"token prefixes", u"sk-abcdefghijkl ghp_ABCDEFGHIJKL github_pat_abcdefghijkl"_s,
         masked + u' ' + masked + u' ' + masked},
        {"token prefix in upper case", u"SK-ABCDEFGHIJKL"_s, masked},
        {"token too short", u"sk-abcdefghijk"_s, u"sk-abcdefghijk"_s},
        {"labelled secret with its label", u"password: hunter2"_s, masked},
        {"label, equals, no spaces", u"api_key=abc123"_s, masked},
        {"label already masked by a token rule", u"token: sk-abcdefghijklmnop"_s, masked},
        {"Chinese label, full-width colon", u"密碼：abc123，後面"_s, masked + u"，後面"_s},
        {"value ends at an ideographic full stop", u"序號=AB-12。謝謝"_s, masked + u"。謝謝"_s},
        {"label glued to a letter", u"mypassword: abc"_s, u"mypassword: abc"_s},
        {"Chinese label after a Chinese character", u"的密碼：abc"_s, u"的"_s + masked},
        {"CR ends a path and disappears", u"/Users/a/b\r\nnext"_s, masked + u"\nnext"_s},
    });
}

TEST(FeedbackRedactionTest, LabelledValueRunsToTheEndOfItsLine)
{
    expectAll({
        {"spaces in the value", u"password: correct horse battery\n下一行"_s, masked + u"\n下一行"_s},
        {"ASCII comma does not end it", u"license: ABC, then more"_s, masked},
        {"CR LF ends it", u"token = a b c\r\nnext"_s, masked + u"\nnext"_s},
    });
}

TEST(FeedbackRedactionTest, EveryAddedRuleMasksItsSecretWhole)
{
    expectAll({
        {"PEM block",
         u"key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\nAAAABG5vbmU=\n"
         u"-----END OPENSSH PRIVATE KEY-----\nafter"_s,
         u"key:\n"_s + masked + u"\nafter"_s},
        {"PEM block behind a label",
         u"private key: -----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n"
         u"-----END RSA PRIVATE KEY-----\nafter"_s,
         masked + u"\nafter"_s},
        {"PEM block cut short", u"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkq"_s, masked},
        {"bearer", u"Authorization: Bearer abcDEF123456.x-y_z~+/"_s, u"Authorization: "_s + masked},
        {"basic", u"header Basic dXNlcjpwYXNzd29yZA== sent"_s, u"header "_s + masked + u" sent"_s},
        {"JWT", u"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SflKxw_RJSMeKKF2QT4-fw end"_s,
         u"jwt "_s + masked + u" end"_s},
        {"AWS key ids", u"AKIAIOSFODNN7EXAMPLE ASIA1234567890ABCDEF"_s, masked + u' ' + masked},
        {"Slack", u"xoxb-123456789012-abcdef xoxp-1234567890-12"_s, masked + u' ' + masked},
        {"Google", u"AIzaSyA1234567890abcdefghijklmnopqrstuv"_s, masked},
        {"GitLab, npm, PyPI", u"glpat-abcdefghij1234567890 npm_abcdefghijklmnop pypi-AgEIcHlwaS5vcmc"_s,
         masked + u' ' + masked + u' ' + masked},
        {"Stripe", u"sk_live_abcdefghijklmnop rk_live_ABCDEFGHIJKLMNOP"_s, masked + u' ' + masked},
        {"secret", u"secret = abc def"_s, masked},
        {"passwd", u"passwd: a b"_s, masked},
        {"pwd", u"pwd=xyz"_s, masked},
        {"passphrase", u"passphrase: correct horse battery"_s, masked},
        {"access key", u"Access Key: AB CD"_s, masked},
        {"private_key", u"private_key=abc"_s, masked},
        {"cookie", u"Cookie: session=abc; other=def"_s, masked},
        {"金鑰", u"金鑰：abc def"_s, masked},
        {"私鑰", u"私鑰: x y"_s, masked},
        {"驗證碼", u"驗證碼：123456"_s, masked},
        {"口令", u"口令=abc"_s, masked},
        {"superuser's home", u"見 /root/.ssh/id_rsa 檔"_s, u"見 "_s + masked + u" 檔"_s},
        {"runtime folder", u"/run/user/1000/bus"_s, masked},
        {"media and mount", u"/media/amy/USB/a.txt /mnt/data/x"_s, masked + u' ' + masked},
        {"tilde paths", u"~/Documents/a.txt 與 ~amy/notes"_s, masked + u" 與 "_s + masked},
    });
}

TEST(FeedbackRedactionTest, SecretsInTheShapesPeoplePasteAreMasked)
{
    expectAll({
        {"Chinese label in prose", u"我的密碼：hunter2"_s, u"我的"_s + masked},
        {"Chinese label after another word", u"帳號密碼：x"_s, u"帳號"_s + masked},
        {"Chinese label after Latin letters", u"WiFi密碼=x"_s, u"WiFi"_s + masked},
        {"simplified Chinese label", u"数据库密码：x"_s, u"数据库"_s + masked},
        {"upper-case snake key", u"DB_PASSWORD=x"_s, masked},
        {"client secret", u"client_secret=x"_s, masked},
        {"secret key", u"SECRET_KEY = 'x'"_s, masked},
        {"secret key in lower and camel case", u"secret_key=x secretKey: y"_s, masked},
        {"AWS secret key with spaces", u"aws_secret_access_key = x"_s, masked},
        {"access token", u"access_token=x"_s, masked},
        {"refresh token", u"refresh_token=x"_s, masked},
        {"camel-case key", u"dbPassword: x"_s, masked},
        {"dotted key", u"spring.datasource.password=x"_s, masked},
        {"header-like key", u"X-Auth-Token: abc"_s, masked},
        {"token in a query", u"https://example.com/cb?access_token=abc&state=1"_s,
         u"https://example.com/cb?"_s + masked},
        {"quoted JSON key", u"{\"password\": \"x\"}"_s, u"{\""_s + masked},
        {"quoted key and arrow", u"'token' => 'abc'"_s, u"'"_s + masked},
        {"credentials before an address", u"https://user:pw@192.168.1.10/"_s,
         u"https://"_s + masked + u"@192.168.1.10/"_s},
        {"credentials before a local host", u"http://admin:secret@localhost:8080/x"_s,
         u"http://"_s + masked + u"@localhost:8080/x"_s},
        {"credentials before a named host", u"git clone https://amy:pw@example.com/r.git"_s,
         u"git clone https://"_s + masked + u"@example.com/r.git"_s},
        {"PGP private key",
         u"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGRhbWVzAQgA\n=ab12\n-----END PGP PRIVATE KEY BLOCK-----\nafter"_s,
         masked + u"\nafter"_s},
        {"token wrapped at the line's end", u"here ghp_ABCDEFGHIJ\nKLMNOPQRST0123456789 ok"_s,
         u"here "_s + masked + u" ok"_s},
        {"prefix alone at the line's end", u"key sk-\nproj4AbCdEfGhIjKlMn"_s, u"key "_s + masked},
        {"other GitHub tokens",
         u"gho_abcdefghijklmnop ghu_abcdefghijklmnop ghs_abcdefghijklmnop ghr_abcdefghijklmnop"_s,
         masked + u' ' + masked + u' ' + masked + u' ' + masked},
        {"Stripe test and webhook secrets", u"sk_test_abcdefghijklmnop whsec_abcdefghijklmnop"_s,
         masked + u' ' + masked},
        {"Hugging Face", u"hf_abcdefghijklmnopqrstu"_s, masked},
        {"Google access token", u"got ya29.a0AfH6SMBabcdefghijkl.more_part then"_s, u"got "_s + masked + u" then"_s},
        {"lower-case bearer", u"send bearer abc123def456ghi now"_s, u"send "_s + masked + u" now"_s},
        {"lower-case header", u"authorization: bearer abc123def456ghi"_s, u"authorization: "_s + masked},
        {"token scheme", u"Authorization: Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b"_s,
         u"Authorization: "_s + masked},
        {"Slack webhook", u"posted to https://hooks.slack.com/services/T000/B000/XXXX today"_s,
         u"posted to "_s + masked + u" today"_s},
        {"Discord webhook", u"https://discord.com/api/webhooks/123456/abcDEF"_s, masked},
        {"Teams webhook", u"https://contoso.webhook.office.com/webhookb2/abc@def/IncomingWebhook/x/y"_s, masked},
        {"header's bearer wrapped before its token", u"Authorization: Bearer\n0123456789abcdef0123456789abcdef"_s,
         u"Authorization: "_s + masked},
        {"header's bearer wrapped with an indented token",
         u"authorization: bearer \r\n    0123456789abcdef0123456789abcdef\nnext"_s,
         u"authorization: "_s + masked + u"\nnext"_s},
        {"bearer wrapped inside its token", u"Bearer abc123def456\nghi789jkl012"_s, masked},
        {"bearer wrapped inside its token, in prose", u"用 Bearer abc123def456\nghi789jkl012 登入"_s,
         u"用 "_s + masked + u" 登入"_s},
        {"basic wrapped before its value", u"Basic\ndXNlcjpwYXNzd29yZA=="_s, masked},
        {"JWT broken after its first dot", u"jwt eyJhbGciOiJIUzI1NiJ9.\neyJzdWIiOiIxIn0.SflKxw_RJSMeKKF2QT4-fw end"_s,
         u"jwt "_s + masked + u" end"_s},
        {"JWT broken after its second dot", u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.\r\nSflKxw_RJSMeKKF2QT4-fw"_s,
         masked},
        {"JWT broken behind a label", u"token: eyJhbGciOiJIUzI1NiJ9.\neyJzdWIiOiIxIn0.SflKxw_RJSMeKKF2QT4-fw\nok"_s,
         masked + u"\nok"_s},
        {"bearer JWT outside a header", u"curl -H Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SflKxw_RJSMeKKF2QT4-fw"_s,
         u"curl -H "_s + masked},
    });
}

TEST(FeedbackRedactionTest, LoginNamesOfTwoCharactersAreMaskedWhereTheyStandAlone)
{
    struct NameCase {
        const char* name;
        FeedbackDiagnostics::MachineFacts facts;
        QString input;
        QString expected;
    };
    const FeedbackDiagnostics::MachineFacts li{u"li"_s, u"/home/li"_s, u"li"_s, u"li"_s, u"/home/li"_s, u"lab-pc"_s};
    const FeedbackDiagnostics::MachineFacts wu{u"wu"_s, u"/srv/wu"_s, u"wu"_s, u""_s, u"/srv/wu"_s, u"pc"_s};
    const NameCase cases[] = {
        {"prompt", li, u"li@lab-pc:~$ make"_s, masked + u'@' + masked + u":~$ make"_s},
        {"in Chinese prose", li, u"我是li，檔案在 /home/li/a.txt"_s, u"我是"_s + masked + u"，檔案在 "_s + masked},
        {"inside words it stays", li, u"line, lid and Li2 stay"_s, u"line, lid and Li2 stay"_s},
        {"in any case", wu, u"WU's home /srv/wu/notes"_s, masked + u"'s home "_s + masked},
        {"a host name of two characters is a word", wu, u"pc and wu"_s, u"pc and "_s + masked},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(c.input, FeedbackDiagnostics::machineNames(c.facts)), c.expected)
            << c.name;
    }
    // One character would be every such word of the text.
    EXPECT_EQ(FeedbackDiagnostics::machineNames({u"a"_s, u"/home/a"_s, u"a"_s, u"a"_s, u"/home/a"_s, u"x"_s}),
              QStringList{u"/home/a"_s});
    EXPECT_EQ(FeedbackDiagnostics::machineNames(li), (QStringList{u"li"_s, u"/home/li"_s, u"lab-pc"_s}));
}

TEST(FeedbackRedactionTest, TheMachinesOwnNamesAreMaskedLongestFirst)
{
    const QStringList known{u"amy"_s, u"/srv/people/amy lee"_s, u"amy-laptop"_s};
    const auto sanitized = [&known](const QString& text) { return FeedbackDiagnostics::sanitizeProse(text, known); };
    EXPECT_EQ(sanitized(u"amy@amy-laptop:~/src$ make"_s), masked + u'@' + masked + u':' + masked + u" make"_s);
    EXPECT_EQ(sanitized(u"/srv/people/amy lee/notes.txt 壞了"_s), masked + u" 壞了"_s);
    EXPECT_EQ(sanitized(u"\"/srv/people/amy lee\""_s), u'"' + masked + u'"');
    EXPECT_EQ(sanitized(u"Amy's machine is amy-laptop.local"_s), masked + u"'s machine is "_s + masked + u".local"_s);
    EXPECT_EQ(sanitized(u"我是amy。"_s), u"我是"_s + masked + u"。"_s);
    EXPECT_EQ(sanitized(u"amyx and xamy and amy2 stay"_s), u"amyx and xamy and amy2 stay"_s);
    EXPECT_EQ(sanitized(u"amy@example.com"_s), masked);

    // A home with a space: the path rule alone would stop at the space.
    EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(u"/home/amy lee/Documents/a.txt"_s, {u"/home/amy lee"_s}), masked);
    EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(u"/home/amy leex/a.txt"_s, {u"/home/amy lee"_s}),
              masked + u" leex/a.txt"_s);
    EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(u"/home/amy lee/Documents/a.txt"_s, {}),
              masked + u" lee/Documents/a.txt"_s);

    // This machine's own home, wherever it lies.
    const QString home = QDir::homePath();
    if (home.size() >= 2) {
        EXPECT_FALSE(FeedbackDiagnostics::sanitizeProse(u"見 "_s + home + u"/a b.txt"_s).contains(home));
    }
    EXPECT_FALSE(FeedbackDiagnostics::machineNames().contains(u"root"_s));
}

TEST(FeedbackRedactionTest, OrdinaryProseStaysAsItIs)
{
    for (const QString& prose : {
             u"會議 10:30 開始，比例 3:1。"_s,
             u"請看 https://example.com/docs/page?id=3 與 https://example.com/media/cat.png"_s,
             u"原因：面板沒有出現；時間：下午三點。"_s,
             u"大約 ~30/40 次會失敗，Tilde ~ 本身沒事。"_s,
             u"The token expired; the password field is empty."_s,
             u"The secret key of it: patience."_s,
             u"用 /usr/bin/env 與 /tmp/x 測試"_s,
             u"tab\there\nnew line 😀"_s,
             u"Basic features"_s,
             u"Basic settings 與 Basic features 都正常。"_s,
             u"Bearer authentication is off; the bearer of this note agrees."_s,
             u"token_type: bearer"_s,
             u"見 https://api.slack.com/messaging/webhooks 與 https://docs.github.com/en/webhooks/about-webhooks"_s,
             u"請追蹤 https://mastodon.social/@pictokey 的消息"_s,
             u"ghp_ tokens are\nGitHub's, sk-\nthe next line"_s,
             u"忘了 mypassword 是什麼"_s,
             u"The bearer\ntoken is gone; basic\nfeatures work."_s,
             u"Token\nexpired, then the next line"_s,
         }) {
        EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(prose), prose);
    }
}

TEST(FeedbackRedactionTest, ControlCharactersBelowSpaceGoExceptTabAndLineFeed)
{
    const QString input = u"a\u0001b\tc\nd\re\u001Ff\u007Fg\u0085h"_s;
    EXPECT_EQ(FeedbackDiagnostics::sanitizeProse(input),
              u"ab\tc\nde"
              "f\u007Fg\u0085h"_s);
}
