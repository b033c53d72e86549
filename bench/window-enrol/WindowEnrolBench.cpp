// Enrolment of 20 camera-sized photos (6000 x 4000 JPEG, generated before timing) onto 4
// simulated terminals: the window's photo command against one terminal at a time with every
// photo read and prepared again for each terminal (enrolOnTerminal per terminal), both measured
// in this run. Between runs every person is deleted so that both start alike. Checks the counts
// (the outcomes, the window's summary line, the persons with a face on each terminal). Prints
// the figures and the goal; exits 1 when it is missed or a count is wrong. An argument sets the
// number of rounds (baseline then window in each; the goal takes the median of the rounds'
// ratios, since each pair runs under the same load of the machine).
#include "Enrolment.h"
#include "MainWindow.h"
#include "TerminalListModel.h"
#include "TerminalSim.h"
#include "VlFaceDriver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <vector>

namespace {

constexpr int kPhotos = 20;
constexpr int kTerminals = 4;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kClientTimeoutMs = 8000;
constexpr int kRunLimitMs = 600000;  // a run that never ends must not hold the bench forever
constexpr double kGoal = 0.2;

// A photo-like picture: a smooth gradient with sensor noise everywhere, a few shapes and some
// bands of strong noise, different for each index. The noise gives files of about the size a
// 24-megapixel camera writes (5 to 6 MB), so that the decoder has a real photo's entropy to
// work through.
bool writePhoto(const QString& path, int index)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    quint32 seed = 0x9e3779b9u * quint32(index + 1);
    const int shiftR = (index * 37) % 256, shiftG = (index * 91) % 256, shiftB = (index * 53) % 256;
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Of every 97 rows, 6 are strong noise, as foliage or fabric would be.
        const bool rough = (y + index * 13) % 97 < 6;
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = rough ? int(seed >> 25) - 64 : int(seed >> 28) - 8;
            const int r = ((x * 255) / kWidth + shiftR) % 256 + noise;
            const int g = ((y * 255) / kHeight + shiftG) % 256 + noise;
            const int b = (((x + y) * 255) / (kWidth + kHeight) + shiftB) % 256 + noise;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int s = 0; s < 6; ++s) {
            const int k = index * 7 + s;
            const QColor c((k * 71) % 256, (k * 113) % 256, (k * 29) % 256);
            p.setBrush(c);
            p.setPen(QPen(c.darker(150), 12));
            const QRect box((k * 733) % (kWidth - 1200), (k * 419) % (kHeight - 1000), 400 + (k * 97) % 800,
                            300 + (k * 61) % 700);
            if (s % 2)
                p.drawEllipse(box);
            else
                p.drawRect(box);
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(img);
}

