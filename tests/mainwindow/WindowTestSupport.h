#pragma once

// The real main window under the offscreen platform, answered by a script instead of a user.

#include "Dialogs.h"
#include "MainWindow.h"
#include "TerminalListModel.h"
#include "TerminalSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <mutex>

// Answers the window's questions from queues filled by the test, and records every one.
class ScriptedDialogs : public TDialogs {
public:
    struct Answer {
        bool ok = true;
        QString text;
    };

    void ErrorMessage(const QString& text) override { errors << text; }
    bool ConfirmMessage(const QString& text) override
    {
        confirms << text;
        return confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
    }
    bool QueryText(const QString& caption, const QString& prompt, const QString& initial, QString& value) override
    {
        queries << caption + QLatin1Char('|') + prompt + QLatin1Char('|') + initial;
        if (queryAnswers.isEmpty()) {
            value = initial;
            return false;
        }
        const Answer a = queryAnswers.takeFirst();
        value = a.ok ? a.text : initial;
        return a.ok;
    }
    QStringList OpenFiles(const QString&, bool) override { return openAnswers.isEmpty() ? QStringList() : openAnswers.takeFirst(); }
    QString SaveFile(const QString&) override { return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst(); }

    QStringList errors;
    QStringList confirms;
    QStringList queries;
    QList<bool> confirmAnswers;
    QList<Answer> queryAnswers;
    QList<QStringList> openAnswers;
    QStringList saveAnswers;
};

// Simulated terminals on port 8090 of a block of loopback addresses no other test uses, so
// that they can be typed into the add-by-address dialog as users type them.
std::unique_ptr<TerminalSimFarm> startTerminalsOn8090(int count);

// A simulated terminal's state (its GET /sim/state answer), the ids of the persons it holds,
// and a person created on it directly.
nlohmann::json stateOf(const TerminalSim& sim);
QStringList personIds(const TerminalSim& sim);
void addPerson(const TerminalSim& sim, const QString& id);

// Records the successful commands a simulated terminal answered, in order.
class CommandLog {
public:
    void attach(TerminalSim& sim);
    QStringList paths() const;
    QList<std::pair<QString, QStringList>> commands() const;  // path and "name=value" fields
    int count(const QString& path) const;

private:
    mutable std::mutex m_mutex;
    QList<std::pair<QString, QStringList>> m_commands;
};

class WindowFixture : public ::testing::Test {
protected:
    TForm1Options options(int timeoutMs = 1500) const;
    void open(int timeoutMs = 1500);
    void reopen();                               // closes and creates the window again
    bool waitIdle(int timeoutMs = 30000) const;  // until no run is going
    void addRow(const QString& address) const;   // a row as a refresh would put it
    QString cell(int row, int column) const;
    QString state(int row) const;
    TTerminalListModel& list() const { return *window->terminalList(); }
    QString settingsFile() const;

    QTemporaryDir dir;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TForm1> window;
    mutable QList<QUrl> openedUrls;  // what the window asked the system to open
};
