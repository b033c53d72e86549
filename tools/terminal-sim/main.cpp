// vlface-terminal-sim: face-recognition terminals on loopback, for trying the tools
// without hardware.
#include "TerminalSim.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Face-recognition terminal simulator (loopback only)"};
    int count = 1;
    std::string listen;
    std::string pass = "58061937";
    SimFaults faults;
    std::string faultBody;
    app.add_option("--count", count, "terminals on 127.0.0.2, 127.0.0.3, ... port 8090 each")->check(CLI::Range(1, 250));
    app.add_option("--listen", listen, "one terminal at ADDR:PORT instead");
    app.add_option("--pass", pass, "interface password");
    app.add_option("--delay", faults.delayMs, "wait this many milliseconds before every answer");
    app.add_flag("--hang", faults.hang, "accept connections and never answer");
    app.add_option("--status", faults.status, "answer every command with this HTTP status");
    app.add_option("--body", faultBody, "body of the --status answer");
    app.add_flag("--close-mid-answer", faults.closeMidAnswer, "send half an answer, then close");
    CLI11_PARSE(app, argc, argv);
    faults.body = QString::fromStdString(faultBody);

    std::vector<std::unique_ptr<TerminalSim>> sims;
    QString error;
    if (!listen.empty()) {
        const QString l = QString::fromStdString(listen);
        const qsizetype colon = l.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        TerminalSim::Options o;
        o.address = colon < 0 ? l : l.left(colon);
        o.port = colon < 0 ? 8090 : quint16(l.mid(colon + 1).toUInt(&ok));
        if (colon >= 0 && !ok) {
            std::cerr << "vlface-terminal-sim: --listen expects ADDR:PORT\n";
            return 2;
        }
        o.pass = QString::fromStdString(pass);
        sims.push_back(std::make_unique<TerminalSim>(o));
    } else {
        for (int i = 0; i < count; ++i) {
            TerminalSim::Options o;
            o.address = QStringLiteral("127.0.0.%1").arg(i + 2);
            o.pass = QString::fromStdString(pass);
            sims.push_back(std::make_unique<TerminalSim>(o));
        }
    }
    for (auto& sim : sims) {
        if (!sim->start(&error)) {
            std::cerr << "vlface-terminal-sim: " << error.toStdString() << '\n';
            return 1;
        }
        sim->setFaults(faults);
        std::cout << "terminal listening on " << sim->hostPort().toStdString() << std::endl;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& sim : sims)
        sim->stop();
    return 0;
}