// Files written on both cores, since generation is not what is measured.
QStringList makePhotos(const QString& folder)
{
    QStringList paths;
    for (int i = 0; i < kPhotos; ++i)
        paths << QDir(folder).filePath(QStringLiteral("photo_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')));
    std::vector<std::future<bool>> workers;
    for (int w = 0; w < 2; ++w)
        workers.push_back(std::async(std::launch::async, [&paths, w] {
            bool ok = true;
            for (int i = w; i < kPhotos; i += 2)
                ok = writePhoto(paths[i], i) && ok;
            return ok;
        }));
    bool ok = true;
    for (auto& f : workers)
        ok = f.get() && ok;
    return ok ? paths : QStringList();
}

// Persons with at least one face on a terminal, from its state.
int personsWithFace(const TerminalSim& sim)
{
    const QJsonArray persons = QJsonDocument::fromJson(sim.stateJson().toUtf8()).object().value(QStringLiteral("persons")).toArray();
    int n = 0;
    for (const QJsonValue& p : persons)
        n += p.toObject().value(QStringLiteral("faces")).toArray().isEmpty() ? 0 : 1;
    return n;
}

int personCount(const TerminalSim& sim)
{
    return int(QJsonDocument::fromJson(sim.stateJson().toUtf8()).object().value(QStringLiteral("persons")).toArray().size());
}

// Both runs start from terminals without persons, through the terminal's own command.
bool deleteAllPersons(TerminalSimFarm& farm)
{
    bool ok = true;
    for (auto& sim : farm.terminals()) {
        TVlFaceDriver client(kClientTimeoutMs);
        client.SetDrviverIp(sim->hostPort());
        ok = client.PersonDelete(QStringLiteral("-1")) && personCount(*sim) == 0 && ok;
    }
    return ok;
}

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;  // std::clock: the whole process's processor time on Linux, simulators included
    bool ended = true;
    int enrolled = 0;     // as the run itself reports it
    int withFace = 0;     // as the terminals hold it
    int persons = 0;
    int errorBoxes = 0;
    bool countsRight = false;
};

void countOnTerminals(TerminalSimFarm& farm, Result& r)
{
    for (auto& sim : farm.terminals()) {
        r.withFace += personsWithFace(*sim);
        r.persons += personCount(*sim);
    }
}

Result baselineRun(TerminalSimFarm& farm, const QStringList& photos)
{
    Result r;
    bool each = true;
    QElapsedTimer clock;
    clock.start();
    const std::clock_t cpu = std::clock();
    for (auto& sim : farm.terminals()) {
        TVlFaceDriver client(kClientTimeoutMs);
        client.SetDrviverIp(sim->hostPort());
        const TerminalOutcome o = enrolOnTerminal(client, photos);
        r.enrolled += o.done;
        if (!o.ok || o.done != kPhotos || o.tried != kPhotos) {
            each = false;
            std::fprintf(stderr, "baseline: %s: %d of %d (%s %s)\n", qPrintable(sim->hostPort()), o.done, o.tried,
                         qPrintable(o.code), qPrintable(o.error));
        }
    }
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    countOnTerminals(farm, r);
    r.countsRight = each && r.enrolled == kPhotos * kTerminals && r.withFace == kPhotos * kTerminals
        && r.persons == kPhotos * kTerminals;
    return r;
}

Result windowRun(TerminalSimFarm& farm, const QStringList& photos)
{
    QTemporaryDir settings;
    auto dialogs = std::make_shared<TUnattendedDialogs>();
    dialogs->filesToOpen = photos;
    TForm1Options options;
    options.appDataFolder = settings.filePath(QStringLiteral("appdata"));
    options.preferencesFile = settings.filePath(QStringLiteral("preferences.ini"));
    options.dialogs = dialogs;
    options.serverPort = 0;
    TForm1 window(options);
    window.show();
    for (auto& sim : farm.terminals()) {
        TDriverInfo info;
        info.ip = sim->hostPort();
        window.terminalList()->PutTerminalRow(info);
    }
    window.SelectAllClick();

    Result r;
    QEventLoop loop;
    QObject::connect(&window, &TForm1::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    const std::clock_t cpu = std::clock();
    window.PhotosClick();
    if (window.isRunning())
        loop.exec();
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    r.ended = !window.isRunning();

    const QString summary = QStringLiteral("Всего обработано: ");
    const QStringList lines = window.logPane()->toPlainText().split(QLatin1Char('\n'));
    r.enrolled = -1;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(summary);
        if (at >= 0)
            r.enrolled = line.mid(at + summary.size()).trimmed().toInt();
    }
    r.errorBoxes = dialogs->errors;
    window.close();
    countOnTerminals(farm, r);
    r.countsRight = r.ended && r.enrolled == kPhotos * kTerminals && r.withFace == kPhotos * kTerminals
        && r.persons == kPhotos * kTerminals && r.errorBoxes == 0;
    if (r.enrolled != kPhotos * kTerminals)
        std::fprintf(stderr, "window log:\n%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1);

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    QElapsedTimer genClock;
    genClock.start();
    const QStringList photos = makePhotos(folder.path());
    if (photos.isEmpty()) {
        std::fprintf(stderr, "the photos could not be written\n");
        return 2;
    }
    qint64 bytes = 0;
    for (const QString& p : photos)
        bytes += QFileInfo(p).size();
    std::printf("%d photos %dx%d JPEG, %.1f MB on average (written in %.1f s), %d simulated terminals\n", kPhotos,
                kWidth, kHeight, double(bytes) / kPhotos / 1e6, double(genClock.nsecsElapsed()) / 1e9, kTerminals);
    std::fflush(stdout);

    TerminalSim::Options simOptions;
    simOptions.address = QStringLiteral("127.0.0.111");
    simOptions.port = 0;
    TerminalSimFarm farm;
    QString error;
    if (!farm.start(kTerminals, simOptions, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 2;
    }

    std::vector<double> baseTimes, windowTimes, baseCpu, windowCpu, ratios;
    bool countsRight = true, cleared = true, ended = true;
    int errorBoxes = 0;
    for (int round = 0; round < rounds; ++round) {
        cleared = deleteAllPersons(farm) && cleared;
        const Result base = baselineRun(farm, photos);
        cleared = deleteAllPersons(farm) && cleared;
        const Result win = windowRun(farm, photos);
        baseTimes.push_back(base.seconds);
        windowTimes.push_back(win.seconds);
        baseCpu.push_back(base.cpuSeconds);
        windowCpu.push_back(win.cpuSeconds);
        ratios.push_back(base.seconds > 0 ? win.seconds / base.seconds : 0);
        countsRight = countsRight && base.countsRight && win.countsRight;
        ended = ended && win.ended;
        errorBoxes += win.errorBoxes;
        // Processor time over wall time shows how many cores a run had; the window's run needs both.
        std::printf("round %d: baseline %6.2f s (processor %5.2f s, %.1f cores), window %6.2f s%s (processor %5.2f s, "
                    "%.1f cores), ratio %.3f; baseline enrolled %d, window summary %d; persons with a face %d/%d after "
                    "baseline, %d/%d after window\n",
                    round + 1, base.seconds, base.cpuSeconds, base.cpuSeconds / std::max(base.seconds, 1e-9), win.seconds,
                    win.ended ? "" : " (did not end)", win.cpuSeconds, win.cpuSeconds / std::max(win.seconds, 1e-9),
                    ratios.back(), base.enrolled, win.enrolled, base.withFace, base.persons, win.withFace, win.persons);
        std::fflush(stdout);
    }
    farm.stop();

    const double baseline = median(baseTimes);
    const double window = median(windowTimes);
    const double ratio = median(ratios);
    const int pairs = kPhotos * kTerminals;
    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  baseline (one terminal at a time, each photo prepared per terminal): %6.2f s, processor %6.2f s  (%.0f ms a photo and terminal)\n",
                baseline, median(baseCpu), baseline * 1000 / pairs);
    std::printf("  window   (photo command on %d ticked rows):                           %6.2f s, processor %6.2f s  (%.0f ms a photo and terminal)\n",
                kTerminals, window, median(windowCpu), window * 1000 / pairs);
    std::printf("counts %s (%d photo/terminal pairs a run); persons cleared between runs: %s; error boxes: %d\n",
                countsRight ? "right" : "WRONG", pairs, cleared ? "yes" : "NO", errorBoxes);
    const bool met = ratio > 0 && ratio <= kGoal;
    std::printf("goal: window/baseline <= %.1f (median of %d rounds): %.3f %s\n", kGoal, rounds, ratio,
                met ? "met" : "MISSED");
    return met && countsRight && cleared && ended ? 0 : 1;
}
