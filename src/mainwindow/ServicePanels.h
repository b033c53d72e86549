#pragma once

#include "PanelParts.h"

// The lower groups of the side bar: the less frequent commands.

// "Дополнительные функции": the attendance buttons on the terminals' screens.
class TExtraPanel : public QWidget {
    Q_OBJECT
public:
    explicit TExtraPanel(QWidget* parent = nullptr);
    QPushButton* showAttendance;
    QPushButton* hideAttendance;
};

// "Анализ базы ВЛ": opens the photo-uniqueness analysis.
class TAnalysisPanel : public QWidget {
    Q_OBJECT
public:
    explicit TAnalysisPanel(QWidget* parent = nullptr);
    QPushButton* run;
};

// "Сервисные функции": pictures, firmware and person keys.
class TServicePanel : public QWidget {
    Q_OBJECT
public:
    explicit TServicePanel(QWidget* parent = nullptr);
    // Lists the workstation's addresses afresh and chooses the first.
    void refreshLocalAddresses();

    QPushButton* screenImage;
    QPushButton* logo;
    QComboBox* localAddress;
    QPushButton* upgrade;
    QPushButton* findKey;
    QLineEdit* key;
    QPushButton* deleteKey;
};

// "Проверка Covid QR-кодов": prepares terminals to send QR-code events to this workstation.
class TQrPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQrPanel(QWidget* parent = nullptr);
    void refreshLocalAddresses();

    QComboBox* localAddress;
    QPushButton* configure;
};
