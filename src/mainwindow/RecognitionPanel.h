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

public slots:
    // "Задать": takes the configuration of the terminal addressed last as the template,
    // writes the panel's fields into it and sends it, the screen-saver time and the
    // hardware settings to the ticked terminals.
    void applyClick();

private:
    // The fields the panel governs, written into the client's configuration record.
    void writeConfig();
    void sendAll();

    TPanelHost* m_host = nullptr;
};
