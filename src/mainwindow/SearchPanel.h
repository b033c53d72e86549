#pragma once

#include "PanelParts.h"

// "Поиск терминалов": the terminal password, adding a terminal by address, and the
// access-control server's address and login for adding every terminal it knows.
class TSearchPanel : public QWidget, public TSettingsPanel {
    Q_OBJECT
public:
    explicit TSearchPanel(QWidget* parent = nullptr);

    void setDefaults() override {}
    void loadFrom(const TConf& conf) override;
    void saveTo(TConf& conf) const override;

    QLineEdit* termPass;
    QPushButton* addByIp;
    QLineEdit* server;
    QLineEdit* login;
    QLineEdit* serverPass;
    QPushButton* addFromServer;
};
