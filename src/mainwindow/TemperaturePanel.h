#pragma once

#include "PanelParts.h"

// "Параметры определения темп. и маски": mask detection, temperature measurement, the
// threshold and what follows a raised temperature.
class TTemperaturePanel : public QWidget, public TSettingsPanel {
    Q_OBJECT
public:
    explicit TTemperaturePanel(QWidget* parent = nullptr);

    void setDefaults() override;
    void loadFrom(const TConf& conf) override;
    void saveTo(TConf& conf) const override;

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
};
