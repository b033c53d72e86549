#include "ListMenu.h"

#include "PanelHost.h"

#include <QTableView>

TListMenu::TListMenu(TPanelHost& host, QTableView* view, QObject* parent) : QObject(parent), m_host(host), m_view(view) {}
