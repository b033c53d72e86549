#pragma once

// The program's own settings: one record, kept as one line of JSON in
// <common application data>/VlFaceConfig/Config.vlf and shared by all users.

#include "Defaults.h"
#include "JsonDTO.h"
#include "VlError.h"

#include <stdexcept>

// Members in declaration order, which is also the order of the keys in the file.
// clang-format off
#define VL_CONF(X) \
    X(Int32, DriverType, 0) \
    X(Int32, IdentDist, 0) \
    X(Int32, IdentScore, 0) \
    X(Int32, WType, 0) \
    X(Bool, RecRank, false) \
    X(Bool, EnTemp, false) \
    X(Bool, EnMask, false) \
    X(Bool, UnicImg, false) \
    X(Bool, ReIdent, false) \
    X(Bool, ReleOnEr, false) \
    X(Bool, ReleOnSuc, false) \
    X(Bool, PercoGuestGr, false) \
    X(Bool, BolidCodeAdd, false) \
    X(Bool, LogPhoto, false) \
    X(Int32, ReIdentInt, 0) \
    X(Int32, DisplFormat, 0) \
    X(Int32, Scrtime, 0) \
    X(Int32, ReleTime, 0) \
    X(Double, TempAbn, 0) \
    X(Text, ServerName, QString()) \
    X(Text, BaseName, QString()) \
    X(Text, BaseName2, QString()) \
    X(Text, Login, QString()) \
    X(Text, Pass, QString()) \
    X(Text, TermPass, QString()) \
    X(Text, LocAdr, QString()) \
    X(Text, Path, QString()) \
    X(Bool, relaySwitchOnTempFail, false) \
    X(Bool, wgSwitchOnTempFail, false) \
    X(Bool, serialSwitchOnTempFail, false) \
    X(Bool, HideInfo, false) \
    X(Bool, CodForAny, false) \
    X(Text, CodForAnyVal, QString()) \
    X(Int32, Volum, 0) \
    X(Int32, brightness, 0) \
    X(Bool, VoiceOnTempEr, false) \
    X(Bool, VoiceOnTempNorm, false) \
    X(Bool, HideOnStart, false) \
    X(Text, UncFace, QString()) \
    X(Bool, OneThread, false) \
    X(Bool, FullLog, false) \
    X(Int32, DevPerThread, 0) \
    X(Int32, LocalPort, 0) \
    X(Bool, ShowScrTime, false) \
    X(Bool, BlackScreen, false) \
// clang-format on

class TConf : public TJsonDTO {
public:
    using Self = TConf;
    const TJsonMembers& jsonMembers() const override;
    VL_CONF(VLJSON_DECLARE)

public:
    // The terminal password a load starts from when the file does not name one.
    static QString DefaultTermPass() { return vldefaults::terminalPassword(); }

protected:
    // A value of the wrong type stops the reading with the reader's error.
    bool strictTypes() const override { return true; }
};

// Writing the settings file failed; the old file, if any, is left as it was.
class ESettingsWriteError : public EVlError {
public:
    explicit ESettingsWriteError(const QString& message) : EVlError("ESettingsWriteError", message) {}
};

enum class TConfLoad {
    FolderCreated,  // there was no settings folder: it now exists, nothing was read
    NoFile,         // the folder exists, the file does not
    Read,           // the file was applied (text that is not JSON changes nothing)
};

// appDataFolder + "/VlFaceConfig" and the file in it.
QString confFolder(const QString& appDataFolder);
QString confFilePath(const QString& appDataFolder);

// Reads the settings file into conf: members present in the file overwrite fields, all else
// stays. Raises EConvertError for JSON that is not an object or a value of the wrong type.
TConfLoad loadConf(const QString& appDataFolder, TConf& conf);

// Writes conf as the settings file, replacing the old one atomically (creating the folder if
// needed). Raises ESettingsWriteError; the old file then stays intact.
void saveConf(const QString& appDataFolder, const TConf& conf);
