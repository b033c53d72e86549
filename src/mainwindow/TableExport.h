#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// Replaces `path` with `bytes` through a temporary file in the same folder.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
