#pragma once
// A small report shared by the feedback tests; its id is fixed so that names and receipts are known.
#include "Data/Feedback/FeedbackReport.h"

namespace pictokey::testing {

inline const QString sampleReportID = QStringLiteral("0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5");

inline FeedbackReport sampleReport()
{
    FeedbackReport report;
    report.id = QUuid::fromString(sampleReportID.toLower());
    report.environment.appVersion = QStringLiteral("1.2.3");
    report.environment.bundleID = QStringLiteral("app.pictokey.Pictokey.team-test");
    report.problem = QStringLiteral("面板沒有出現 / panel missing");
    return report;
}

} // namespace pictokey::testing
