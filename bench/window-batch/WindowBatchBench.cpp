// The window's restart command on 50 simulated terminals of which 10 never answer, with a
// client timeout of 1 s: the window's parallel run against the sequential one (parallel field
// at 1), each in a window of its own, measured in this run. Checks every row's state text
// after each run. Prints the figures and the goal; exits 1 when it is missed. An argument
// replaces the field's default for the parallel run.
#include "MainWindow.h"
#include "TerminalListModel.h"
#include "TerminalSim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

constexpr int kTerminals = 50;
constexpr int kHanging = 10;
constexpr int kTimeoutMs = 1000;
constexpr int kRunLimitMs = 180000;  // a run that never ends must not hold the bench forever

struct Result {
    double seconds = 0;
    bool ended = false;
    int mismatches = 0;
    int errorBoxes = 0;
    int defaultParallel = 0;
};

Result restartAll(const QStringList& terminals, const std::set<QString>& hanging, int parallel)
{
    QTemporaryDir settings;
    auto dialogs = std::make_shared<TUnattendedDialogs>();
    TForm1Options options;
    options.appDataFolder = settings.filePath(QStringLiteral("appdata"));
    options.preferencesFile = settings.filePath(QStringLiteral("preferences.ini"));
    options.dialogs = dialogs;
    options.serverPort = 0;
    options.timeoutMs = kTimeoutMs;
    TForm1 window(options);
    window.show();
    Result r;
    r.defaultParallel = window.parallelField()->value();
    for (const QString& t : terminals) {
        TDriverInfo info;
        info.ip = t;
        window.terminalList()->PutTerminalRow(info);
    }
    window.SelectAllClick();
    window.parallelField()->setValue(parallel);

    QEventLoop loop;
    QObject::connect(&window, &TForm1::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    window.RestartClick();
    if (window.isRunning())
        loop.exec();
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.ended = !window.isRunning();

    const TTerminalListModel& list = *window.terminalList();
    const int stateColumn = window.GridCols().info;
    for (int row = 0; row < list.terminalCount(); ++row) {
        const bool silent = hanging.count(list.terminal(row).ip) > 0;
        const QString expected = silent ? QStringLiteral("Ошибка ") : QStringLiteral("Перезагружен ");
        const QString state = list.cellText(row, stateColumn);
        if (!state.startsWith(expected)) {
            ++r.mismatches;
            std::fprintf(stderr, "parallel %d: row %d (%s): \"%s\", expected \"%s...\"\n", parallel, row,
                         qPrintable(list.terminal(row).ip), qPrintable(state), qPrintable(expected));
        }
    }
    if (list.terminalCount() != terminals.size())
        r.mismatches += std::abs(int(terminals.size()) - list.terminalCount());
    r.errorBoxes = dialogs->errors;
    window.close();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int parallelOverride = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;

    TerminalSim::Options simOptions;
    simOptions.address = QStringLiteral("127.0.0.101");
    simOptions.port = 0;
    TerminalSimFarm farm;
    QString error;
    if (!farm.start(kTerminals, simOptions, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 2;
    }
    // The last ten never answer, as a block of switched-off terminals at the end of a list.
    QStringList terminals;
    std::set<QString> hanging;
    for (int i = 0; i < kTerminals; ++i) {
        TerminalSim& t = *farm.terminals()[i];
        terminals << t.hostPort();
        if (i >= kTerminals - kHanging) {
            SimFaults faults;
            faults.hang = true;
            t.setFaults(faults);
            hanging.insert(t.hostPort());
        }
    }

    const Result sequential = restartAll(terminals, hanging, 1);
    const int jobs = parallelOverride > 0 ? parallelOverride : sequential.defaultParallel;
    const Result parallel = restartAll(terminals, hanging, jobs);
    farm.stop();

    const double ratio = parallel.seconds > 0 ? sequential.seconds / parallel.seconds : 0;
    constexpr double goal = 8;
    const bool ended = sequential.ended && parallel.ended;
    const int mismatches = sequential.mismatches + parallel.mismatches;
    // However the rows are shared out, some worker meets this many silent terminals in turn.
    const int timeoutsInTurn = (kHanging + jobs - 1) / jobs;
    std::printf("%d simulated terminals, %d never answer, client timeout %.1f s, parallel field default %d\n",
                kTerminals, kHanging, kTimeoutMs / 1000.0, sequential.defaultParallel);
    std::printf("sequential (parallel 1):  %6.2f s%s\n", sequential.seconds, sequential.ended ? "" : "  (did not end)");
    std::printf("parallel   (parallel %d):  %6.2f s%s  (at least %d timeouts in turn)\n", jobs, parallel.seconds,
                parallel.ended ? "" : "  (did not end)", timeoutsInTurn);
    std::printf("rows with a wrong state text: %d (sequential %d, parallel %d); error boxes: %d\n", mismatches,
                sequential.mismatches, parallel.mismatches, sequential.errorBoxes + parallel.errorBoxes);
    std::printf("goal: sequential/parallel >= %.0f: %.2f %s\n", goal, ratio, ratio >= goal ? "met" : "MISSED");
    return ratio >= goal && ended && mismatches == 0 ? 0 : 1;
}
