#pragma once

#include <QObject>

class QTableView;
class TPanelHost;

// The terminal list's context menu: commands for the current row and the list as a whole.
class TListMenu : public QObject {
    Q_OBJECT
public:
    TListMenu(TPanelHost& host, QTableView* view, QObject* parent = nullptr);

private:
    TPanelHost& m_host;
    QTableView* m_view;
};
