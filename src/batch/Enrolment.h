#pragma once

// Enrolment from photo files: one person per file, named after the file, with the photo as
// its face. The same flow for `vlface enrol` and the window.

#include "TerminalBatch.h"

#include <QString>
#include <QStringList>

#include <QList>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

class TVlFaceDriver;

// The file name without folder, cut at its last ".": "a.b.png" gives "a.b".
QString personNameOf(const QString& path);

// A photo file as the system names it and as people read its name. On Linux a file name is
// any bytes: one that is not UTF-8 is still opened by its own bytes, and shown with those
// bytes as \xNN.
struct TPhotoFile {
    std::filesystem::path native;  // opens the file
    QString shown;                 // for logs, reports and the person's name
};
// A file name as the command line gives it: the system's own bytes.
TPhotoFile photoFileFromNative(const std::string& name);
// A file name as Qt gives it (a file dialog).
TPhotoFile photoFileFromPath(const QString& path);
// Why the file cannot be enrolled, checked before any terminal is touched; empty when it can:
// it must exist and be a regular file within the upload cap. The texts name the file.
QString photoFileProblem(const TPhotoFile& file);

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

// Reads the file and prepares the picture as the photo check does (large pictures scaled down).
TPreparedPhoto preparePhotoFile(const TPhotoFile& file);
TPreparedPhoto preparePhotoFile(const QString& path);

// Prepares the files of a run in order, the next one while the current one is uploaded, so
// that the terminals never wait for a picture the processor could have made ready.
class TPhotoPipeline {
public:
    explicit TPhotoPipeline(QList<TPhotoFile> files, int lookahead = 1);
    explicit TPhotoPipeline(const QStringList& paths, int lookahead = 1);
    ~TPhotoPipeline();
    TPhotoPipeline(const TPhotoPipeline&) = delete;
    TPhotoPipeline& operator=(const TPhotoPipeline&) = delete;

    int size() const { return int(m_files.size()); }
    // The prepared photo `index`; blocks until it is ready. Any thread.
    TPreparedPhoto photo(int index);
    // The photo is no longer needed: its memory goes back.
    void release(int index);

private:
    void launch(int index);  // m_mutex held

    QList<TPhotoFile> m_files;
    int m_lookahead;
    std::mutex m_mutex;
    std::vector<std::shared_future<TPreparedPhoto>> m_photos;
};

// What became of one photo on one terminal.
struct TEnrolResult {
    bool ok = false;
    bool unread = false;   // the file could not be read: nothing was sent
    bool created = false;  // a person was created for it ...
    bool removed = false;  // ... and deleted again because its photo was refused
    QString id;            // the id the person was created with
    QString code;          // the terminal's failure code
    QString error;         // the catalogue text, or why nothing was sent
};

// A file that was not enrolled on a terminal.
struct TEnrolFailure {
    QString terminal;      // the client's Address(): host:port
    QString file;          // TPhotoFile::shown
    QString code;          // the terminal's code; empty when there was none
    QString text;          // the catalogue text of code, or why the file failed without one
    bool removed = false;  // the person created for it was deleted again
    QString leftId;        // the id of a person created for it that could not be deleted
};

// What `vlface enrol` prints after the terminals' result lines. Plain: one line per failed
// file ("ADDR failed FILE: CODE TEXT"), every piece kept to its line, then
// "enrolled: DONE of TRIED". JSON: one object of its own kind,
// {"kind":"summary","enrolled":DONE,"attempted":TRIED,
//  "failed":[{"terminal","file","code","text","removed","leftPersonId"}]} (leftPersonId null unless
// a person without photo stayed behind).
QString enrolSummary(int done, int tried, const QList<TEnrolFailure>& failures, bool json);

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
// {"enrolled":DONE,"files":TRIED} on success; otherwise code / error are those of the last
// file the terminal refused, or of the last failed file when it refused none. Each failed file
// is added to `failures` when given. The client's CheckPhoto is left
// as it was.
TerminalOutcome enrolOnTerminal(TVlFaceDriver& driver, const QList<TPhotoFile>& files,
                                QList<TEnrolFailure>* failures = nullptr);
TerminalOutcome enrolOnTerminal(TVlFaceDriver& driver, const QStringList& paths);
