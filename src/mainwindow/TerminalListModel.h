#pragma once

#include "SharedTypes.h"

#include <QAbstractTableModel>
#include <QList>

// The terminal list: one row per terminal, keyed by its address, with a tick that chooses
// the terminals the batch commands work on. Rows are only added or changed, never removed.
class TTerminalListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TTerminalListModel(QObject* parent = nullptr);

    // Sets the column numbers and the header texts.
    void GridName();
    const TGridCols& GridCols() const { return m_cols; }

    // Updates the row whose address equals Info.ip, or appends one.
    void PutTerminalRow(const TDriverInfo& Info);
    // Writes Info into `Row`: the address always, the other cells only where Info has a value.
    void FillTerminalRow(int Row, const TDriverInfo& Info, bool New);

    int terminalCount() const { return int(m_rows.size()); }
    const TDriverInfo& terminal(int row) const { return m_rows.at(row).info; }
    bool isTicked(int row) const { return m_rows.at(row).ticked; }
    void setTicked(int row, bool ticked);
    void setAllTicked(bool ticked);
    QList<int> tickedRows() const;
    void setIp(int row, const QString& ip);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of a cell as the list shows it (the tick cell has none).
    QString cellText(int row, int column) const;

private:
    struct Row {
        bool ticked = false;
        TDriverInfo info;
    };
    QList<Row> m_rows;
    TGridCols m_cols;
    QStringList m_headers;
};
