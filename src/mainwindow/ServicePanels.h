#pragma once

#include "PanelParts.h"

class TFirmwareWatcher;
class TForm3;
class TPanelHost;

// The lower groups of the side bar: the less frequent commands.

// "Дополнительные функции": the attendance buttons on the terminals' screens.
class TExtraPanel : public QWidget {
    Q_OBJECT
public:
    explicit TExtraPanel(QWidget* parent = nullptr);
    // Connects the group's commands to the window.
    void attach(TPanelHost& host);
    QPushButton* showAttendance;
    QPushButton* hideAttendance;

private:
    void sendAttendance(bool on);

    TPanelHost* m_host = nullptr;
};

// "Анализ базы ВЛ": opens the photo-uniqueness analysis.
class TAnalysisPanel : public QWidget {
    Q_OBJECT
public:
    explicit TAnalysisPanel(QWidget* parent = nullptr);
    // Connects the group's commands to the window.
    void attach(TPanelHost& host);
    QPushButton* run;
    // The analysis window, once opened.
    TForm3* form3() const { return m_form3; }

public slots:
    void runClick();

private:
    TPanelHost* m_host = nullptr;
    TForm3* m_form3 = nullptr;
};

// "Сервисные функции": pictures, firmware and person keys.
class TServicePanel : public QWidget {
    Q_OBJECT
public:
    explicit TServicePanel(QWidget* parent = nullptr);
    // Connects the group's commands to the window.
    void attach(TPanelHost& host);
    // Lists the workstation's addresses afresh and chooses the first.
    void refreshLocalAddresses();
    // How long a terminal that took "Перепрошить отмеченные" has to fetch the whole file
    // before its row shows the failure (10 minutes unless changed).
    void setFirmwareFetchLimitMs(int ms) { m_firmwareFetchLimitMs = ms; }

    QPushButton* screenImage;
    QPushButton* logo;
    QComboBox* localAddress;
    QPushButton* upgrade;
    QPushButton* upgradeTicked;
    QPushButton* findKey;
    QLineEdit* key;
    QPushButton* deleteKey;

public slots:
    void screenImageClick();
    void logoClick();
    void upgradeClick();
    void upgradeTickedClick();

private:
    // The full path of an existing file chosen under `title`; empty when cancelled or missing.
    QString chooseFile(const QString& title) const;
    // The firmware file after the question and the file dialog; empty when the user stopped.
    QString confirmFirmware(const QString& question) const;
    // The port terminals are told to fetch the firmware from.
    quint16 firmwarePort() const;

    TPanelHost* m_host = nullptr;
    int m_firmwareFetchLimitMs = 10 * 60 * 1000;
    TFirmwareWatcher* m_firmwareWatcher = nullptr;  // of the last "Перепрошить отмеченные"
};

// "Проверка Covid QR-кодов": prepares terminals to send QR-code events to this workstation.
class TQrPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQrPanel(QWidget* parent = nullptr);
    // Connects the group's commands to the window.
    void attach(TPanelHost& host);
    void refreshLocalAddresses();

    QComboBox* localAddress;
    QPushButton* configure;

public slots:
    void configureClick();

private:
    void writeConfig();

    TPanelHost* m_host = nullptr;
};
