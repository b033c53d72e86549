#pragma once

#include <QObject>
#include <QString>


class QAction;
class QMenu;
class QTableView;
class TForm2;
class TPanelHost;

// The terminal list's context menu: commands for the current row and the list as a whole.
// It opens on a right click and from the keyboard (the Menu key, Shift+F10). Every command
// that needs a current row does nothing without one.
class TListMenu : public QObject {
    Q_OBJECT
public:
    TListMenu(TPanelHost& host, QTableView* view, QObject* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    // The entry with this caption, hidden ones included; null when there is none.
    QAction* action(const QString& caption) const;
    // The configuration dialog: shown window-modal with open(), so nothing waits in a nested
    // event loop while it is up (tests read and drive it as it stands).
    TForm2* form() const { return m_form; }


public slots:
    void readConfigClick();  // "Запросить конфиг."
    void loadConfigClick();  // "Загрузить конфиг."
    void readCallbacksClick();  // "Запросить CallBacks"
    void relayClick();  // "Отправить команду реле"
    void rs232Click();  // "Отправить код в RS232"
    void wiegandClick();  // "Отправить код в Wiegand"
    void textClick();  // "Отправить текст"
    void webClick();  // "Открыть WEB интерфейс"
    void saveLogClick();  // "Сохранить лог"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popup(const QPoint& global);
    void updateEntries();
    // The current row's address; empty (and the command stops) when there is no current row
    // or, for `talks`, while a run is going.
    QString currentAddress(bool talks = true) const;
    void sendCode(quint8 type);
    void showText(const QString& json);
    bool loadConfigFile(const QString& path, QString& reason);
    void saveList();

    TPanelHost& m_host;
    QTableView* m_view;
    QMenu* m_menu = nullptr;
    TForm2* m_form = nullptr;
    QList<QAction*> m_rowEntries;    // need a current row
    QList<QAction*> m_talkEntries;   // talk to terminals: wait while a run goes
};
