#pragma once

#include "VlError.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

class IXMLConfigType;
class QSemaphore;
class QSqlQuery;

// A failure reported by the database client; its text is the client's message.
class EDatabaseError : public EVlError {
public:
    explicit EDatabaseError(const QString& message) : EVlError("EDatabaseError", message) {}
};

// The connection definition "VL": where the access-control database lives and how to log in.
// "MSSQL" reaches SQL Server through ODBC; "SQLITE" opens a file with the same tables and
// columns (tests and the demo).
struct TVlDbDefinition {
    enum class Driver { MSSQL, SQLITE };

    QString name = QStringLiteral("VL");
    Driver driver = Driver::MSSQL;
    QString server;    // SQL Server instance ("host", "host\\instance" or "host,port")
    QString database = QStringLiteral("VorlaneDb");
    QString userName;
    QString password;
    QString sqliteFile;
    QString odbcDriver;  // empty: the best installed SQL Server driver

    static TVlDbDefinition mssql(const QString& instance, const QString& login, const QString& password);
    static TVlDbDefinition sqlite(const QString& file);
    // From the server configuration: SqlServerInstance, SqlServerLogin, SqlServerPassword
    // (read in this order; an empty password raises the reader's EConvertError).
    static TVlDbDefinition fromServerConfig(IXMLConfigType& cfg);

    // "Server=...", "Database=VorlaneDb", "User_name=...", "Password=..." in this order.
    QStringList parameterLines() const;
    // The ODBC connection string for `odbcDriverName` (FreeTDS gets the options it needs for
    // Unicode text and large photos).
    QString odbcConnectionString(const QString& odbcDriverName) const;
};

// Picks the ODBC driver for SQL Server among those installed: Microsoft's newest first, then
// FreeTDS (or the driver that ships with Windows).
QString preferredSqlServerOdbcDriver(const QStringList& installed);
QStringList installedOdbcDrivers();

// One value of an ODBC connection string, braced when it holds a character the format
// treats specially.
QString odbcValue(const QString& value);

class TVlConnection;

// Hands out connections of one definition to any thread, at most `maxConnections` at once
// (further requests wait for a free slot). Shared by the workers of a run; each connection is
// used only by the thread that opened it.
class TVlConnectionPool {
public:
    explicit TVlConnectionPool(TVlDbDefinition definition, int maxConnections = 500);
    ~TVlConnectionPool();
    TVlConnectionPool(const TVlConnectionPool&) = delete;
    TVlConnectionPool& operator=(const TVlConnectionPool&) = delete;

    const TVlDbDefinition& definition() const { return m_definition; }
    int maxConnections() const { return m_max; }
    int connectionsInUse() const;

    // `count` connections on the calling thread, taken from the limit together so that two
    // threads waiting for their second connection cannot block each other. Not opened yet.
    std::vector<std::unique_ptr<TVlConnection>> acquire(int count);
    std::unique_ptr<TVlConnection> acquire();

private:
    friend class TVlConnection;
    QString nextConnectionName();
    void release();

    TVlDbDefinition m_definition;
    QString m_odbcDriver;
    int m_max;
    std::unique_ptr<QSemaphore> m_slots;
    std::atomic<quint64> m_serial{0};
};

// One connection of the pool, living on the thread that acquired it; removed from Qt's
// registry and its slot given back when destroyed. Queries on it must be gone by then.
class TVlConnection {
public:
    ~TVlConnection();
    TVlConnection(const TVlConnection&) = delete;
    TVlConnection& operator=(const TVlConnection&) = delete;

    // Connects if not connected; false when the server cannot be reached (the text of the
    // failure stays in lastError()). Queries connect on their own, so a failed ping is harmless.
    bool ping();
    // The connection, connected first when it is not; throws EDatabaseError when that fails.
    QSqlDatabase database() const;
    QString name() const { return m_name; }

private:
    friend class TVlConnectionPool;
    TVlConnection(TVlConnectionPool& pool, const QString& name);

    TVlConnectionPool& m_pool;
    QString m_name;
};

// Runs a query that was prepared or given its text; throws EDatabaseError on failure.
void execOrThrow(QSqlQuery& query);
void execOrThrow(QSqlQuery& query, const QString& statement);

// The photo of an employee by number, the employee's id and the photo number bound in this
// order: "_id" and "Photo" (the picture file's bytes) of at most one row.
const QString& employeePhotoStatement();
// That photo's bytes; empty when the employee has none of that number. Throws EDatabaseError.
QByteArray employeePhoto(TVlConnection& connection, const QString& employeeId, int photoNumber);

// The tables the analysis reads ("Employee", "EmployeePhoto") that the database lacks; throws
// EDatabaseError when it cannot be reached.
QStringList missingTables(TVlConnectionPool& pool);

// Number of active employees ("select count(*) as n from Employee where IsRemoved=0").
qint32 countActiveEmployees(TVlConnectionPool& pool);
