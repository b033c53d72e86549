#pragma once

#include "IpEdit.h"
#include "PanelParts.h"

// "Изм. сетевых настроек и пароля": a new address for the current terminal, and a new
// interface password for every listed terminal.
class TNetworkPanel : public QWidget {
    Q_OBJECT
public:
    explicit TNetworkPanel(QWidget* parent = nullptr);

    TIpEdit* newIp;
    TIpEdit* mask;
    TIpEdit* gateway;
    QPushButton* setNet;
    QLineEdit* newPass;
    QPushButton* setPassForAll;
};
