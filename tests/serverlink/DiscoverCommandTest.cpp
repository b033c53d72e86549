#include "AcsSim.h"
#include "CliCommands.h"
#include "TerminalSim.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

namespace {

// `vlface discover` against the access-control stand-in, listing simulated terminals.
class DiscoverCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            TerminalSim::Options o;
            o.address = QStringLiteral("127.0.0.1");
            o.port = 0;
            terminals.push_back(std::make_unique<TerminalSim>(o));
            ASSERT_TRUE(terminals.back()->start());
        }
        ASSERT_TRUE(acs.start());
        acs.setModel(AcsSim::modelForTerminals({terminals[0]->hostPort(), terminals[1]->hostPort()}));
    }
    void TearDown() override
    {
        acs.stop();
        for (auto& t : terminals)
            t->stop();
    }
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "vlface");
        out.str({});
        err.str({});
        return runCli(args, out, err);
    }
    std::string line(int i) const
    {
        const QString name = i == 0 ? QStringLiteral("Entrance 1") : QStringLiteral("Face point 2");
        return QString(terminals[size_t(i)]->hostPort() + QLatin1Char('\t') + name).toStdString();
    }

    std::vector<std::unique_ptr<TerminalSim>> terminals;
    AcsSim acs{AcsSim::Options{}};
    std::ostringstream out, err;
};

}  // namespace

TEST_F(DiscoverCommandTest, ListsTheTerminalsWithTheirAccessPoints)
{
    ASSERT_EQ(run({"discover", "--server", acs.hostPort().toStdString(), "--login", "admin", "--password", "admin"}), 0)
        << err.str();
    EXPECT_EQ(out.str(), line(0) + "\n" + line(1) + "\n");
}

TEST_F(DiscoverCommandTest, InfoAsksEachFoundTerminal)
{
    ASSERT_EQ(run({"-p", "58061937", "discover", "--server", acs.hostPort().toStdString(), "--login", "admin",
                   "--password", "admin", "--info"}),
              0)
        << err.str();
    std::istringstream lines(out.str());
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.rfind(line(0) + "\tok ip=127.0.0.1 ", 0), 0u) << first;
    EXPECT_EQ(second.rfind(line(1) + "\tok ip=127.0.0.1 ", 0), 0u) << second;

    // A wrong terminal password fails the terminals, not the discovery.
    EXPECT_EQ(run({"-p", "wrong", "discover", "--server", acs.hostPort().toStdString(), "--login", "admin",
                   "--password", "admin", "--info"}),
              1);
    EXPECT_NE(out.str().find(line(0) + "\terror "), std::string::npos) << out.str();
}

TEST_F(DiscoverCommandTest, JsonGivesOneObjectPerTerminalWithTheInformationAsAnObject)
{
    ASSERT_EQ(run({"--json", "discover", "--server", acs.hostPort().toStdString(), "--login", "admin", "--password", "admin",
                   "--info"}),
              0)
        << err.str();
    std::istringstream lines(out.str());
    std::vector<QJsonObject> objects;
    for (std::string l; std::getline(lines, l);)
        objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(l)).object());
    ASSERT_EQ(objects.size(), 2u) << out.str();
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& j = objects[size_t(i)];
        EXPECT_EQ(j[QStringLiteral("terminal")].toString(), terminals[size_t(i)]->hostPort());
        EXPECT_EQ(j[QStringLiteral("accessPoint")].toString(), i == 0 ? QStringLiteral("Entrance 1") : QStringLiteral("Face point 2"));
        EXPECT_EQ(j[QStringLiteral("ok")], true);
        ASSERT_TRUE(j[QStringLiteral("data")].isObject()) << "the device information, not its display text: " << out.str();
        EXPECT_EQ(j[QStringLiteral("data")][QStringLiteral("personCount")], 0) << out.str();
    }
}

TEST_F(DiscoverCommandTest, ServerRefusalIsAFailureWithItsReason)
{
    EXPECT_EQ(run({"discover", "--server", acs.hostPort().toStdString(), "--login", "admin", "--password", "nope"}), 1);
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(err.str().find("Ошибка подключения к серверу ВЛ"), std::string::npos) << err.str();
    EXPECT_EQ(run({"discover", "--login", "admin"}), 2) << "the server is required";
}
