/*
 * Holds the shared helpers and fixture methods for the analysis tests. The helpers create the Qt
 * application once, route a worker's callbacks into a WorkerEvents record, wait for a worker while
 * serving events, and format reported pairs. Each fixture instance works on a scratch SQLite file
 * in a temporary directory, created in SetUp. It also starts terminal simulators on demand and
 * builds workers whose connection pools open that file.
 */
#include "AnalysisFixture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

void ensureApplication()
{
    // These are static because QCoreApplication keeps references to argc and argv for as long as
    // it exists.
    static int argc = 1;
    static char name[] = "analysis-tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

void bindEvents(TFaceCheck& worker, WorkerEvents& events)
{
    worker.SetSetThr([&events](qint64 cnt) { events.thr.append(cnt); });
    worker.SetSetPrg([&events](qint64 cnt, qint64 total) {
        // Workers are expected to report only single steps (-1, -1), never absolute counts or
        // totals.
        EXPECT_EQ(cnt, -1);
        EXPECT_EQ(total, -1);
        ++events.progress;
    });
    worker.SetSetInfo([&events](const TInfo& info) { events.infos.append(info); });
    worker.SetSetCommment([&events](const QString& s) { events.comments.append(s); });
}

bool waitFinished(TFaceCheck& worker, int ms)
{
    // qWaitFor processes events while it polls, so queued reports from the worker thread reach the
    // callbacks.
    return QTest::qWaitFor([&] { return worker.isFinished(); }, ms);
}

QStringList pairs(const QList<TInfo>& infos)
{
    QStringList out;
    for (const TInfo& i : infos)
        out << i.L1 + QLatin1Char('~') + i.L2;
    return out;
}

void AnalysisTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    QString error;
    ASSERT_TRUE(m_writer.create(dbFile(), &error)) << error.toStdString();
}

void AnalysisTest::employee(const QString& id, const QString& last, const QByteArray& photo1)
{
    ASSERT_TRUE(m_writer.addEmployee(id, last, QStringLiteral("F"), QStringLiteral("S")))
        << m_writer.lastError().toStdString();
    if (!photo1.isEmpty()) {
        ASSERT_TRUE(m_writer.addPhoto(id, 1, photo1)) << m_writer.lastError().toStdString();
    }
}

std::shared_ptr<TVlConnectionPool> AnalysisTest::pool()
{
    return std::make_shared<TVlConnectionPool>(TVlDbDefinition::sqlite(dbFile()));
}

TerminalSim& AnalysisTest::sim(int index)
{
    // Simulators are started lazily, up to the requested index; asking for sim(2) also starts sims
    // 0 and 1. Port 0 lets each one take any free port.
    while (int(m_sims.size()) <= index) {
        TerminalSim::Options o;
        o.address = QStringLiteral("127.0.0.%1").arg(20 + m_sims.size());
        o.port = 0;
        auto s = std::make_unique<TerminalSim>(o);
        QString error;
        // EXPECT is used here, not ASSERT, because gtest's ASSERT macros need a void function and
        // this one returns a reference.
        EXPECT_TRUE(s->start(&error)) << error.toStdString();
        m_sims.push_back(std::move(s));
    }
    return *m_sims[size_t(index)];
}

int AnalysisTest::simCommands(int index)
{
    // Reads the number of commands the simulator has received from its state JSON.
    return QJsonDocument::fromJson(sim(index).stateJson().toUtf8()).object().value(QStringLiteral("commands")).toInt();
}

std::unique_ptr<TFaceCheck> AnalysisTest::worker(const QString& ip, qint32 start, qint32 stop, qint32 limit,
                                                 qint32 id, qint32 fotoNum)
{
    // Each worker gets its own new pool on the fixture's database file.
    return std::make_unique<TFaceCheck>(ip, QStringLiteral("58061937"), fotoNum, limit, start, stop, id, true,
                                        pool());
}
