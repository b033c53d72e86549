#pragma once

// Enrolment from photo files: one person per file, named after the file, with the photo as
// its face. The same flow for `vlface enrol` and the window.

#include "TerminalBatch.h"

#include <QString>
#include <QStringList>

class TVlFaceDriver;

// The file name without folder, cut at its last ".": "a.b.png" gives "a.b".
QString personNameOf(const QString& path);

// A person id for a new person: a random number in 0 .. 16777214.
QString randomPersonId();

// Creates a person for every file in `paths` on the terminal `driver` points at and gives it
// the photo as face (photo preparation on, a fresh random id per file, the person's name on
// the client's log lines). An answer the person record cannot take fails that file only.
// ok when every file was enrolled; done / tried count the files; data is
// {"enrolled":DONE,"files":TRIED} on success. The client's CheckPhoto is left as it was.
TerminalOutcome enrolOnTerminal(TVlFaceDriver& driver, const QStringList& paths);
