/*
 * Describes where the access-control database lives, turns that into ODBC connection strings,
 * picks an installed SQL Server ODBC driver and hands out Qt SQL connections through a pool capped
 * by a semaphore. Each TVlConnection registers a QSqlDatabase named from the definition name and a
 * per-pool counter when acquired. It opens that connection lazily in database(), and its
 * destructor closes it, unregisters it and gives its slot back. The free functions at the end each
 * take one connection to check the needed tables, count active employees or fetch one photo,
 * turning failures into EDatabaseError.
 */
#include "DbConnection.h"

#include "ServerCfg.h"

#include <QSemaphore>

#include <algorithm>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#ifdef VLFACE_HAVE_ODBC
#ifdef Q_OS_WIN
// Its min and max macros would break std::max below.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#endif

TVlDbDefinition TVlDbDefinition::mssql(const QString& instance, const QString& login, const QString& password)
{
    TVlDbDefinition d;
    d.driver = Driver::MSSQL;
    d.server = instance;
    d.userName = login;
    d.password = password;
    return d;
}

TVlDbDefinition TVlDbDefinition::sqlite(const QString& file)
{
    TVlDbDefinition d;
    d.driver = Driver::SQLITE;
    d.sqliteFile = file;
    return d;
}

TVlDbDefinition TVlDbDefinition::fromServerConfig(IXMLConfigType& cfg)
{
    const QString instance = cfg.SqlServerInstance();
    const QString login = cfg.SqlServerLogin();
    const QString password = cfg.SqlServerPassword();
    return mssql(instance, login, password);
}

QStringList TVlDbDefinition::parameterLines() const
{
    return {QStringLiteral("Server=") + server, QStringLiteral("Database=") + database,
            QStringLiteral("User_name=") + userName, QStringLiteral("Password=") + password};
}

QString odbcValue(const QString& value)
{
    // Braces keep ";" and "=" inside the value; a closing brace inside is doubled.
    static const QString special = QStringLiteral(";{}=[](),?*!@ \t");
    // Leading or trailing whitespace forces braces even without a special character; the loop then
    // adds any character from the set. For example "pa;ss" becomes "{pa;ss}" and "a}b" becomes
    // "{a}}b}".
    bool needsBraces = value.isEmpty() ? false : (value.front().isSpace() || value.back().isSpace());
    for (const QChar c : value)
        needsBraces = needsBraces || special.contains(c);
    if (!needsBraces)
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QString TVlDbDefinition::odbcConnectionString(const QString& odbcDriverName) const
{
    QStringList parts;
    parts << QStringLiteral("DRIVER=") + odbcValue(odbcDriverName);
    const bool freeTds = odbcDriverName.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive)
                         || odbcDriverName.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
    // Other drivers get the server text unchanged, so "host,port" reaches them as one SERVER
    // value.
    if (freeTds) {
        // FreeTDS takes the port apart from the host; an instance name ("host\\name") it
        // resolves itself.
        const qsizetype comma = server.indexOf(QLatin1Char(','));
        if (comma >= 0) {
            // For example "db01, 1433" gives "SERVER=db01;PORT=1433", with each side trimmed.
            parts << QStringLiteral("SERVER=") + odbcValue(server.left(comma).trimmed())
                  << QStringLiteral("PORT=") + odbcValue(server.mid(comma + 1).trimmed());
        } else {
            parts << QStringLiteral("SERVER=") + odbcValue(server);
        }
    } else {
        parts << QStringLiteral("SERVER=") + odbcValue(server);
    }
    parts << QStringLiteral("DATABASE=") + odbcValue(database) << QStringLiteral("UID=") + odbcValue(userName)
          << QStringLiteral("PWD=") + odbcValue(password);
    if (freeTds) {
        // Without these FreeTDS cuts varbinary(max) photos short and mangles Cyrillic names.
        parts << QStringLiteral("TDS_Version=7.4") << QStringLiteral("ClientCharset=UTF-8")
              << QStringLiteral("TextSize=2147483647");
    }
    return parts.join(QLatin1Char(';')) + QLatin1Char(';');
}

QString preferredSqlServerOdbcDriver(const QStringList& installed)
{
    // The list order is the preference; the first name found wins, compared case-insensitively.
    // The spelling returned is this list's, not the installed entry's.
    for (const char* name : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
                             "ODBC Driver 13 for SQL Server", "FreeTDS", "SQL Server"}) {
        if (installed.contains(QLatin1String(name), Qt::CaseInsensitive))
            return QLatin1String(name);
    }
#ifdef Q_OS_WIN
    // Reached when none of the names is installed, including when the list is empty because ODBC
    // support is not built in.
    return QStringLiteral("SQL Server");
#else
    return QStringLiteral("FreeTDS");
#endif
}

