// The ledger the team-test build keeps of the native query panel's text view:
// one row per key handled and per input-method call, and how each change came.
#include "LineNativeQueryTestSupport.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;
using Kind = Diagnostic::Kind;
using EventKind = Diagnostic::EventType;
using Ingress = Diagnostic::Ingress;

// The ledger's rows as the log received them, each as its fields.
QList<QMap<QString, QString>> ledgerRows(const CapturingLogSink& sink)
{
    QList<QMap<QString, QString>> rows;
    for (const Log::Record& record : sink.records()) {
        if (record.category != u"unified-input"_s || !record.message.startsWith(u"event=line-native-ledger "_s))
            continue;
        QMap<QString, QString> fields;
        for (const QString& pair : record.message.split(u' ', Qt::SkipEmptyParts)) {
            const auto equals = pair.indexOf(u'=');
            fields.insert(pair.left(equals), pair.mid(equals + 1));
        }
        rows.append(fields);
    }
    return rows;
}

class NativeQueryLedgerTest : public NativeQueryPanelTest {
protected:
    void SetUp() override
    {
        NativeQueryPanelTest::SetUp();
        makePanel(Bundle::releaseBundleIdentifier() + u".team-test"_s);
    }
    CapturingLogSink sink;
};

TEST_F(NativeQueryLedgerTest, AReplayedKeyThatSetsMarkedTextWritesTheInputMethodsRowThenTheKeysRow)
{
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the input method answers later" : "the input method answers at once");
        desktop.answersAfterwards = later;
        makePanel(Bundle::releaseBundleIdentifier() + u".team-test"_s);
        CapturingLogSink rowsOfThisPanel;
        beginReady();
        deliver({down(KeyCode::A, u"a"_s)});
        view().answerPending();
        deliver({up(KeyCode::A, u"a"_s)});
        view().answerPending();
        const auto rows = ledgerRows(rowsOfThisPanel);
        ASSERT_GE(rows.size(), 3);
        EXPECT_EQ(rows[0][u"kind"_s], u"101"_s);
        EXPECT_EQ(rows[0][u"event_type"_s], u"10"_s);
        EXPECT_EQ(rows[0][u"ingress"_s], u"1"_s);
        EXPECT_EQ(rows[0][u"inside_delivery"_s], u"true"_s);
        EXPECT_EQ(rows[0][u"delivery_seq"_s], u"1"_s);
        EXPECT_EQ(rows[0][u"before_utf16"_s], u"0"_s);
        EXPECT_EQ(rows[0][u"after_utf16"_s], u"1"_s);
        EXPECT_EQ(rows[0][u"marked_before"_s], u"false"_s);
        EXPECT_EQ(rows[0][u"marked_after"_s], u"true"_s);
        EXPECT_EQ(rows[1][u"kind"_s], u"10"_s);
        EXPECT_EQ(rows[1][u"delivery_seq"_s], u"1"_s);
        EXPECT_EQ(rows[1][u"seq"_s], u"2"_s);
        EXPECT_EQ(rows[2][u"kind"_s], u"11"_s);
        EXPECT_EQ(rows[2][u"delivery_seq"_s], u"2"_s);
        EXPECT_EQ(panel->diagnosticSequence(), uint64_t(rows.size()));
    }
}

TEST_F(NativeQueryLedgerTest, TheInputMethodActingOnItsOwnAndAUsersKeyAreToldApart)
{
    beginReady();
    view().commit(u":"_s);
    view().userTypes(down(KeyCode::LeftArrow)); // straight into the view, past the input method
    const auto rows = ledgerRows(sink);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][u"kind"_s], u"100"_s);
    EXPECT_EQ(rows[0][u"event_type"_s], u"0"_s);
    EXPECT_EQ(rows[0][u"ingress"_s], u"3"_s);
    EXPECT_EQ(rows[0][u"delivery_seq"_s], u"0"_s);
    EXPECT_EQ(rows[0][u"inside_delivery"_s], u"false"_s);
    EXPECT_EQ(rows[1][u"kind"_s], u"10"_s);
    EXPECT_EQ(rows[1][u"event_type"_s], u"10"_s);
    EXPECT_EQ(rows[1][u"ingress"_s], u"2"_s);
    EXPECT_EQ(rows[1][u"delivery_seq"_s], u"0"_s);
    EXPECT_EQ(rows[1][u"inside_delivery"_s], u"false"_s);
}

TEST_F(NativeQueryLedgerTest, OnlyTheTeamTestBuildKeepsALedger)
{
    struct Case {
        const char* name;
        std::optional<QString> identifier;
        bool rows;
    };
    const Case cases[] = {
        {"the team-test build", Bundle::releaseBundleIdentifier() + u".team-test"_s, true},
        {"only ending like it", u"org.example.other.team-test"_s, false},
        {"the release build", Bundle::releaseBundleIdentifier(), false},
        {"no identifier", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePanel(c.identifier);
        CapturingLogSink rowsOfThisPanel;
        beginReady();
        deliver(typing(u":a"_s));
        EXPECT_EQ(panel->diagnosticsEnabled(), c.rows);
        EXPECT_EQ(ledgerRows(rowsOfThisPanel).isEmpty(), !c.rows);
        EXPECT_EQ(panel->diagnosticDeliverySequence(), 4u); // counted in every build
    }
}

TEST(NativeQueryLedgerRow, IsStoredWithItsFieldNamesAndReadBack)
{
    Diagnostic row;
    row.sequence = 7;
    row.deliverySequence = 3;
    row.kind = Kind::SetMarkedText;
    row.eventType = EventKind::KeyDown;
    row.ingress = Ingress::Fifo;
    row.insideDelivery = true;
    row.beforeUTF16Count = 2;
    row.afterUTF16Count = 3;
    row.markedAfter = true;
    const JsonValue json = row.toJson();
    EXPECT_EQ(json["kind"], 101);
    EXPECT_EQ(json["eventType"], 10);
    EXPECT_EQ(json["ingress"], 1);
    EXPECT_EQ(json["beforeUTF16Count"], 2);
    EXPECT_EQ(Diagnostic::fromJson(json), row);

    for (const char* broken : {"kind", "ingress", "sequence"}) {
        JsonValue bad = json;
        bad[broken] = 99;
        if (std::string(broken) == "sequence")
            bad[broken] = -1;
        EXPECT_FALSE(Diagnostic::fromJson(bad).has_value()) << broken;
    }
    JsonValue missing = json;
    missing.erase("terminalAfter");
    EXPECT_FALSE(Diagnostic::fromJson(missing).has_value());
}

} // namespace
} // namespace pictokey::testing
