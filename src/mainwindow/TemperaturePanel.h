#pragma once

#include "PanelParts.h"

class TPanelHost;

// "Параметры определения темп. и маски": mask detection, temperature measurement, the
// threshold and what follows a raised temperature.
class TTemperaturePanel : public QWidget, public TSettingsPanel {
    Q_OBJECT
public:
    explicit TTemperaturePanel(QWidget* parent = nullptr);

    void setDefaults() override;
    void loadFrom(const TConf& conf) override;
    void saveTo(TConf& conf) const override;
    // Connects the panel's commands to the window.
    void attach(TPanelHost& host);

    QCheckBox* maskDetection;
    QCheckBox* measureTemperature;
    QDoubleSpinBox* threshold;
    QCheckBox* wiegandOnFever;
    QCheckBox* serialOnFever;
    QCheckBox* relayOnFever;
    QCheckBox* soundOnFever;
    QCheckBox* soundOnNormal;
    QPushButton* extended;
    QPushButton* apply;

private:
    TPanelHost* m_host = nullptr;
};
