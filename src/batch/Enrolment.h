#pragma once

// Enrolment from photo files: one person per file, named after the file, with the photo as
// its face. The same flow for `vlface enrol` and the window.

#include "TerminalBatch.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <mutex>
#include <vector>

class TVlFaceDriver;

// The file name without folder, cut at its last ".": "a.b.png" gives "a.b".
QString personNameOf(const QString& path);

// A person id for a new person: a random number in 0 .. 16777214.
QString randomPersonId();
// Tests replace the draw to provoke an id the terminal already holds; empty restores it.
void setPersonIdSource(std::function<QString()> source);

// A photo file read and prepared once, for every terminal it goes to.
struct TPreparedPhoto {
    QString path;
    QString personName;  // the file name without folder, cut at its last "."
    QString base64;      // the prepared picture as the terminal takes it; empty when unreadable
    QString error;       // why the file could not be read
};

// Reads `path` and prepares the picture as the photo check does (large pictures scaled down).
TPreparedPhoto preparePhotoFile(const QString& path);

// Prepares the files of a run in order, the next one while the current one is uploaded, so
// that the terminals never wait for a picture the processor could have made ready.
class TPhotoPipeline {
public:
    explicit TPhotoPipeline(QStringList paths, int lookahead = 1);
    ~TPhotoPipeline();
    TPhotoPipeline(const TPhotoPipeline&) = delete;
    TPhotoPipeline& operator=(const TPhotoPipeline&) = delete;

    int size() const { return int(m_paths.size()); }
    // The prepared photo `index`; blocks until it is ready. Any thread.
    TPreparedPhoto photo(int index);
    // The photo is no longer needed: its memory goes back.
    void release(int index);

private:
    void launch(int index);  // m_mutex held

    QStringList m_paths;
    int m_lookahead;
    std::mutex m_mutex;
    std::vector<std::shared_future<TPreparedPhoto>> m_photos;
};

// What became of one photo on one terminal.
struct TEnrolResult {
    bool ok = false;
    bool created = false;  // a person was created for it ...
    bool removed = false;  // ... and deleted again because its photo was refused
    QString id;            // the id the person was created with
    QString code;          // the terminal's failure code
    QString error;         // the catalogue text, or why nothing was sent
};

// Ids drawn for one photo before giving up when the terminal says each is taken.
inline constexpr int kEnrolIdTries = 3;

// Creates a person named after the photo with a random id on the terminal `client` points
// at, and gives it the photo as face. An id the terminal already holds is drawn afresh (a few
// times); a refused photo deletes the person again, so no faceless person stays behind.
TEnrolResult enrolPhoto(TVlFaceDriver& client, const TPreparedPhoto& photo);

// Creates a person for every file in `paths` on the terminal `driver` points at and gives it
// the photo as face (photo preparation on, a fresh random id per file, the person's name on
// the client's log lines). An answer the person record cannot take fails that file only.
// ok when every file was enrolled; done / tried count the files; data is
// {"enrolled":DONE,"files":TRIED} on success. The client's CheckPhoto is left as it was.
TerminalOutcome enrolOnTerminal(TVlFaceDriver& driver, const QStringList& paths);
