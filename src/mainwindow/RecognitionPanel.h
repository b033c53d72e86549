#pragma once

#include "PanelParts.h"

class TPanelHost;

// "Основные настройки терминала": recognition, relays, name display, screen saver, sound.
class TRecognitionPanel : public QWidget, public TSettingsPanel {
    Q_OBJECT
public:
    explicit TRecognitionPanel(QWidget* parent = nullptr);

    void setDefaults() override;
    void loadFrom(const TConf& conf) override;
    void saveTo(TConf& conf) const override;
    // Connects the panel's commands to the window.
    void attach(TPanelHost& host);

    QSpinBox* identScore;
    QComboBox* identDist;
    QComboBox* wiegandType;
    QComboBox* displayFormat;
    QCheckBox* reIdent;
    QSpinBox* reIdentInterval;
    QCheckBox* relayOnSuccess;
    QCheckBox* relayOnFailure;
    QSpinBox* relayTime;
    QCheckBox* photoProtection;
    QCheckBox* uniquePhoto;
    QCheckBox* hideInfo;
    QSpinBox* screenSaverMinutes;
    QCheckBox* hideScreenTime;
    QCheckBox* blackScreen;
    QSpinBox* volume;
    QSpinBox* brightness;
    QCheckBox* codeForUnknown;
    QLineEdit* code;
    QPushButton* apply;

private:
    TPanelHost* m_host = nullptr;
};
