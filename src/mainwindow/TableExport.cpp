/*
 * Turns a model's display texts into a TTextTable, renders it as HTML or CSV bytes, and writes the
 * bytes through QSaveFile. exportHtml and exportCsv chain these steps, and exportWithFallback
 * takes either as its write callback, trying a second folder when the first fails.
 */
#include "TableExport.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QSaveFile>

namespace {

const QLatin1String kCrLf("\r\n");

// Quotes only when the text holds a quote, comma, CR or LF, doubling inner quotes: a"b,c becomes
// "a""b,c".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString htmlRow(const QStringList& cells, QLatin1String tag)
{
    QString row = QStringLiteral("<tr>");
    // Each cell is escaped; tag is th for the header row and td for data rows.
    for (const QString& cell : cells)
        row += QLatin1Char('<') + tag + QLatin1Char('>') + cell.toHtmlEscaped() + QLatin1String("</") + tag + QLatin1Char('>');
    return row + QLatin1String("</tr>") + kCrLf;
}

}  // namespace

TTextTable textTableOf(const QAbstractItemModel& model)
{
    TTextTable table;
    // The header and every row use the same column count, so rows line up. Only top-level rows are
    // read, since the indexes have no parent.
    const int columns = model.columnCount();
    for (int c = 0; c < columns; ++c)
        table.header << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << model.data(model.index(r, c), Qt::DisplayRole).toString();
        table.rows << cells;
    }
    return table;
}

QByteArray htmlBytes(const TTextTable& table, const QString& title)
{
    QString page = QStringLiteral("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>")
                   + title.toHtmlEscaped() + QStringLiteral("</title>\r\n</head>\r\n<body>\r\n<table border=\"1\">\r\n");
    page += htmlRow(table.header, QLatin1String("th"));
    for (const QStringList& row : table.rows)
        page += htmlRow(row, QLatin1String("td"));
    page += QStringLiteral("</table>\r\n</body>\r\n</html>\r\n");
    return page.toUtf8();
}

QByteArray csvBytes(const TTextTable& table)
{
    QString text;
    const auto line = [&text](const QStringList& cells) {
        QStringList fields;
        for (const QString& cell : cells)
            fields << csvField(cell);
        text += fields.join(QLatin1Char(',')) + kCrLf;
    };
    line(table.header);
    for (const QStringList& row : table.rows)
        line(row);
    // The byte-order mark is prepended once, before the header line.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // Fills *error only when a pointer was given, and always yields false.
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Flush and check before commit: commit does not notice a buffered write the system cut
    // short, and would rename the truncated file over the old one.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();  // discards the temporary file
        return fail(reason);
    }
    // commit renames the temporary file over path; when it fails, the old file stays as it was.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool exportHtml(const QString& path, const TTextTable& table, QString* error, const QString& title)
{
    return writeFileAtomically(path, htmlBytes(table, title), error);
}

bool exportCsv(const QString& path, const TTextTable& table, QString* error) { return writeFileAtomically(path, csvBytes(table), error); }

TExportPlace exportWithFallback(const QString& name, const QString& folder, const QString& fallback,
                                const std::function<bool(const QString& path, QString* error)>& write)
{
    TExportPlace place;
    // The first folder's failure stays in folderError even when the fallback succeeds;
    // movedToFallback reads it.
    const QString first = QDir(folder).filePath(name);
    if (write(first, &place.folderError)) {
        place.path = first;
        return place;
    }
    // A failed mkpath is not checked here; it shows up as the second write's error.
    QDir().mkpath(fallback);
    const QString second = QDir(fallback).filePath(name);
    // When both writes fail, path stays empty and error holds the second reason.
    if (write(second, &place.error))
        place.path = second;
    return place;
}
