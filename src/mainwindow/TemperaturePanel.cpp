#include "TemperaturePanel.h"

#include "Conf.h"

using namespace panelparts;

TTemperaturePanel::TTemperaturePanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    maskDetection = check(f, QStringLiteral("Определять наличие маски"));
    measureTemperature = check(f, QStringLiteral("Измерять температуру"));
    threshold = decimalSpin(36.6, 40.0, 0.1, 37.5);
    addRow(f, QStringLiteral("Порог температуры"), threshold);
    wiegandOnFever = check(f, QStringLiteral("Wieg. при повыш. тепм."));
    serialOnFever = check(f, QStringLiteral("RS232 при повыш. тепм."));
    relayOnFever = check(f, QStringLiteral("Реле при повыш. тепм."));
    soundOnFever = check(f, QStringLiteral("Звук при повыш. тепм."));
    soundOnNormal = check(f, QStringLiteral("Звук при норм. тепм."));
    extended = button(f, QStringLiteral("Расшир. настройки"));
    apply = button(f, QStringLiteral("Задать"));
    apply->setAccessibleDescription(QStringLiteral("Задать настройки температуры и маски отмеченным терминалам"));
}

void TTemperaturePanel::setDefaults() { threshold->setValue(37.5); }

void TTemperaturePanel::loadFrom(const TConf& c)
{
    measureTemperature->setChecked(c.EnTemp());
    maskDetection->setChecked(c.EnMask());
    threshold->setValue(c.TempAbn());
    relayOnFever->setChecked(c.relaySwitchOnTempFail());
    wiegandOnFever->setChecked(c.wgSwitchOnTempFail());
    serialOnFever->setChecked(c.serialSwitchOnTempFail());
    soundOnFever->setChecked(c.VoiceOnTempEr());
    soundOnNormal->setChecked(c.VoiceOnTempNorm());
}

void TTemperaturePanel::saveTo(TConf& c) const
{
    c.SetEnTemp(measureTemperature->isChecked());
    c.SetEnMask(maskDetection->isChecked());
    c.SetTempAbn(threshold->value());
    c.SetrelaySwitchOnTempFail(relayOnFever->isChecked());
    c.SetwgSwitchOnTempFail(wiegandOnFever->isChecked());
    c.SetserialSwitchOnTempFail(serialOnFever->isChecked());
    c.SetVoiceOnTempEr(soundOnFever->isChecked());
    c.SetVoiceOnTempNorm(soundOnNormal->isChecked());
}

void TTemperaturePanel::attach(TPanelHost& host) { m_host = &host; }
