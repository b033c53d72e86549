#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemModel;

// A table of texts as the exports write it: one header row and the data rows.
struct TTextTable {
    QStringList header;
    QList<QStringList> rows;
};

// The texts a model shows (display role), header row included.
TTextTable textTableOf(const QAbstractItemModel& model);

// Writes `table` as an HTML page (UTF-8, every cell escaped) or as CSV (RFC 4180 quoting, CR LF
// line ends, UTF-8 with a byte-order mark so that spreadsheet programs read Cyrillic). The file
// is replaced atomically; false and the reason in *error when it cannot be written.
bool exportHtml(const QString& path, const TTextTable& table, QString* error = nullptr, const QString& title = {});
bool exportCsv(const QString& path, const TTextTable& table, QString* error = nullptr);

// The same texts, for callers that put them elsewhere.
QByteArray htmlBytes(const TTextTable& table, const QString& title = {});
QByteArray csvBytes(const TTextTable& table);

// Where an export went: `path` is empty when it could not be written anywhere (`error` says
// why); `folderError` says why the first folder was passed over.
struct TExportPlace {
    QString path;
    QString folderError;
    QString error;
    bool movedToFallback() const { return !path.isEmpty() && !folderError.isEmpty(); }
};

// Writes the file `name` with `write` into `folder` or, when that folder cannot be written (an
// installed program's folder often cannot), into `fallback`, created when missing.
TExportPlace exportWithFallback(const QString& name, const QString& folder, const QString& fallback,
                                const std::function<bool(const QString& path, QString* error)>& write);

// Replaces `path` with `bytes` through a temporary file in the same folder.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
