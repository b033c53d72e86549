// vlface-terminal-sim: face-recognition terminals on loopback, for trying the tools
// without hardware.
#include "AcsSim.h"
#include "DemoDb.h"
#include "Defaults.h"
#include "TerminalSim.h"

#include <CLI/CLI.hpp>

#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

// Signal handlers may only safely write a volatile sig_atomic_t, so this flag is the only link
// between onSignal and main, which polls it every 100 ms.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Everything the command line sets, grouped by what it concerns.
struct SimSettings {
    // Where the terminals listen.
    int count = 1;
    std::string first = "127.0.0.2";
    int port = 8090;
    // When non-empty, this replaces count, first and port with a single terminal (see
    // makeTerminals).
    std::string listen;
    // What each terminal is like.
    TerminalSim::Options terminal;
    std::string pass = vldefaults::terminalPassword().toStdString();
    bool noHardwareInterface = false;
    // Stays 0 unless --heartbeat is given, because CLI11 checks the 1..86400 range only on a
    // supplied value.
    int heartbeatSeconds = 0;
    // How they misbehave.
    SimFaults faults;
    // Kept as std::string for CLI11 and copied into faults.body as a QString once parsing is done.
    std::string faultBody;
};

void addTerminalOptions(CLI::App& app, SimSettings& s)
{
    app.add_option("--count", s.count, "terminals on consecutive addresses from --first, each on --port")->check(CLI::Range(1, 250));
    app.add_option("--first", s.first, "first address of --count terminals (loopback)")->capture_default_str();
    app.add_option("--port", s.port, "port of --count terminals")->check(CLI::Range(1, 65535))->capture_default_str();
    app.add_option("--listen", s.listen, "one terminal at ADDR:PORT instead");
    app.add_option("--pass", s.pass, "interface password");
    app.add_option("--records", s.terminal.records, "recognition records each terminal starts with")->check(CLI::Range(0, 10000000));
    app.add_option("--page-size", s.terminal.pageSize, "most records one find answer lists")->check(CLI::Range(1, 1000000));
    app.add_flag("--no-hardware-interface", s.noHardwareInterface,
                 "answer the hardware settings command as a terminal without it");
    app.add_option("--heartbeat", s.heartbeatSeconds,
                   "post a heartbeat every SECONDS to the heartbeat address a client set (loopback only)")
        ->check(CLI::Range(1, 86400));
}

void addFaultOptions(CLI::App& app, SimSettings& s)
{
    app.add_option("--delay", s.faults.delayMs, "wait this many milliseconds before every answer");
    app.add_flag("--hang", s.faults.hang, "accept connections and never answer");
    app.add_option("--status", s.faults.status, "answer every command with this HTTP status");
    app.add_option("--body", s.faultBody, "body of the --status answer");
    app.add_flag("--close-mid-answer", s.faults.closeMidAnswer, "send half an answer, then close");
}

