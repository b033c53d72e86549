/*
 * A form of tick boxes, a threshold spin box and two buttons for the temperature and mask
 * settings. loadFrom and saveTo copy the same eight values between the widgets and a TConf. attach
 * must run before either button does anything: it stores the host and connects the buttons, and
 * both slots return at once while no host is set. "Задать" fills the client's temperature record
 * from the widgets and then starts two batch runs on the host, the mask one first and the
 * temperature one after it.
 */
#include "TemperaturePanel.h"

#include "Conf.h"
#include "PanelHost.h"
#include "TempDialog.h"
#include "VlFaceDriver.h"

#include <QEvent>

using namespace panelparts;

TTemperaturePanel::TTemperaturePanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    maskDetection = check(f, QStringLiteral("Определять наличие маски"));
    measureTemperature = check(f, QStringLiteral("Измерять температуру"));
    // The threshold shows 37.5 from the start, and setDefaults sets that same value again.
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

// Only the threshold is reset here; the tick boxes keep whatever state they have.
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

// Writes the same eight values that loadFrom reads, so a save followed by a load gives back the
// same form.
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

void TTemperaturePanel::attach(TPanelHost& host)
{
    m_host = &host;
    // The connections are made here and not in the constructor, so a click before attach does
    // nothing.
    connect(apply, &QPushButton::clicked, this, &TTemperaturePanel::applyClick);
    connect(extended, &QPushButton::clicked, this, &TTemperaturePanel::showExtended);
}

void TTemperaturePanel::applyClick()
{
    if (!m_host)
        return;
    // The record belongs to the host's client and is changed in place; the batch runs started
    // below use whatever it holds at that point.
    TAnsw_TempConfig& t = m_host->client().TempConfig();
    // The record takes numbers and not booleans: a ticked box becomes 1 and an unticked one 2,
    // never 0.
    const auto oneTwo = [](const QCheckBox* box) { return box->isChecked() ? 1 : 2; };
    t.SetIsTemperatureOpen(oneTwo(measureTemperature));
    t.SetWgSwitchOnTempFail(oneTwo(wiegandOnFever));
    t.SetSerialSwitchOnTempFail(oneTwo(serialOnFever));
    t.SetRelaySwitchOnTempFail(oneTwo(relayOnFever));
    // The sound boxes go to differently named fields: the raised-temperature sound sets
    // IsVoiceOpen, and the normal-temperature sound sets IsSucVoiceOpen.
    t.SetIsVoiceOpen(oneTwo(soundOnFever));
    t.SetIsSucVoiceOpen(oneTwo(soundOnNormal));
    t.SetErrorTemperature(temperatureText(shownValue(threshold)));
    // The temperature batch is chained into the mask batch's callback, so it starts only after the
    // mask run ends, and only if that run was not stopped.
    m_host->RunBatch(TBatchOp::BoMaskConfig, false, [this](bool stopped) {
        if (!stopped)
            m_host->RunBatch(TBatchOp::BoTempConfig, false);
    });
}

void TTemperaturePanel::showExtended()
{
    if (!m_host)
        return;
    // Made on first use: the window's client does not exist yet when the panel is attached.
    if (!m_form4)
        m_form4 = new TForm4(m_host->client(), window());
    // The dialog is reused on later clicks, so it keeps its values between openings; raise and
    // activateWindow bring an already open one to the front.
    m_form4->show();
    m_form4->raise();
    m_form4->activateWindow();
}
