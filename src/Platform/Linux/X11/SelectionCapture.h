#pragma once
// Reads another owner's selection whole, within a byte budget and one time limit for the whole
// read, over the connection it is given (a thread of its own may hold one). What a toolkit makes of
// one picture in every format it can write (GTK offers about 16 targets, aliases included) is read
// once, in the best of them; the other formats are noted, to be made from it again when the
// content is served. A conversion the owner refuses is a format it does not offer.
#include "Platform/Linux/X11/XConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pictokey {

// A window property's items as bytes (an atom list as its names, one per line); frees them.
QByteArray takePropertyItems(_XDisplay* display, unsigned char* data, int format, unsigned long count);

// The picture formats a toolkit makes from one picture, best first; the names of a group are aliases
// of one format.
struct PictureFormats {
    static const QList<QStringList>& groups();
    // The group of a target (any case), -1 when it is none.
    static int groupOf(const QString& target);
    // The target's format made from a picture in another one (the same bytes for an alias);
    // nothing when it cannot be made.
    static std::optional<QByteArray> make(const QByteArray& picture, const QString& pictureTarget,
                                          const QString& target);
};

class SelectionCapture {
public:
    // What to read of an owner's target list.
    struct Plan {
        QStringList plain;    // read as they are, in the owner's order
        QStringList pictures; // one per picture group on offer, best first: the first that converts is read
        QStringList family;   // every picture target on offer (with pictures non-empty)
        bool operator==(const Plan&) const = default;
    };
    // Groups the picture targets of a list; the others are plain.
    static Plan plan(const QStringList& targets);
    // The targets worth reading of an owner's list (the caller leaves out protocol targets and
    // lesser aliases of the text), planned.
    using Planner = std::function<Plan(const QStringList& targets)>;

    enum class Outcome { Captured, Failed, OverBudget };
    struct Result {
        Outcome status = Outcome::Failed;
        QList<std::pair<QString, QByteArray>> targets; // what was read, the picture among them
        QString picture;                               // the picture target read (empty: none)
        QStringList madeFromPicture;                   // the family's other targets
    };
    // requestor: a window of this connection that selects property changes. Failed when the
    // owner does not answer within the time limit or the connection breaks.
    static Result read(XConnection& x, unsigned long requestor, const QByteArray& selection, const Planner& planner,
                       qsizetype byteBudget, double timeLimit);

    enum class Answer { Data, Refused, Failed, OverBudget };
    // One target's bytes (a target list as its names, one per line), within the budget.
    static Answer convert(XConnection& x, unsigned long requestor, const QByteArray& selection, const QString& target,
                          qsizetype budget, double deadline, QByteArray* bytes);
};

} // namespace pictokey
