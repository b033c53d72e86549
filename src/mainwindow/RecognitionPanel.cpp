/*
 * Builds the recognition settings panel and copies its controls to and from the settings record.
 * On "Задать" it runs a chain through the host: fetch the configuration of the terminal addressed
 * last, write the panel's fields into that record, then send the configuration, the screen-saver
 * time and the hardware settings to the ticked rows. Each step starts only if the one before was
 * not stopped.
 */
#include "RecognitionPanel.h"

#include "Conf.h"
#include "PanelHost.h"
#include "VlFaceDriver.h"

#include <exception>
#include <iterator>

using namespace panelparts;

TRecognitionPanel::TRecognitionPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    identScore = spin(50, 100, 1, 80);
    addRow(f, QStringLiteral("Порог сравнения"), identScore);
    // The entry's index itself is what loadFrom, saveTo and writeConfig store and send.
    identDist = list({QStringLiteral("No limit "), QStringLiteral("0.5m "), QStringLiteral("1m"), QStringLiteral("1.5m"),
                      QStringLiteral("2m "), QStringLiteral("3m"), QStringLiteral("4m")},
                     0);
    addRow(f, QStringLiteral("Дальность распознавания"), identDist);
    wiegandType = list({QStringLiteral("No"), QStringLiteral("W-26"), QStringLiteral("W-34"), QStringLiteral("W-50"),
                        QStringLiteral("W-66")},
                       1);
    addRow(f, QStringLiteral("Тип Wiegand"), wiegandType);
    displayFormat = list({QStringLiteral("Не отобр."), QStringLiteral("Формат 1"), QStringLiteral("Формат 2")}, 1);
    addRow(f, QStringLiteral("Отображение имени"), displayFormat);
    reIdent = check(f, QStringLiteral("Переопределение лица"));
    reIdentInterval = spin(2000, 5000, 500, 2000);
    addRow(f, QStringLiteral("Интервал переопред., мс."), reIdentInterval);
    relayOnSuccess = check(f, QStringLiteral("Включ. реле при удачн. расп."));
    relayOnFailure = check(f, QStringLiteral("Включ. реле при неуд. расп."));
    relayTime = spin(1000, 5000, 500, 1000);
    addRow(f, QStringLiteral("Время реле., мс."), relayTime);
    photoProtection = check(f, QStringLiteral("Защита от фотографий"));
    uniquePhoto = check(f, QStringLiteral("Проверка фото на уник."));
    hideInfo = check(f, QStringLiteral("Скрыть служ. инф."));
    screenSaverMinutes = spin(1, 300, 1, 3);
    addRow(f, QStringLiteral("Заставка через, м."), screenSaverMinutes);
    hideScreenTime = check(f, QStringLiteral("Скрыть вермя на заставке"));
    blackScreen = check(f, QStringLiteral("Без анимации"));
    volume = spin(0, 100, 1, 0);
    addRow(f, QStringLiteral("Громкость"), volume);
    brightness = spin(0, 100, 1, 100);
    addRow(f, QStringLiteral("Яркость подсветки"), brightness);
    codeForUnknown = check(f, QStringLiteral("Код при неизв. сотруднике"));
    code = line(QStringLiteral("26717"));
    // Set by hand, because addWide gives the field no label that addRow could name it by.
    code->setAccessibleName(QStringLiteral("Код при неизв. сотруднике: код"));
    addWide(f, code);
    apply = button(f, QStringLiteral("Задать"));
    apply->setAccessibleDescription(QStringLiteral("Задать основные настройки отмеченным терминалам"));
}

void TRecognitionPanel::setDefaults()
{
    // Only these seven controls get defaults; the check boxes and the other spin boxes keep what
    // they show.
    code->setText(QStringLiteral("26717"));
    identDist->setCurrentIndex(0);
    wiegandType->setCurrentIndex(1);
    displayFormat->setCurrentIndex(1);
    screenSaverMinutes->setValue(3);
    volume->setValue(0);
    brightness->setValue(100);
}

namespace {
// An index the list does not have leaves it without a chosen entry.
void setIndex(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }
}  // namespace

void TRecognitionPanel::loadFrom(const TConf& c)
{
    setIndex(identDist, c.IdentDist());
    // Spin boxes clamp record values to their ranges: a ReIdentInt of 1000 shows as 2000.
    identScore->setValue(c.IdentScore());
    setIndex(wiegandType, c.WType());
    photoProtection->setChecked(c.RecRank());
    uniquePhoto->setChecked(c.UnicImg());
    reIdent->setChecked(c.ReIdent());
    relayOnFailure->setChecked(c.ReleOnEr());
    relayOnSuccess->setChecked(c.ReleOnSuc());
    reIdentInterval->setValue(c.ReIdentInt());
    setIndex(displayFormat, c.DisplFormat());
    screenSaverMinutes->setValue(c.Scrtime());
    relayTime->setValue(c.ReleTime());
    hideInfo->setChecked(c.HideInfo());
    codeForUnknown->setChecked(c.CodForAny());
    code->setText(c.CodForAnyVal());
    volume->setValue(c.Volum());
    brightness->setValue(c.brightness());
    hideScreenTime->setChecked(c.ShowScrTime());
    blackScreen->setChecked(c.BlackScreen());
}

