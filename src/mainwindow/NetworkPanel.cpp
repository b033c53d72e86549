/*
 * Builds the network settings form: three address fields with preset values, the set button, a
 * password field and the set-for-all button. The widgets are public fields, and no signal is
 * connected here.
 */
#include "NetworkPanel.h"

#include "Defaults.h"

using namespace panelparts;

TNetworkPanel::TNetworkPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    newIp = new TIpEdit(QStringLiteral("Новый IP"));
    newIp->setText(QStringLiteral("10.0.0.150"));
    addRow(f, QStringLiteral("Новый IP"), newIp);
    mask = new TIpEdit(QStringLiteral("Маска"));
    mask->setText(QStringLiteral("255.255.255.0"));
    addRow(f, QStringLiteral("Маска"), mask);
    gateway = new TIpEdit(QStringLiteral("Шлюз"));
    gateway->setText(QStringLiteral("10.0.0.1"));
    addRow(f, QStringLiteral("Шлюз"), gateway);
    setNet = button(f, QStringLiteral("Задать"));
    setNet->setAccessibleDescription(QStringLiteral("Задать сетевые настройки текущего терминала"));
    // Starts from the default terminal password in vldefaults.
    newPass = line(vldefaults::terminalPassword());
    addRow(f, QStringLiteral("Новый\nпароль"), newPass);
    setPassForAll = button(f, QStringLiteral("Задать для всех"));
}
