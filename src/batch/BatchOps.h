#pragma once

// The operations the window runs on the rows of its terminal list: which requests each one
// sends, and what its row shows afterwards. Widgets-free so that it is tested on its own.

#include "SharedTypes.h"

#include <QString>

class TVlFaceDriver;

enum class TBatchOp {
    BoDeviceInfo,
    BoRestart,
    BoDeletePersons,
    BoFindPerson,
    BoResetConfig,
    BoSetTime,
    BoScreenSaverTime,
    BoConfig,
    BoMaskConfig,
    BoTempConfig,
    BoDeleteRecords,
    BoPassword,
    BoLogo,
    BoHardware,
    BoScreenImage,
    BoAttendance,
    BoQRCallback,
};

// What the operations read of the window, taken once when a run starts.
struct TBatchInputs {
    QString personKey;          // key field of "Сервисные функции"
    int screenSaverMinutes = 3; // "Заставка через, м."
    bool hideScreenTime = false;  // "Скрыть вермя на заставке"
    bool blackScreen = false;   // "Без анимации"
    bool maskEnabled = false;   // "Определять наличие маски"
    int volume = 0;             // "Громкость"
    int brightness = 100;       // "Яркость подсветки"
    QString newPassword;        // the new-password field
    QString logoFile;           // FLogoFile
    QString screenFile;         // FScreenServerFile
    bool attendance = false;    // AttendanceStatus
    QString qrServer;           // local address of "Проверка Covid QR-кодов"
    bool confClear = false;     // FconfClear
};

// The outcome of one row.
struct TBatchRowResult {
    bool ok = false;
    bool updateRow = false;  // false: the row keeps its cells
    TDriverInfo info;        // what PutTerminalRow writes when updateRow is set
    QString reason;          // why the row failed, where a command reports it beyond the row
};

// The port terminals send QR-code events to.
inline constexpr quint16 qrCallbackPort = 8095;

// Runs `op` on the terminal `client` points at. `ip` is the row's address as listed.
// A record the terminal's answer does not fit counts as a failure of the row.
TBatchRowResult runBatchOp(TBatchOp op, TVlFaceDriver& client, const QString& ip, const TBatchInputs& in);

// The screen-saver minutes as the terminal takes them: one byte, so larger values are sent
// as the longest time it can take instead of wrapping around.
quint8 screenSaverByte(int minutes);
