/*
 * Builds the search panel's fields and copies its four text fields to and from the settings
 * record; loadFrom replaces the values the constructor puts in.
 */
#include "SearchPanel.h"

#include "Conf.h"
#include "Defaults.h"

using namespace panelparts;

TSearchPanel::TSearchPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    termPass = line(vldefaults::terminalPassword());
    // The label wraps onto two lines, and addRow names the field "Пароль терминалов".
    addRow(f, QStringLiteral("Пароль\nтерминалов"), termPass);
    addByIp = button(f, QStringLiteral("Добавить по IP"));
    server = line(QStringLiteral("127.0.0.1"));
    addRow(f, QStringLiteral("Сервер"), server);
    login = line(QStringLiteral("admin"));
    addRow(f, QStringLiteral("Имя"), login);
    serverPass = line(QString());
    // Hides the server password as it is typed; saveTo still stores it as plain text.
    serverPass->setEchoMode(QLineEdit::Password);
    addRow(f, QStringLiteral("Пароль"), serverPass);
    addFromServer = button(f, QStringLiteral("Получить с сервера ВЛ"));
}

void TSearchPanel::loadFrom(const TConf& conf)
{
    termPass->setText(conf.TermPass());
    server->setText(conf.ServerName());
    login->setText(conf.Login());
    serverPass->setText(conf.Pass());
}

void TSearchPanel::saveTo(TConf& conf) const
{
    conf.SetTermPass(termPass->text());
    conf.SetServerName(server->text());
    conf.SetLogin(login->text());
    conf.SetPass(serverPass->text());
}
