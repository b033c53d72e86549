/*
 * Checks LoadConfigFile, which reads an XML file with a config root and returns an object whose
 * getters look up SQL Server and reporting service values by element name. A document that is
 * missing, malformed or has another root fails the load with EXMLDocError. Missing values read as
 * empty text, except the SQL Server password, whose getter throws EConvertError when the value is
 * empty, blank or absent. Setters change the values held in memory, and ServerCfgTest writes each
 * document to server.config in its own temporary directory.
 */
#include "ServerCfg.h"

#include "SharedTypes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class ServerCfgTest : public ::testing::Test {
protected:
    // Overwrites the same file on every call and returns its path, so one test can load several
    // documents in turn.
    QString write(const QByteArray& xml)
    {
        const QString path = dir.filePath(QStringLiteral("server.config"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return path;
    }
    QTemporaryDir dir;
};

// Element order does not matter, unrelated elements are ignored even when nested, and entities
// such as &amp; are decoded in the values.
TEST_F(ServerCfgTest, ReadsByNameInAnyOrderAmongOtherElements)
{
    const auto cfg = LoadConfigFile(write(R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <SqlServerPassword>p&amp;ss;word</SqlServerPassword>
  <Unrelated><Nested>1</Nested></Unrelated>
  <SqlServerLogin>sa</SqlServerLogin>
  <ReportingServicePassword>rp</ReportingServicePassword>
  <SqlServerInstance>SRV\SQLEXPRESS</SqlServerInstance>
  <ReportingServiceLogin>rl</ReportingServiceLogin>
  <ReportingServiceUrl>http://10.0.0.5/reports</ReportingServiceUrl>
</config>)"));
    EXPECT_EQ(cfg->SqlServerInstance(), QStringLiteral("SRV\\SQLEXPRESS"));
    EXPECT_EQ(cfg->SqlServerLogin(), QStringLiteral("sa"));
    EXPECT_EQ(cfg->SqlServerPassword(), QStringLiteral("p&ss;word"));
    EXPECT_EQ(cfg->ReportingServiceUrl(), QStringLiteral("http://10.0.0.5/reports"));
    EXPECT_EQ(cfg->ReportingServiceLogin(), QStringLiteral("rl"));
    EXPECT_EQ(cfg->ReportingServicePassword(), QStringLiteral("rp"));
}

TEST_F(ServerCfgTest, EmptyOrMissingValuesReadEmptyExceptThePassword)
{
    const auto cfg = LoadConfigFile(write("<config><SqlServerLogin/><SqlServerPassword>x</SqlServerPassword></config>"));
    EXPECT_EQ(cfg->SqlServerLogin(), QString());
    EXPECT_EQ(cfg->SqlServerInstance(), QString());  // missing
    EXPECT_EQ(cfg->SqlServerPassword(), QStringLiteral("x"));
}

// Each of these documents loads without error. The failure waits until SqlServerPassword is read,
// other getters on the same object still work, and a password of only spaces counts as empty.
TEST_F(ServerCfgTest, EmptyOrMissingPasswordFailsAtTheReadNotTheLoad)
{
    for (const QByteArray xml : {"<config><SqlServerPassword></SqlServerPassword></config>",
                                 "<config><SqlServerPassword/></config>", "<config><SqlServerPassword>  </SqlServerPassword></config>",
                                 "<config><SqlServerLogin>sa</SqlServerLogin></config>"}) {
        SCOPED_TRACE(xml.constData());
        std::unique_ptr<IXMLConfigType> cfg;
        ASSERT_NO_THROW(cfg = LoadConfigFile(write(xml)));
        EXPECT_THROW(cfg->SqlServerPassword(), EConvertError);
        EXPECT_EQ(cfg->SqlServerLogin(), xml.contains("sa") ? QStringLiteral("sa") : QString());
    }
}

// The setters work even on a document that has no elements at all.
TEST_F(ServerCfgTest, WritesChangeTheValueInMemory)
{
    const auto cfg = LoadConfigFile(write("<config/>"));
    cfg->SetSqlServerPassword(QStringLiteral("new"));
    cfg->SetSqlServerInstance(QStringLiteral("db1"));
    EXPECT_EQ(cfg->SqlServerPassword(), QStringLiteral("new"));
    EXPECT_EQ(cfg->SqlServerInstance(), QStringLiteral("db1"));
}

struct BadDocument {
    const char* name;
    const char* xml;
};

class BadServerCfgTest : public ServerCfgTest, public ::testing::WithParamInterface<BadDocument> {};

// A root in a namespace counts as a different root, and content after the root's end breaks the
// load even though every value before it was complete.
TEST_P(BadServerCfgTest, LoadingFails)
{
    EXPECT_THROW(LoadConfigFile(write(GetParam().xml)), EXMLDocError);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadServerCfgTest,
    ::testing::Values(BadDocument{"OtherRoot", "<configuration><SqlServerLogin>sa</SqlServerLogin></configuration>"},
                      BadDocument{"RootInNamespace", R"(<config xmlns="urn:x"><SqlServerLogin>sa</SqlServerLogin></config>)"},
                      BadDocument{"NotWellFormed", "<config><SqlServerLogin>sa</config>"},
                      BadDocument{"BrokenAfterValues", "<config><SqlServerLogin>sa</SqlServerLogin></config><x>"},
                      BadDocument{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerCfgFile, MissingFileFailsToLoad)
{
    // A path that cannot be opened fails with the same EXMLDocError as a bad document.
    EXPECT_THROW(LoadConfigFile(QStringLiteral("/nonexistent/server.config")), EXMLDocError);
}

}  // namespace
