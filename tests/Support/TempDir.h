#pragma once
#include <QString>
#include <QDir>
#include <QTemporaryDir>

namespace pictokey::testing {

// A private temporary folder per test; removed with the object.
class TempDir {
public:
    TempDir() : dir_(QStringLiteral("%1/pictokey-test-XXXXXX").arg(QDir::tempPath())) { }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    bool isValid() const { return dir_.isValid(); }

private:
    QTemporaryDir dir_;
};

} // namespace pictokey::testing