QStringList installedOdbcDrivers()
{
    QStringList drivers;
#ifdef VLFACE_HAVE_ODBC
    SQLHENV env = SQL_NULL_HENV;
    // Failing to get an environment gives an empty list, so the caller falls back to the platform
    // default.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return drivers;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR description[512];
    SQLCHAR attributes[2048];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // Enumeration goes on until the call stops succeeding, which happens after the last driver.
    // Names longer than the buffer come back truncated.
    while (SQL_SUCCEEDED(SQLDriversA(env, direction, description, sizeof description, &descriptionLength, attributes,
                                     sizeof attributes, &attributesLength))) {
        drivers << QString::fromLocal8Bit(reinterpret_cast<const char*>(description));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
#endif
    return drivers;
}

// --- pool ---

TVlConnectionPool::TVlConnectionPool(TVlDbDefinition definition, int maxConnections)
    : m_definition(std::move(definition)), m_max(std::max(1, maxConnections)),
      m_slots(std::make_unique<QSemaphore>(m_max))
{
    // The driver is chosen once per pool; SQLite pools leave m_odbcDriver empty and never use it.
    if (m_definition.driver == TVlDbDefinition::Driver::MSSQL)
        m_odbcDriver = m_definition.odbcDriver.isEmpty() ? preferredSqlServerOdbcDriver(installedOdbcDrivers())
                                                         : m_definition.odbcDriver;
}

TVlConnectionPool::~TVlConnectionPool() = default;

// Derived from the free slots: with a maximum of 500 and 498 available, 2 are in use.
int TVlConnectionPool::connectionsInUse() const { return m_max - m_slots->available(); }

QString TVlConnectionPool::nextConnectionName()
{
    return QStringLiteral("%1#%2").arg(m_definition.name).arg(++m_serial);
}

void TVlConnectionPool::release() { m_slots->release(); }

std::vector<std::unique_ptr<TVlConnection>> TVlConnectionPool::acquire(int count)
{
    // A request of 0 becomes 1, and one above the maximum becomes the maximum; a semaphore can
    // never grant more than its total, so such a request would otherwise wait forever.
    count = std::clamp(count, 1, m_max);
    // All slots are taken in one step, blocking until that many are free at once.
    m_slots->acquire(count);
    std::vector<std::unique_ptr<TVlConnection>> connections;
    for (int i = 0; i < count; ++i) {
        const QString name = nextConnectionName();
        QSqlDatabase db;
        if (m_definition.driver == TVlDbDefinition::Driver::SQLITE) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_definition.sqliteFile);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            db.setDatabaseName(m_definition.odbcConnectionString(m_odbcDriver));
            db.setConnectOptions(QStringLiteral("SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3"));
        }
        // Nothing is opened here; each connection holds one slot until its destructor releases it.
        connections.push_back(std::unique_ptr<TVlConnection>(new TVlConnection(*this, name)));
    }
    return connections;
}

std::unique_ptr<TVlConnection> TVlConnectionPool::acquire()
{
    // The vector holds exactly one element after the clamp, so front() is always valid.
    return std::move(acquire(1).front());
}

// --- connection ---

TVlConnection::TVlConnection(TVlConnectionPool& pool, const QString& name) : m_pool(pool), m_name(name) {}

TVlConnection::~TVlConnection()
{
    {
        // The inner scope destroys this handle before removeDatabase, which Qt expects to be the
        // last reference to the named connection.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    // The slot is released only after the name is unregistered, so a waiting thread never races a
    // half-removed connection.
    m_pool.release();
}

bool TVlConnection::ping()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    // An open connection is reused; otherwise one connect attempt is made and its result returned.
    return db.isOpen() || db.open();
}

QSqlDatabase TVlConnection::database() const
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    // A query on a closed connection does not connect by itself: connect now and let the
    // failure surface as the query's error.
    if (!db.isOpen() && !db.open())
        throw EDatabaseError(db.lastError().text());
    return db;
}

void execOrThrow(QSqlQuery& query)
{
    if (!query.exec())
        throw EDatabaseError(query.lastError().text());
}

void execOrThrow(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        throw EDatabaseError(query.lastError().text());
}

QStringList missingTables(TVlConnectionPool& pool)
{
    std::unique_ptr<TVlConnection> connection = pool.acquire();
    const QSqlDatabase db = connection->database();
    QStringList present = db.tables(QSql::Tables);
    // Views count too, so a database exposing the tables as views passes.
    present << db.tables(QSql::Views);
    QStringList missing;
    for (const QString& table : {QStringLiteral("Employee"), QStringLiteral("EmployeePhoto")}) {
        const bool found = std::any_of(present.cbegin(), present.cend(), [&table](const QString& name) {
            // SQL Server may list the schema with it ("dbo.Employee").
            return name.compare(table, Qt::CaseInsensitive) == 0
                   || name.endsWith(QLatin1Char('.') + table, Qt::CaseInsensitive);
        });
        if (!found)
            missing << table;
    }
    return missing;
}

qint32 countActiveEmployees(TVlConnectionPool& pool)
{
    std::unique_ptr<TVlConnection> connection = pool.acquire();
    // The ping result is ignored; if the server is unreachable, database() throws when the query
    // is built.
    connection->ping();
    qint32 count = 0;
    {
        QSqlQuery query(connection->database());
        query.setForwardOnly(true);
        execOrThrow(query, QStringLiteral("select count(*) as n from Employee\nwhere IsRemoved=0"));
        // With no row the count stays 0; the value is read through the alias "n", not the column
        // position.
        if (query.next())
            count = query.value(query.record().indexOf(QStringLiteral("n"))).toInt();
    }
    return count;
}

const QString& employeePhotoStatement()
{
    static const QString statement = QStringLiteral(
        "select _id ,Photo from EmployeePhoto\n"
        "where EmployeeID=? and PhotoNumber=?");
    return statement;
}

QByteArray employeePhoto(TVlConnection& connection, const QString& employeeId, int photoNumber)
{
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!query.prepare(employeePhotoStatement()))
        throw EDatabaseError(query.lastError().text());
    query.bindValue(0, employeeId);
    query.bindValue(1, photoNumber);
    execOrThrow(query);
    // Only the first row is read, and a missing row gives an empty array; column 1 is "Photo".
    return query.next() ? query.value(1).toByteArray() : QByteArray();
}
