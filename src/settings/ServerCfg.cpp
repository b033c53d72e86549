#include "ServerCfg.h"

#include "Platform.h"
#include "SharedTypes.h"

#include <QFile>
#include <QXmlStreamReader>

#include <map>
#include <optional>

class TXMLConfigType final : public IXMLConfigType {
public:
    // Child element name -> its text; no value for an element without text.
    using Children = std::map<QString, std::optional<QString>>;
    explicit TXMLConfigType(Children children) : m_children(std::move(children)) {}

    QString ReportingServiceUrl() override { return text(QStringLiteral("ReportingServiceUrl")); }
    QString ReportingServiceLogin() override { return text(QStringLiteral("ReportingServiceLogin")); }
    QString ReportingServicePassword() override { return text(QStringLiteral("ReportingServicePassword")); }
    QString SqlServerInstance() override { return text(QStringLiteral("SqlServerInstance")); }
    QString SqlServerLogin() override { return text(QStringLiteral("SqlServerLogin")); }
    QString SqlServerPassword() override
    {
        // Read as the node's value, which an empty element does not have: that is an error,
        // not an empty password.
        const std::optional<QString>& v = child(QStringLiteral("SqlServerPassword"));
        if (!v)
            throw EConvertError(QStringLiteral("Could not convert variant of type (Null) into type (UnicodeString)"));
        return *v;
    }

    void SetReportingServiceUrl(const QString& value) override { child(QStringLiteral("ReportingServiceUrl")) = value; }
    void SetReportingServiceLogin(const QString& value) override { child(QStringLiteral("ReportingServiceLogin")) = value; }
    void SetReportingServicePassword(const QString& value) override
    {
        child(QStringLiteral("ReportingServicePassword")) = value;
    }
    void SetSqlServerInstance(const QString& value) override { child(QStringLiteral("SqlServerInstance")) = value; }
    void SetSqlServerLogin(const QString& value) override { child(QStringLiteral("SqlServerLogin")) = value; }
    void SetSqlServerPassword(const QString& value) override { child(QStringLiteral("SqlServerPassword")) = value; }

private:
    // A missing child is created empty in memory (the file is not touched).
    std::optional<QString>& child(const QString& name) { return m_children[name]; }
    QString text(const QString& name) { return child(name).value_or(QString()); }

    Children m_children;
};

std::unique_ptr<IXMLConfigType> LoadConfigFile(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EXMLDocError(QStringLiteral("Cannot open \"%1\": %2").arg(FileName, file.errorString()));

    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement()) {
        throw EXMLDocError(xml.hasError() ? xml.errorString() : QStringLiteral("The document has no root element"));
    }
    if (xml.name() != QLatin1String("config") || !xml.namespaceUri().isEmpty())
        throw EXMLDocError(QStringLiteral("The root element of \"%1\" is not \"config\"").arg(FileName));

    TXMLConfigType::Children children;
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        const QString value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        if (xml.hasError())
            break;
        // The first element of a name counts; whitespace alone is no text (as a DOM that
        // drops whitespace-only nodes sees it).
        if (!children.count(name))
            children[name] = value.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    // Read to the end so that a document broken after the settings is refused too.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError())
        throw EXMLDocError(QStringLiteral("%1 (line %2, column %3)")
                               .arg(xml.errorString())
                               .arg(xml.lineNumber())
                               .arg(xml.columnNumber()));
    return std::make_unique<TXMLConfigType>(std::move(children));
}

QString serverConfigPath() { return serverConfigPathIn(platform::commonAppDataFolder()); }

QString serverConfigPathIn(const QString& appDataFolder)
{
    return appDataFolder + QStringLiteral("/Marovex/Vorlane/server.config");
}
