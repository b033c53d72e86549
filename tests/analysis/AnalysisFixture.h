#pragma once

#include "DbConnection.h"
#include "DemoDb.h"
#include "TerminalSim.h"
#include "Thread.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The event loop the workers' reports need.
void ensureApplication();

// Everything a worker reported, in arrival order.
struct WorkerEvents {
    QList<qint64> thr;
    int progress = 0;
    QList<TInfo> infos;
    QStringList comments;
    int total() const { return int(thr.size()) + progress + int(infos.size()) + int(comments.size()); }
};

void bindEvents(TFaceCheck& worker, WorkerEvents& events);
// Waits (serving events) until the worker's thread ended; false after `ms`.
bool waitFinished(TFaceCheck& worker, int ms = 30000);
// "Last First" of each first and second employee, as "A~B".
QStringList pairs(const QList<TInfo>& infos);

// A scratch database and simulated terminals for one test.
class AnalysisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override;

    QString dbFile() const { return m_dir.filePath(QStringLiteral("vl.db")); }
    DemoDbWriter& db() { return m_writer; }
    // Employee "id" with last name `last` (first name "F") and, when given, photo 1.
    void employee(const QString& id, const QString& last, const QByteArray& photo1 = {});
    std::shared_ptr<TVlConnectionPool> pool();
    TerminalSim& sim(int index = 0);  // started on 127.0.0.(20 + index), a free port
    int simCommands(int index = 0);
    std::unique_ptr<TFaceCheck> worker(const QString& ip, qint32 start, qint32 stop, qint32 limit = 90,
                                       qint32 id = 0, qint32 fotoNum = 1);

    QTemporaryDir m_dir;
    DemoDbWriter m_writer;
    std::vector<std::unique_ptr<TerminalSim>> m_sims;
};