void TRecognitionPanel::saveTo(TConf& c) const
{
    // A list with nothing chosen stores -1, which setIndex turns back into no choice on the next
    // load.
    c.SetIdentDist(identDist->currentIndex());
    c.SetIdentScore(identScore->value());
    c.SetWType(wiegandType->currentIndex());
    c.SetRecRank(photoProtection->isChecked());
    c.SetUnicImg(uniquePhoto->isChecked());
    c.SetReIdent(reIdent->isChecked());
    c.SetReleOnEr(relayOnFailure->isChecked());
    c.SetReleOnSuc(relayOnSuccess->isChecked());
    c.SetReIdentInt(reIdentInterval->value());
    c.SetDisplFormat(displayFormat->currentIndex());
    c.SetScrtime(screenSaverMinutes->value());
    c.SetReleTime(relayTime->value());
    c.SetHideInfo(hideInfo->isChecked());
    c.SetCodForAny(codeForUnknown->isChecked());
    c.SetCodForAnyVal(code->text());
    c.SetVolum(volume->value());
    c.Setbrightness(brightness->value());
    c.SetShowScrTime(hideScreenTime->isChecked());
    c.SetBlackScreen(blackScreen->isChecked());
}

void TRecognitionPanel::attach(TPanelHost& host)
{
    // Until attach, m_host is null and applyClick does nothing.
    m_host = &host;
    connect(apply, &QPushButton::clicked, this, &TRecognitionPanel::applyClick);
}

void TRecognitionPanel::applyClick()
{
    if (!m_host)
        return;
    // The terminal addressed last is the template for every ticked one. A failed fetch (also an
    // answer the record cannot take, which the run turns into a log line) keeps the record in hand.
    m_host->RunOnClient([](TVlFaceDriver& c) { c.GetDeviceConfig(); },
        [this](bool stopped) {
            // A stopped fetch writes and sends nothing.
            if (stopped)
                return;
            // The fields go into the client's record before sendAll, because the configuration run
            // sends that record.
            writeConfig();
            sendAll();
        });
}

namespace {

// What "Отображение имени" puts on the screen after a successful recognition, by entry.
struct NameDisplay {
    // Values for DisplayModType, DisplayModContent and RecSucDisplayText2Content, in that order.
    int modType;
    const char* modContent;
    const char* text2Content;
};
// Indexed by the "Отображение имени" entry, so it must keep that list's three entries in their
// order.
constexpr NameDisplay kNameDisplays[] = {
    {100, "Успешно", " "},  // "Не отобр."
    {2, " ", "{name}"},     // "Формат 1"
    {1, " ", " "},          // "Формат 2"
};

}  // namespace

void TRecognitionPanel::writeConfig()
{
    // A reference into the host's client, so the changes stay in the record that the next run
    // sends.
    TAnsw_DeviceConfig& c = m_host->client().Config();
    // Maps a check box to one of two codes: with photo protection ticked SetRecRank gets 3, with
    // it clear 1.
    const auto choose = [](const QCheckBox* box, int ticked, int clear) { return box->isChecked() ? ticked : clear; };
    c.SetDisplayModStrangerContent(QStringLiteral("Неизвестный"));
    c.SetRecRank(choose(photoProtection, 3, 1));
    const int format = displayFormat->currentIndex();
    // With nothing chosen (index -1) the display fields keep the fetched values; "Формат 1" writes
    // type 2, content " " and second text "{name}".
    if (format >= 0 && format < int(std::size(kNameDisplays))) {
        const NameDisplay& d = kNameDisplays[format];
        c.SetDisplayModType(d.modType);
        c.SetDisplayModContent(QString::fromUtf8(d.modContent));
        c.SetRecSucDisplayText2Type(100);
        c.SetRecSucDisplayText2Content(QString::fromUtf8(d.text2Content));
    }
    // One code for all four flags: with hideInfo ticked each gets 1, with it clear 2.
    const int hidden = choose(hideInfo, 1, 2);
    c.SetShowDeviceKey(hidden);
    c.SetShowIp(hidden);
    c.SetShowPeopleNum(hidden);
    c.SetShowSettingMenu(hidden);
    c.SetRegInterval(reIdentInterval->value());
    c.SetRepeatRegEnable(choose(reIdent, 2, 1));
    c.SetRelaySwitch(choose(relayOnFailure, 1, 2));
    c.SetRecStrangerTimesThreshold(1);
    c.SetIsOpenRelay(choose(relayOnSuccess, 1, 2));
    c.SetDelayTimeForCloseDoor(relayTime->value());
    c.SetUniquenessRegImage(choose(uniquePhoto, 1, 2));
    c.SetRecStrangerType(choose(codeForUnknown, 2, 1));
    c.SetRecFailWiegandContent(code->text());
    c.SetIdentifyScores(identScore->value());
    c.SetIdentifyDistance(identDist->currentIndex());
    // The list index plus one, for success, failure and no-person alike: "W-26" at index 1 sends
    // 2, "No" sends 1, and no choice sends 0.
    const int wiegand = wiegandType->currentIndex() + 1;
    c.SetRecSucWiegandType(wiegand);
    c.SetRecFailWiegandType(wiegand);
    c.SetRecNoPerWiegandType(wiegand);
}

void TRecognitionPanel::sendAll()
{
    // Each later step starts from the previous one's callback, and only if that step was not
    // stopped. started is false when the first RunBatch refused, as when no rows are ticked.
    const bool started = m_host->RunBatch(TBatchOp::BoConfig, false, [this](bool stopped) {
        if (stopped)
            return;
        m_host->RunBatch(TBatchOp::BoScreenSaverTime, false, [this](bool stopped) {
            if (!stopped)
                m_host->RunBatch(TBatchOp::BoHardware, false);
        });
    });
    // The time travels in one byte; say once per command what the terminals really got.
    const int minutes = screenSaverMinutes->value();
    // Logged once per click, outside the chain, so it shows even if a later step is stopped.
    if (started && screenSaverByte(minutes) != minutes)
        m_host->log(QStringLiteral("Заставка через, м.: %1 больше %2, терминалам отправлено %2")
                        .arg(minutes)
                        .arg(screenSaverByte(minutes)));
}
