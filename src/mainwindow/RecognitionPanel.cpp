#include "RecognitionPanel.h"

#include "Conf.h"

using namespace panelparts;

TRecognitionPanel::TRecognitionPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    identScore = spin(50, 100, 1, 80);
    addRow(f, QStringLiteral("Порог сравнения"), identScore);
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
    code->setAccessibleName(QStringLiteral("Код при неизв. сотруднике: код"));
    addWide(f, code);
    apply = button(f, QStringLiteral("Задать"));
    apply->setAccessibleDescription(QStringLiteral("Задать основные настройки отмеченным терминалам"));
}

void TRecognitionPanel::setDefaults()
{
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

void TRecognitionPanel::attach(TPanelHost& host) { m_host = &host; }
