#pragma once

#include "BatchOps.h"

#include <QString>

#include <functional>

class TDialogs;
class TVlFaceDriver;

// What a side-bar panel's commands may ask of the window, and nothing more.
class TPanelHost {
public:
    using Then = std::function<void(bool stopped)>;

    virtual ~TPanelHost() = default;

    // The window's own client: the terminal it addressed last, and the working records
    // (configuration, temperature) that runs send.
    virtual TVlFaceDriver& client() = 0;
    // Runs an operation on the ticked rows (every row with AllRows); false after the error
    // box when there is none. `then` follows once the run has ended.
    virtual bool RunBatch(TBatchOp Op, bool AllRows, Then then = {}) = 0;
    // Runs `action` against the terminal the client addressed last, off the user-interface
    // thread, with the client's records; they come back changed as the action left them.
    // With no terminal addressed yet, `then` follows at once.
    virtual void RunOnClient(std::function<void(TVlFaceDriver& client)> action, Then then) = 0;
    virtual TDialogs& dialogs() = 0;
    // A line in the log pane.
    virtual void log(const QString& line) = 0;
};
