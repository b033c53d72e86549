// The program's settings file with any content. What it cannot take raises EConvertError;
// whatever the settings hold afterwards is saved and loaded back unchanged (a file the
// program wrote itself must never be refused or lose a value on the next start).
#include "Conf.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const bool made = QDir().mkpath(confFolder(dir.path()));
    (void)made;
    {
        QFile file(confFilePath(dir.path()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TConf conf;
    try {
        loadConf(dir.path(), conf);
    } catch (const EConvertError&) {
        // Refused; what was read before the refusal stays.
    }
    const QString saved = conf.AsJson();
    try {
        saveConf(dir.path(), conf);
    } catch (const ESettingsWriteError& e) {
        fuzz::broken("the settings can be saved", saved, QString::fromUtf8(e.what()));
    }
    TConf reloaded;
    try {
        loadConf(dir.path(), reloaded);
    } catch (const EConvertError& e) {
        fuzz::broken("saved settings load again", saved, QString::fromUtf8(e.what()));
    }
    fuzz::expectEqual("saved settings load unchanged", saved, reloaded.AsJson());
    return 0;
}
