#pragma once

#include "PanelParts.h"

class TForm4;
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

    // The measuring dialog, made on its first opening; null before.
    TForm4* form4() const { return m_form4; }

public slots:
    // "Задать": the reaction fields and the threshold into the client's temperature record,
    // then the mask setting and the record to the ticked terminals.
    void applyClick();
    // "Расшир. настройки": the measuring dialog, modal, with the values of its last opening.
    void showExtended();

private:
    TPanelHost* m_host = nullptr;
    TForm4* m_form4 = nullptr;
};
