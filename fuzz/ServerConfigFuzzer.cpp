// The access-control server's configuration file with any content. Unreadable files raise
// EXMLDocError, a missing password EConvertError; every value of a file that was read can be
// asked for, and a value set in memory reads back as set.
#include "FuzzSupport.h"
#include "ServerCfg.h"
#include "SharedTypes.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("server.config"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::unique_ptr<IXMLConfigType> cfg;
    try {
        cfg = LoadConfigFile(path);
    } catch (const EXMLDocError&) {
        return 0;
    }
    cfg->ReportingServiceUrl();
    cfg->ReportingServiceLogin();
    cfg->ReportingServicePassword();
    cfg->SqlServerInstance();
    cfg->SqlServerLogin();
    try {
        cfg->SqlServerPassword();
    } catch (const EConvertError&) {
    }
    const QString value = QStringLiteral("changed");
    cfg->SetSqlServerPassword(value);
    fuzz::expectEqual("a password set reads back", value, cfg->SqlServerPassword());
    return 0;
}
