#pragma once
#include <QString>

#include <stdexcept>
#include <utility>

namespace pictokey {

// A failure named by a domain and a code, as the system reports them, with a readable
// description; what() is that description too.
class DomainError : public std::runtime_error {
public:
    DomainError(QString domain, int code, const QString& description)
        : std::runtime_error(description.toStdString()), domain(std::move(domain)), code(code),
          localizedDescription(description)
    { }

    QString domain;
    int code = 0;
    QString localizedDescription;
};

} // namespace pictokey