// The terminals to run, each with its options; empty and *error set when the options are wrong.
std::vector<std::unique_ptr<TerminalSim>> makeTerminals(const SimSettings& s, std::string* error)
{
    std::vector<std::unique_ptr<TerminalSim>> sims;
    // Password and hardware-interface setting go into one base copy, so every terminal built below
    // shares them.
    TerminalSim::Options base = s.terminal;
    base.pass = QString::fromStdString(s.pass);
    base.hardwareInterface = !s.noHardwareInterface;
    if (!s.listen.empty()) {
        const QString l = QString::fromStdString(s.listen);
        const qsizetype colon = l.lastIndexOf(QLatin1Char(':'));
        bool ok = true;
        TerminalSim::Options o = base;
        o.address = colon < 0 ? l : l.left(colon);
        o.port = colon < 0 ? 8090 : quint16(l.mid(colon + 1).toUInt(&ok));
        if (!ok) {
            *error = "--listen expects ADDR:PORT";
            return {};
        }
        // --listen always yields exactly one terminal; --count, --first and --port are ignored.
        sims.push_back(std::make_unique<TerminalSim>(o));
        return sims;
    }
    QHostAddress first;
    // The address must parse, be loopback and be IPv4, so "::1" is refused even though it is
    // loopback.
    if (!first.setAddress(QString::fromStdString(s.first)) || !first.isLoopback()
        || first.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = "--first expects a loopback IPv4 address (127.x.y.z)";
        return {};
    }
    for (int i = 0; i < s.count; ++i) {
        TerminalSim::Options o = base;
        o.address = QHostAddress(first.toIPv4Address() + quint32(i)).toString();
        o.port = quint16(s.port);
        sims.push_back(std::make_unique<TerminalSim>(o));
    }
    return sims;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Face-recognition terminal simulator (loopback only)"};
    SimSettings settings;
    addTerminalOptions(app, settings);
    addFaultOptions(app, settings);
    std::string acs, acsLogin = "admin", acsPassword = "admin";
    app.add_option("--acs", acs, "also serve the access-control server's network service over HTTPS at ADDR:PORT");
    app.add_option("--acs-login", acsLogin, "login the --acs service accepts");
    app.add_option("--acs-password", acsPassword, "password the --acs service accepts");
    std::string demoDb;
    int demoEmployees = 300;
    app.add_option("--make-demo-db", demoDb, "write a demo access-control database (SQLite) to FILE and exit");
    app.add_option("--employees", demoEmployees, "active employees of --make-demo-db")->check(CLI::Range(0, 100000));
    std::string samplePhotos;
    app.add_option("--make-sample-photos", samplePhotos,
                   "write sample portraits to folder DIR (anna.jpg, a near copy anna-2.jpg, boris.jpg) and exit");
    // On a parse error or --help this returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // The two make commands run instead of any simulation; if both are given, only the demo
    // database is written.
    if (!demoDb.empty())
        return makeDemoDbCommand(QString::fromStdString(demoDb), demoEmployees);
    if (!samplePhotos.empty())
        return makeSamplePhotosCommand(QString::fromStdString(samplePhotos));
    settings.faults.body = QString::fromStdString(settings.faultBody);

    // Start every mode here.
    std::string error;
    std::vector<std::unique_ptr<TerminalSim>> sims = makeTerminals(settings, &error);
    // The vector is empty only on an option error, since --count is at least 1. That exit code is
    // 2, apart from 1 for failures to start.
    if (sims.empty()) {
        std::cerr << "vlface-terminal-sim: " << error << '\n';
        return 2;
    }
    for (auto& sim : sims) {
        QString bindError;
        if (!sim->start(&bindError)) {
            std::cerr << "vlface-terminal-sim: " << bindError.toStdString() << '\n';
            return 1;
        }
        // Every terminal gets the same faults and heartbeat period. Each address is printed once
        // it is listening.
        sim->setFaults(settings.faults);
        sim->startHeartbeat(settings.heartbeatSeconds);
        std::cout << "terminal listening on " << sim->hostPort().toStdString() << std::endl;
    }

    std::unique_ptr<AcsSim> acsSim;
    if (!acs.empty()) {
        // The server lists each terminal as it is reached: the bare address on the usual port.
        QStringList listed;
        for (auto& sim : sims)
            listed << (sim->port() == 8090 ? sim->address() : sim->hostPort());
        QString acsError;
        acsSim = AcsSim::startListing(QString::fromStdString(acs), QString::fromStdString(acsLogin),
                                      QString::fromStdString(acsPassword), listed, &acsError);
        if (!acsSim) {
            std::cerr << "vlface-terminal-sim: " << acsError.toStdString() << '\n';
            return 1;
        }
        std::cout << "access-control server listening on https://" << acsSim->hostPort().toStdString() << std::endl;
    }

    // The handlers go in only after everything has started, so a signal during startup still ends
    // the process with the default action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Sleeping in 100 ms steps means a stop request is acted on within about that time.
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The access-control service is stopped before the terminals it lists.
    if (acsSim)
        acsSim->stop();
    for (auto& sim : sims)
        sim->stop();
    return 0;
}
