/*
 * Starts several simulated terminals on consecutive IPv4 addresses, all on the same port, and
 * keeps them in a list. If any terminal fails to start, the farm stops every terminal in the list
 * and reports failure.
 */
#include "TerminalSim.h"

#include <QHostAddress>

bool TerminalSimFarm::start(int count, const QString& firstAddress, quint16 port, const QString& pass, QString* error)
{
    TerminalSim::Options o;
    o.address = firstAddress;
    o.port = port;
    o.pass = pass;
    return start(count, o, error);
}

bool TerminalSimFarm::start(int count, const TerminalSim::Options& options, QString* error)
{
    const quint32 first = QHostAddress(options.address).toIPv4Address();
    for (int i = 0; i < count; ++i) {
        TerminalSim::Options o = options;
        o.address = QHostAddress(first + quint32(i)).toString();
        auto sim = std::make_unique<TerminalSim>(o);
        // The terminal that failed is never added to the list; its destructor stops it when `sim`
        // goes out of scope.
        if (!sim->start(error)) {
            stop();
            return false;
        }
        m_terminals.push_back(std::move(sim));
    }
    return true;
}

void TerminalSimFarm::stop()
{
    for (auto& t : m_terminals)
        t->stop();
    // Clearing the list destroys the terminals, and each destructor calls `stop` again.
    m_terminals.clear();
}
