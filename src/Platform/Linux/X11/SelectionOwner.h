#pragma once
// The program's own owner of an X selection (the clipboard). It serves other
// applications' requests from a thread and an X connection of its own, so a
// paste is never held up by what the main thread waits on: an accessibility
// call to the very application that is fetching the paste would otherwise
// wait for it while it waits for us.
#include "Platform/Linux/X11/XConnection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class SelectionOwner {
public:
    // One format on offer: the X target and its bytes.
    struct Format {
        QByteArray target;
        QByteArray data;
        bool operator==(const Format&) const = default;
    };

    // Starts the serving thread on a connection of its own; null with the
    // reason when the display cannot be reached.
    static std::unique_ptr<SelectionOwner> start(const QByteArray& displayName = {},
                                                 const QByteArray& selection = "CLIPBOARD", QString* whyNot = nullptr);
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Takes the selection with these formats, stamped with a fresh server
    // time (so an older owner's stamp never wins). False when the server
    // did not make us the owner in time.
    // Makes a format's data on the serving thread when it is first asked for (its data is empty
    // then); a format it cannot make is refused.
    using Make = std::function<std::optional<QByteArray>()>;
    bool own(const QList<Format>& formats, const QHash<QByteArray, Make>& made = {});
    // Leaves the selection without an owner, whoever held it.
    bool clear();
    // The window the selection is owned with (compare with the server's owner).
    XConnection::Window window() const;
    // What is on offer while we own it; empty once another owner took it.
    QList<Format> formats() const;
    // Requests answered so far (each conversion, and each piece of a large one).
    int64_t servedCount() const;
    // Whether a window of that process asked for the data of one of the formats
    // on offer (not only their list) since the selection was last taken.
    bool wasReadBy(int32_t pid) const;
    // The processes that did, while the selection is still ours.
    QSet<int32_t> readers() const;

    // Largest property written in one piece (less where the server takes less);
    // larger data goes in pieces (INCR).
    static constexpr qsizetype pieceLimit = qsizetype(256) * 1024;

private:
    struct Impl;
    explicit SelectionOwner(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
