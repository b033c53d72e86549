#pragma once

#include "BatchOps.h"

#include <QString>
#include <QUrl>

#include <functional>

// Where the photo-uniqueness analysis finds the access-control database.
struct TAnalysisDatabase {
    QString serverConfigFile;  // the access-control server's configuration (SQL Server and login)
    QString standIn;           // when set, this SQLite file is read in place of SQL Server
    int timeoutMs = 0;         // per comparison on a terminal
};

class TDialogs;
class TTerminalListModel;
class TVlFaceDriver;
class TVlFaceDriverHttpServer;

// What a side-bar panel's or the list menu's commands may ask of the window, and nothing more.
class TPanelHost {
public:
    using Then = std::function<void(bool stopped)>;
    using Action = std::function<void(TVlFaceDriver& client)>;

    virtual ~TPanelHost() = default;

    // The window's own client: the terminal it addressed last, and the working records
    // (configuration, temperature) that runs send.
    virtual TVlFaceDriver& client() = 0;
    // Runs an operation on the ticked rows (every row with AllRows); false after the error
    // box when there is none. `then` follows once the run has ended.
    virtual bool RunBatch(TBatchOp Op, bool AllRows, Then then = {}) = 0;
    // The same for a command of the caller's own: `action` runs per ticked row on a worker's
    // client pointed at the row, and the row shows its result as with RunBatch.
    using RowAction = std::function<TBatchRowResult(TVlFaceDriver& client, const QString& ip)>;
    virtual bool RunOnRows(RowAction action, Then then = {}) = 0;
    // Runs `action` against the terminal the client addressed last, off the user-interface
    // thread, with the client's records; they come back changed as the action left them.
    // With no terminal addressed yet, `then` follows at once.
    virtual void RunOnClient(Action action, Then then) = 0;
    // The same against `address` with the terminal password field's password: the client is
    // pointed there afterwards, as if it had sent the request itself.
    virtual void RunOnTerminal(const QString& address, Action action, Then then) = 0;
    // Whether a run is going: commands that talk to terminals wait until it ends.
    virtual bool isBusy() = 0;
    virtual TDialogs& dialogs() = 0;
    // A line in the log pane.
    virtual void log(const QString& line) = 0;

    // The list: rows, ticks and addresses; and the grid's current data row (-1 for none).
    virtual TTerminalListModel& terminals() = 0;
    virtual int currentRow() = 0;
    // The window's firmware and callback server (it may not be listening).
    virtual TVlFaceDriverHttpServer& firmwareServer() = 0;
    // Fields of the window that runs read.
    virtual void setAttendanceStatus(bool on) = 0;
    virtual void setScreenSaverFile(const QString& path) = 0;
    virtual void setLogoFile(const QString& path) = 0;
    // "Заставка через, м." of the recognition group.
    virtual void setScreenSaverMinutes(int minutes) = 0;
    // The folder of the program file, where the exports go, and the settings folder, where
    // they go when the program's folder cannot be written.
    virtual QString programFolder() = 0;
    virtual QString settingsFolder() = 0;
    // Opens an address or a file with the system's default program.
    virtual void openUrl(const QUrl& url) = 0;
    // The text of the terminal password field.
    virtual QString terminalPassword() = 0;
    virtual TAnalysisDatabase analysisDatabase() = 0;
};
