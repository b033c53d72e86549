/*
 * A table model over a list of rows, each holding a tick and a TDriverInfo. GridName fixes the
 * number of each column and the header texts, and data, headerData and cellText read through those
 * numbers. PutTerminalRow finds a row by exact address or appends one. FillTerminalRow then merges
 * in only the non-empty values, so a sparse refresh does not erase cells that are already known.
 * Ticks change through setData (from the view), setTicked or setAllTicked. tickedRows gives row
 * indices in list order, and they remain valid because rows are only appended.
 */
#include "TerminalListModel.h"

namespace {
// Eight columns, numbered 0 to 7 by GridName; the first one holds only the tick.
constexpr int kColumns = 8;
}

TTerminalListModel::TTerminalListModel(QObject* parent) : QAbstractTableModel(parent) { GridName(); }

void TTerminalListModel::GridName()
{
    m_cols.checkbox = 0;
    m_cols.ip = 1;
    m_cols.faceCount = 2;
    m_cols.personCount = 3;
    m_cols.version = 4;
    m_cols.deviceKey = 5;
    m_cols.contrname = 6;
    m_cols.info = 7;
    m_cols.contrid = 0;  // kept, not shown
    // Eight empty strings, so the tick column's header text stays empty and only its accessible
    // name is set in headerData.
    m_headers = QStringList(kColumns);
    m_headers[m_cols.ip] = QStringLiteral("IP");
    m_headers[m_cols.faceCount] = QStringLiteral("Фото");
    m_headers[m_cols.personCount] = QStringLiteral("Персон");
    m_headers[m_cols.version] = QStringLiteral("Версия");
    m_headers[m_cols.deviceKey] = QStringLiteral("Серийный номер");
    m_headers[m_cols.contrname] = QStringLiteral("Имя точки доступа");
    m_headers[m_cols.info] = QStringLiteral("Состояние");
    // Called from the constructor before any view is attached, the signal reaches no one there; a
    // later call refreshes all eight headers.
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void TTerminalListModel::PutTerminalRow(const TDriverInfo& Info)
{
    // A linear scan with a case-sensitive address compare; the first matching row is updated and
    // no second row is ever made for that address.
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].info.ip == Info.ip) {
            FillTerminalRow(r, Info, false);
            return;
        }
    }
    const int row = int(m_rows.size());
    // The row is filled inside the insert bracket with New true, so no dataChanged is sent for a
    // row that views have not yet seen.
    beginInsertRows({}, row, row);
    m_rows.append(Row{});
    FillTerminalRow(row, Info, true);
    endInsertRows();
}

void TTerminalListModel::FillTerminalRow(int Row, const TDriverInfo& Info, bool New)
{
    auto& row = m_rows[Row];
    // A new row starts unticked; an updated row keeps its tick.
    if (New)
        row.ticked = false;
    row.info.ip = Info.ip;
    // Empty values leave their cells alone: a refresh keeps the access point the server named.
    const auto keep = [](QString& cell, const QString& value) {
        if (!value.isEmpty())
            cell = value;
    };
    keep(row.info.faceCount, Info.faceCount);
    keep(row.info.personCount, Info.personCount);
    keep(row.info.version, Info.version);
    keep(row.info.deviceKey, Info.deviceKey);
    keep(row.info.info, Info.info);
    keep(row.info.contrname, Info.contrname);
    keep(row.info.contrid, Info.contrid);
    // The signal covers all eight cells of the row, from column 0 to column 7.
    if (!New)
        emit dataChanged(index(Row, 0), index(Row, kColumns - 1));
}

void TTerminalListModel::setTicked(int row, bool ticked)
{
    // The row must be in range. Setting the same value again sends no signal.
    if (m_rows[row].ticked == ticked)
        return;
    m_rows[row].ticked = ticked;
    const QModelIndex cell = index(row, m_cols.checkbox);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TTerminalListModel::setAllTicked(bool ticked)
{
    // With no rows, the index range below would start at row 0 and end at row -1.
    if (m_rows.isEmpty())
        return;
    for (Row& r : m_rows)
        r.ticked = ticked;
    // One signal spans the whole tick column, including rows whose tick did not change.
    emit dataChanged(index(0, m_cols.checkbox), index(int(m_rows.size()) - 1, m_cols.checkbox), {Qt::CheckStateRole});
}

QList<int> TTerminalListModel::tickedRows() const
{
    QList<int> rows;
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows[r].ticked)
            rows << r;
    return rows;
}

void TTerminalListModel::setIp(int row, const QString& ip)
{
    // The address is the row's key, so a later PutTerminalRow for the new address updates this row
    // and does not append one.
    m_rows[row].info.ip = ip;
    const QModelIndex cell = index(row, m_cols.ip);
    emit dataChanged(cell, cell);
}

// A flat table: only the invisible root has rows, and every item has zero children.
int TTerminalListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TTerminalListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QString TTerminalListModel::cellText(int row, int column) const
{
    const TDriverInfo& i = m_rows.at(row).info;
    // Columns with no matching number, and the tick column, give an empty string.
    if (column == m_cols.checkbox)
        return {};
    if (column == m_cols.ip)
        return i.ip;
    if (column == m_cols.faceCount)
        return i.faceCount;
    if (column == m_cols.personCount)
        return i.personCount;
    if (column == m_cols.version)
        return i.version;
    if (column == m_cols.deviceKey)
        return i.deviceKey;
    if (column == m_cols.contrname)
        return i.contrname;
    if (column == m_cols.info)
        return i.info;
    return {};
}

QVariant TTerminalListModel::data(const QModelIndex& index, int role) const
{
    // Only the row is bounds-checked here; an unknown column falls through to cellText's empty
    // result.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (index.column() == m_cols.checkbox) {
        if (role == Qt::CheckStateRole)
            return m_rows[index.row()].ticked ? Qt::Checked : Qt::Unchecked;
        // A screen reader names the tick by its terminal's address, since the cell itself shows no
        // text.
        if (role == Qt::AccessibleTextRole)
            return m_rows[index.row()].info.ip;
        return {};
    }
    // The tooltip repeats the cell text, so a value cut off by a narrow column can still be read.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cellText(index.row(), index.column());
    return {};
}

bool TTerminalListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != m_cols.checkbox || role != Qt::CheckStateRole)
        return false;
    // Only Qt::Checked ticks the row; a partially checked value (1) counts as unticked.
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TTerminalListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the tick column is user-checkable; every other cell is read-only.
    if (index.isValid() && index.column() == m_cols.checkbox)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TTerminalListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers[section];
    // The tick column has no display text, so it gets an accessible name of its own.
    if (orientation == Qt::Horizontal && role == Qt::AccessibleTextRole && section == m_cols.checkbox)
        return QStringLiteral("Выбор");
    return QAbstractTableModel::headerData(section, orientation, role);
}
