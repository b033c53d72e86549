#include "Conf.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

const TJsonMembers& TConf::jsonMembers() const
{
    static const TJsonMembers members = {VL_CONF(VLJSON_ROW)};
    return members;
}

QString confFolder(const QString& appDataFolder) { return appDataFolder + QStringLiteral("/VlFaceConfig"); }

QString confFilePath(const QString& appDataFolder) { return confFolder(appDataFolder) + QStringLiteral("/Config.vlf"); }

TConfLoad loadConf(const QString& appDataFolder, TConf& conf)
{
    const QString folder = confFolder(appDataFolder);
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        return TConfLoad::FolderCreated;
    }
    QFile file(confFilePath(appDataFolder));
    if (!file.exists())
        return TConfLoad::NoFile;
    if (!file.open(QIODevice::ReadOnly))
        throw EConvertError(QStringLiteral("Cannot open file \"%1\". %2").arg(file.fileName(), file.errorString()));
    // The workstation's 8-bit code page: UTF-8 on Linux, the ANSI code page on Windows, so a
    // file edited by hand there may carry that page's letters. What we write is pure ASCII.
    QStringDecoder decode(QStringConverter::System);
    const QString text = decode(file.readAll());

    // A settings file must hold an object; an array or null is refused like any other bare
    // value (the records' reader would pass over them silently).
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) || trimmed == QLatin1String("null")) {
        TConf probe;
        try {
            probe.ReadStrict(text);
        } catch (const EConvertError&) {
            return TConfLoad::Read;  // not JSON at all: changes nothing
        }
        throw EConvertError(QStringLiteral("The input value is not a valid Object"));
    }
    conf.SetAsJson(text);
    return TConfLoad::Read;
}

void saveConf(const QString& appDataFolder, const TConf& conf)
{
    const QString folder = confFolder(appDataFolder);
    if (!QDir().mkpath(folder))
        throw ESettingsWriteError(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
    // A temporary file in the same folder renamed over the old one: a failed write never
    // leaves the user without settings.
    QSaveFile file(confFilePath(appDataFolder));
    if (!file.open(QIODevice::WriteOnly))
        throw ESettingsWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = conf.AsJson().toLatin1();  // pure ASCII by construction
    // Flush and check before commit: QSaveFile's commit does not notice a buffered write that
    // the system cut short (disk full, size limit) and would rename the truncated file over.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();  // discards the temporary file
        throw ESettingsWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(file.fileName(), reason));
    }
    if (!file.commit())
        throw ESettingsWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(file.fileName(), file.errorString()));
}
