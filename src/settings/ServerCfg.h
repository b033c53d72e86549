#pragma once

// Reader of the access-control server's configuration file (XML, root element "config"),
// from which the analysis learns its database login. Read only: nothing is ever saved.

#include "VlError.h"

#include <QString>

#include <memory>
#include <stdexcept>

// The file is not well-formed XML, cannot be read, or its root is not "config".
class EXMLDocError : public EVlError {
public:
    explicit EXMLDocError(const QString& message) : EVlError("EXMLDocError", message) {}
};

// The root element of the file. Each value is the text of the root's child element of the
// same name, wherever it stands among the children.
class IXMLConfigType {
public:
    virtual ~IXMLConfigType() = default;

    virtual QString ReportingServiceUrl() = 0;
    virtual QString ReportingServiceLogin() = 0;
    virtual QString ReportingServicePassword() = 0;
    virtual QString SqlServerInstance() = 0;
    virtual QString SqlServerLogin() = 0;
    // Raises EConvertError when the element is missing or has no text.
    virtual QString SqlServerPassword() = 0;

    // Change the value in memory only.
    virtual void SetReportingServiceUrl(const QString& value) = 0;
    virtual void SetReportingServiceLogin(const QString& value) = 0;
    virtual void SetReportingServicePassword(const QString& value) = 0;
    virtual void SetSqlServerInstance(const QString& value) = 0;
    virtual void SetSqlServerLogin(const QString& value) = 0;
    virtual void SetSqlServerPassword(const QString& value) = 0;
};

class TXMLConfigType;

// Parses the file; raises EXMLDocError when it cannot be read, is not well-formed or its
// root element is not "config" (without namespace).
std::unique_ptr<IXMLConfigType> LoadConfigFile(const QString& FileName);

// <common application data>/Marovex/Vorlane/server.config
QString serverConfigPath();
// The same under another application-data folder.
QString serverConfigPathIn(const QString& appDataFolder);
