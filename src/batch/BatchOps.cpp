/*
 * Maps each batch operation to the client calls it makes and to the result its row shows. Most
 * operations share one tail that picks the success or failure text and, unless told not to,
 * appends the current date and time. Device info, the screen-saver time and the person lookup fill
 * in their results themselves and return early. An exception from the client gives a failed row,
 * and it is logged through the client's log procedure when one is set.
 */
#include "BatchOps.h"

#include "DateTimeText.h"
#include "VlFaceDriver.h"

#include <algorithm>
#include <memory>

namespace {

QString stamped(const char* prefix) { return QString::fromUtf8(prefix) + currentDateTimeText(); }

// Values outside a byte are pinned to its ends: -5 gives 0, and 300 gives 255.
quint8 byteOf(int value) { return quint8(std::clamp(value, 0, 255)); }

bool screenSaver(TVlFaceDriver& c, const TBatchInputs& in)
{
    return c.DeviceScreenSaverTime(screenSaverByte(in.screenSaverMinutes), in.hideScreenTime, in.blackScreen);
}

// Success and failure texts of the operations that follow the common pattern.
struct Texts {
    const char* success;
    const char* failure = "Ошибка ";
    bool stamp = true;
};

}  // namespace

quint8 screenSaverByte(int minutes) { return byteOf(minutes); }

TBatchRowResult runBatchOp(TBatchOp op, TVlFaceDriver& c, const QString& ip, const TBatchInputs& in)
{
    TBatchRowResult r;
    r.info.ip = ip;
    r.updateRow = true;
    bool ok = false;
    // An exception thrown before a case sets its texts leaves these: the default failure text,
    // stamped.
    Texts texts{""};
    try {
        switch (op) {
        case TBatchOp::BoDeviceInfo:
            r.ok = c.GetDeviceInfo(r.info);
            r.info.ip = ip;
            // The row's cells change only when the terminal answered.
            r.updateRow = r.ok;
            return r;  // the client writes "Обновлено " itself
        case TBatchOp::BoRestart:
            ok = c.RestartDevice();
            texts = {"Перезагружен "};
            break;
        case TBatchOp::BoDeletePersons:
            ok = c.PersonDelete(in.personKey.isEmpty() ? QStringLiteral("-1") : in.personKey);
            // Unstamped: the row shows the bare word.
            texts = {"Удален", "Не найден", false};
            break;
        case TBatchOp::BoFindPerson: {
            std::unique_ptr<TAnsw_FindPerson_> persons;
            // Found only when the call succeeds and returns at least one item; the row then shows
            // the first item's id.
            ok = c.PersonFind(in.personKey, persons) && persons && !persons->Items().empty();
            r.ok = ok;
            r.info.info = ok ? persons->Items().front()->Id() : QStringLiteral("Не найден");
            return r;
        }
        case TBatchOp::BoResetConfig:
            if (in.confClear)
                c.ConfigClear();
            ok = c.SetConfig();
            texts = {"Сброс конф. "};
            break;
        case TBatchOp::BoSetTime:
            // Short-circuit: the time is sent only after the time zone was accepted.
            ok = c.DeviceSetTimeZone() && c.SetTime();
            texts = {"Уст. времени "};
            break;
        case TBatchOp::BoScreenSaverTime:
            r.ok = screenSaver(c, in);
            // The row keeps its cells whatever the outcome.
            r.updateRow = false;
            return r;
        case TBatchOp::BoConfig:
            // Its result is not checked, so the configuration is sent even when the screen-saver
            // request failed.
            screenSaver(c, in);  // the record follows whatever the screen saver answered
            ok = c.SetConfig();
            texts = {"Изм. конф. "};
            break;
        case TBatchOp::BoMaskConfig:
            ok = c.SetMaskConfig(in.maskEnabled, false);
            texts = {"Настр. темп. "};
            break;
        case TBatchOp::BoTempConfig:
            if (in.confClear)
                c.TempConfigClear();
            ok = c.SetTemperatureConfig();
            texts = {"Настр. темп. "};
            break;
        case TBatchOp::BoDeleteRecords:
            ok = c.DeleteRecord();
            texts = {"Удал. логов "};
            break;
        case TBatchOp::BoPassword:
            ok = c.SetPassWord(in.newPassword);
            texts = {"Смена пароля "};
            break;
        case TBatchOp::BoLogo:
            ok = c.ChangeLogoFromFile(in.logoFile);
            texts = {"Смена лого "};
            break;
        case TBatchOp::BoHardware:
            ok = c.SetHardWareInterface(false, byteOf(in.volume), byteOf(in.brightness));
            texts = {"Установка пар. "};
            break;
        case TBatchOp::BoScreenImage:
            ok = c.SetScreenImgFromFile(in.screenFile);
            texts = {"Заставка уст. "};
            break;
        case TBatchOp::BoAttendance:
            ok = c.SetAttendanceStatus(in.attendance, QString());
            texts = {"Включение УРВ "};
            break;
        case TBatchOp::BoQRCallback:
            ok = c.SetQRCodeCallback(in.qrServer, qrCallbackPort);
            texts = {"Включение QR "};
            break;
        }
    } catch (const std::exception& e) {
        // An answer the record cannot take: the row failed; say why where failures are read.
        if (c.OnLog())
            c.OnLog()(TFdObj::FdFaceDriver, ip + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        ok = false;
        // These three return before the common tail, so they build their failed result here. The
        // others fall through with ok false and the texts their case had already set, or with the
        // default failure text.
        if (op == TBatchOp::BoDeviceInfo || op == TBatchOp::BoScreenSaverTime) {
            r.ok = false;
            r.updateRow = false;
            return r;
        }
        if (op == TBatchOp::BoFindPerson) {
            r.ok = false;
            r.info.info = QStringLiteral("Не найден");
            return r;
        }
    }
    r.ok = ok;
    // For example, a restart that succeeds gives its success text followed by the current date and
    // time, and a failed person deletion gives the bare failure word.
    const char* text = ok ? texts.success : texts.failure;
    r.info.info = texts.stamp ? stamped(text) : QString::fromUtf8(text);
    return r;
}
