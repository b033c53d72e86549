#include "AnalysisFixture.h"
#include "ServerCfg.h"
#include "SharedTypes.h"

#include <QFile>
#include <QTest>

#include <thread>

namespace {

std::unique_ptr<IXMLConfigType> configFrom(const QTemporaryDir& dir, const QByteArray& xml)
{
    const QString path = dir.filePath(QStringLiteral("server.config"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    f.close();
    return LoadConfigFile(path);
}

}  // namespace

// The definition takes instance, login and password from the server configuration, in the
// order of its parameter lines; an empty password element is refused by the reader.
TEST(VlDefinition, BuiltFromTheServerConfiguration)
{
    QTemporaryDir dir;
    auto cfg = configFrom(dir, "<config><SqlServerPassword>p;w}d</SqlServerPassword><SqlServerLogin>vl</SqlServerLogin>"
                               "<SqlServerInstance>SRV\\VORLANE</SqlServerInstance></config>");
    const TVlDbDefinition def = TVlDbDefinition::fromServerConfig(*cfg);
    EXPECT_EQ(def.name, QStringLiteral("VL"));
    EXPECT_EQ(def.parameterLines(),
              (QStringList{QStringLiteral("Server=SRV\\VORLANE"), QStringLiteral("Database=VorlaneDb"),
                           QStringLiteral("User_name=vl"), QStringLiteral("Password=p;w}d")}));

    auto empty = configFrom(dir, "<config><SqlServerInstance>x</SqlServerInstance><SqlServerPassword/></config>");
    EXPECT_THROW(TVlDbDefinition::fromServerConfig(*empty), EConvertError);
}

// Values that would break the connection string are braced; FreeTDS gets the options that keep
// large photos and Cyrillic names intact, and the port apart from the host.
TEST(VlDefinition, OdbcConnectionStringQuotesValues)
{
    const TVlDbDefinition def =
        TVlDbDefinition::mssql(QStringLiteral("10.0.0.5,1433"), QStringLiteral("vl"), QStringLiteral("a;b}c"));
    EXPECT_EQ(def.odbcConnectionString(QStringLiteral("FreeTDS")),
              QStringLiteral("DRIVER=FreeTDS;SERVER=10.0.0.5;PORT=1433;DATABASE=VorlaneDb;UID=vl;PWD={a;b}}c};"
                             "TDS_Version=7.4;ClientCharset=UTF-8;TextSize=2147483647;"));
    EXPECT_EQ(def.odbcConnectionString(QStringLiteral("ODBC Driver 18 for SQL Server")),
              QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER={10.0.0.5,1433};DATABASE=VorlaneDb;UID=vl;"
                             "PWD={a;b}}c};"));
    EXPECT_EQ(preferredSqlServerOdbcDriver({QStringLiteral("FreeTDS"), QStringLiteral("ODBC Driver 17 for SQL Server")}),
              QStringLiteral("ODBC Driver 17 for SQL Server"));
}

// No more connections are open at once than the limit: a thread asking for one more waits
// until one is given back.
TEST_F(AnalysisTest, PoolWaitsAtItsLimit)
{
    TVlConnectionPool limited(TVlDbDefinition::sqlite(dbFile()), 2);
    auto held = limited.acquire(2);
    std::atomic<bool> got{false};
    std::thread other([&] {
        auto c = limited.acquire();
        got = c->ping();
    });
    QTest::qWait(150);
    EXPECT_FALSE(got.load());
    EXPECT_EQ(limited.connectionsInUse(), 2);
    held.pop_back();
    other.join();
    EXPECT_TRUE(got.load());
    held.clear();
    EXPECT_EQ(limited.connectionsInUse(), 0);
}
