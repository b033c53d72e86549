/*
 * Each record is a JSON object whose members come from an X-macro list. The list is expanded with
 * VLJSON_DECLARE inside the class and with VLJSON_ROW in VlFaceDriverApi.cpp, so a member's kind,
 * name and default stand in one row for both. Records that are read or sent whole derive from
 * TJsonDTO. Those that only appear inside another record (page information, attendance and list
 * items) derive from TJsonMapped. TRecords, TAnsw_FindRecords and TAnsw_FindPerson_ declare their
 * nested members by hand, so a change to them needs both files edited.
 */
#pragma once

// The JSON records a terminal's answers are read into and that commands send.

#include "JsonDTO.h"

#include <memory>
#include <vector>

// Member lists: X(Kind, Name, Default), in declaration order (which is the JSON order).
// clang-format off
#define VL_ANSW_ROOT(X) \
    X(Text, Code, QString()) \
    X(Text, Msg, QString()) \
    X(Int32, Result, 0) \
    X(Bool, Success, false) \

// Read by GetDeviceInfo, which passes FaceCount, PersonCount, Version and DeviceKey on as text.
// The usage rates and the free disk space are Text rows, so they are held as strings, not numbers.
#define VL_ANSW_DEVICEINFO(X) \
    X(Int32, CpuTemperature, 0) \
    X(Text, CpuUsageRate, QString()) \
    X(Text, DeviceKey, QString()) \
    X(Int32, FaceCount, 0) \
    X(Text, FreeDiskSpace, QString()) \
    X(Text, Ip, QString()) \
    X(Text, LanguageType, QString()) \
    X(Text, MemoryUsageRate, QString()) \
    X(Int32, PersonCount, 0) \
    X(Text, SDKVersion, QString()) \
    X(Int64, Time, 0) \
    X(Text, TimeZone, QString()) \
    X(Text, Version, QString()) \
    X(Text, isDisable, QString()) \
    X(Text, deviceName, QString()) \

// PersonCreate sends these defaults, 1 and 2, for a person whose permissions were never set. The
// same members in VL_FINDPERSONPERSONS default to 0, so a person read back without them shows 0
// instead.
#define VL_ANSW_PERSON(X) \
    X(Int32, FaceAndCardPermission, 1) \
    X(Int32, FacePermission, 2) \
    X(Text, IDNumber, QString()) \
    X(Int32, IDPermission, 1) \
    X(Text, Id, QString()) \
    X(Int32, IdCardPermission, 2) \
    X(Text, IdcardNum, QString()) \
    X(Text, Name, QString()) \
    X(Text, Phone, QString()) \
    X(Text, Tag, QString()) \

// GetDeviceConfig leaves these defaults in any member the terminal does not report, and
// ConfigClear resets every member to them. Most Int32 settings here use 1 and 2, the two values
// that oneTwo writes for the commands. Braced texts such as {idcardNum} are held and sent as
// literal text.
#define VL_ANSW_DEVICECONFIG(X) \
    X(Text, ApplicationName, QStringLiteral("Vorlane")) \
    X(Text, ComModContent, QStringLiteral("{idcardNum}")) \
    X(Int32, ComModType, 100) \
    X(Text, CompanyName, QStringLiteral("K7-Face")) \
    X(Int32, DelayTimeForCloseDoor, 3000) \
    X(Text, DisplayModContent, QStringLiteral(" ")) \
    X(Text, DisplayModStrangerContent, QStringLiteral("Неизвестный")) \
    X(Int32, DisplayModStrangerType, 100) \
    X(Int32, DisplayModType, 1) \
    X(Int32, IdentifyDistance, 2) \
    X(Int32, IdentifyScores, 80) \
    X(Text, Intro, QStringLiteral(" ")) \
    X(Int32, IsOpenRelay, 1) \
    X(Int32, isRecognitionOpen, 2) \
    X(Int32, MultiplayerDetection, 2) \
    X(Int32, RecCardFaceValue, 50) \
    X(Int32, RecDoubleValue, 50) \
    X(Int32, RecFaceCardValue, 30) \
    X(Text, RecFailWiegandContent, QString()) \
    X(Int32, RecFailWiegandType, 1) \
    X(Int32, RecModeCardEnable, 2) \
    X(Int32, RecModeCardFaceEnable, 1) \
    X(Int32, RecModeCardFaceHardware, 1) \
    X(Int32, RecModeCardFaceIntf, 1) \
    X(Int32, RecModeCardHardware, 1) \
    X(Int32, RecModeCardIntf, 1) \
    X(Int32, RecModeCardPhoto, 1) \
    X(Int32, RecModeDOBEnable, 1) \
    X(Int32, RecModeFaceEnable, 2) \
    X(Int32, recModePasswordEnable, 1) \
    X(Int32, recModeQREnable, 1) \
    X(Int32, recModeQRCodeComparison, 2) \
    X(Int32, recModePwdCardEnable, 2) \
    X(Int32, RecModeIdcardFaceEnable, 1) \
    X(Int32, RecModeIdcardFaceHardware, 1) \
    X(Int32, RecModeIdcardFaceIntf, 2) \
    X(Text, RecNoPerComModeContent, QStringLiteral(" ")) \
    X(Int32, RecNoPerComModeType, 2) \
    X(Text, RecNoPerDisplayText1Content, QStringLiteral(" ")) \
    X(Int32, RecNoPerDisplayText1Type, 100) \
    X(Text, RecNoPerDisplayText2Content, QStringLiteral(" ")) \
    X(Int32, RecNoPerDisplayText2Type, 100) \
    X(Int32, RecNoPerRelayType, 2) \
    X(Text, RecNoPerTtsModeContent, QStringLiteral(" ")) \
    X(Int32, RecNoPerTtsModeType, 2) \
    X(Text, RecNoPerWiegandContent, QString()) \
    X(Int32, RecNoPerWiegandType, 1) \
    X(Int32, RecRank, 1) \
    X(Int32, RecStrangerTimesThreshold, 2) \
    X(Int32, RecStrangerType, 2) \
    X(Text, RecSucDisplayText2Content, QStringLiteral(" ")) \
    X(Int32, RecSucDisplayText2Type, 100) \
    X(Text, RecSucWiegandContent, QStringLiteral("{idcardNum}")) \
    X(Int32, RecSucWiegandType, 2) \
    X(Int32, RecSucWiegandContentRadix, 16) \
    X(Int32, RegInterval, 2000) \
    X(Int32, RelaySwitch, 2) \
    X(Int32, RepeatRegEnable, 1) \
    X(Int32, SaveIdentifyTime, 0) \
    X(Text, ScrDisplayText1Content, QStringLiteral(" ")) \
    X(Int32, ScrDisplayText1Type, 1) \
    X(Text, ScrDisplayText2Content, QStringLiteral(" ")) \
    X(Int32, ScrDisplayText2Type, 1) \
    X(Text, serialOutContent, QStringLiteral(" ")) \
    X(Int32, SerialOutMode, 2) \
    X(Int32, ShowDeviceKey, 2) \
    X(Int32, ShowIp, 2) \
    X(Int32, ShowPeopleNum, 2) \
    X(Int32, ShowSettingMenu, 2) \
    X(Text, Slogan, QStringLiteral(" ")) \
    X(Text, TtsModContent, QString()) \
    X(Text, TtsModStrangerContent, QString()) \
    X(Int32, TtsModStrangerType, 2) \
    X(Int32, TtsModType, 2) \
    X(Int32, UniquenessRegImage, 2) \
    X(Int32, isSimilarEnable, 2) \
    X(Text, Wg, QString()) \
    X(Int32, ResSucSaveSpotImage, 2) \
    X(Int32, WgInputContentType, 1) \
    X(Int32, WgInputType, 1) \
    X(Int32, Whitelist, 1) \
    X(Int32, touchTone, 1) \
    X(Int32, isIDCardPositive, 1) \
    X(Int32, voiceType, 1) \

// Temperatures are Text rows. SetTemperatureConfig sends each member as its own name=value line
// through formValueOfJson, so the JSON string "37.5" goes as ErrorTemperature=37.5 with its quotes
// dropped, while Int32 rows go as their digits. TempConfigClear brings back these defaults.
#define VL_ANSW_TEMPCONFIG(X) \
    X(Text, ErrorTemperature, QStringLiteral("37.5")) \
    X(Text, HighTempMapSourceMax, QStringLiteral("50.0")) \
    X(Text, HighTempMapSourceMin, QStringLiteral("39.1")) \
    X(Text, HighTempMapTargetMax, QStringLiteral("39.0")) \
    X(Text, HighTempMapTargetMin, QStringLiteral("37.0")) \
    X(Int32, isRecognitionOpen, 2) \
    X(Int32, IsSucVoiceOpen, 2) \
    X(Int32, IsTemperatureOpen, 2) \
    X(Int32, IsVoiceOpen, 2) \
    X(Text, LowTempMapSourceMax, QStringLiteral("36.0")) \
    X(Text, LowTempMapSourceMin, QStringLiteral("30.0")) \
    X(Text, LowTempMapTargetMax, QStringLiteral("36.5")) \
    X(Text, LowTempMapTargetMin, QStringLiteral("36.1")) \
    X(Text, NormalDisplayContext, QStringLiteral("{temperature}")) \
    X(Text, AbnormalDisplayContext, QStringLiteral("{temperature}")) \
    X(Int32, OverlapeEnable, 1) \
    X(Int32, OverlapValue, 0) \
    X(Int32, ReadTemperatureType, 2) \
    X(Int32, RelaySwitchOnTempFail, 2) \
    X(Int32, SerialSwitchOnTempFail, 2) \
    X(Text, SucVoiceContext, QString()) \
    X(Int32, TempMapSwitch, 1) \
    X(Int32, TempUnit, 1) \
    X(Int32, TemperatureCompensation, 1) \
    X(Text, TemperatureMeasureMax, QStringLiteral("50.0")) \
    X(Text, TemperatureMeasureMin, QStringLiteral("30.0")) \
    X(Int32, TemperatureMeasurePlace, 1) \
    X(Text, VoiceContext, QString()) \
    X(Int32, WgSwitchOnTempFail, 2) \

// This is the page information of a /newFindRecords answer. LogProcess takes Total as the number
// of records to delete, and it stops once a later answer reports a Total of 0 or less.
#define VL_PAGEINFO(X) \
    X(Int32, Index, 0) \
    X(Int32, Length, 0) \
    X(Int32, Size, 0) \
    X(Int32, Total, 0) \

// Appears inside each recognition record; TRecords declares it by hand between its head and tail
// lists.
#define VL_ATTENDANCE(X) \
    X(Int32, AttendanceId, 0) \
    X(Text, AttendanceStatus, QString()) \

// The permission defaults are 0 here, unlike in VL_ANSW_PERSON. CreateTime is an Int64 that the
// record sent by PersonCreate does not have.
#define VL_FINDPERSONPERSONS(X) \
    X(Int64, CreateTime, 0) \
    X(Int32, FaceAndCardPermission, 0) \
    X(Int32, FacePermission, 0) \
    X(Text, IDNumber, QString()) \
    X(Int32, IDPermission, 0) \
    X(Text, Id, QString()) \
    X(Int32, IdCardPermission, 0) \
    X(Text, IdcardNum, QString()) \
    X(Text, Name, QString()) \
    X(Text, Phone, QString()) \
    X(Text, Tag, QString()) \

// These are the members of TRecords that come before FAttendance. Splitting the list lets the
// hand-declared FAttendance sit after AliveType and before the tail, both in the class and in the
// table built in VlFaceDriverApi.cpp.
#define VL_RECORDS_HEAD(X) \
    X(Int32, AliveType, 0) \

// LogProcess compares the Int64 Time values to find a page's newest record, then passes that value
// to DeleteRecordsByUnixTime as the end of the span to delete.
#define VL_RECORDS_TAIL(X) \
    X(Text, Id, QString()) \
    X(Text, IdcardNum, QString()) \
    X(Int32, IdentifyType, 0) \
    X(Int32, IsImgDeleted, 0) \
    X(Bool, IsPass, false) \
    X(Text, MaskState, QString()) \
    X(Int32, Model, 0) \
    X(Text, Name, QString()) \
    X(Int32, PassTimeType, 0) \
    X(Text, Path, QString()) \
    X(Int32, PermissionTimeType, 0) \
    X(Text, PersonId, QString()) \
    X(Text, QrCode, QString()) \
    X(Int32, RecModeType, 0) \
    X(Int32, RecType, 0) \
    X(Int32, State, 0) \
    X(Text, TemperatureState, QString()) \
    X(Int64, Time, 0) \
    X(Int32, Type, 0) \
// clang-format on

#define VL_RECORD_BODY(Class, Base, LIST)                   \
public:                                                     \
    using Self = Class;                                     \
    const TJsonMembers& jsonMembers() const override;       \
    LIST(VLJSON_DECLARE)

// The answer envelope of every command.
class TAnsw_root : public TJsonDTO {
    // These members sit at the top level of an answer, beside the "data" member that DoRequest
    // hands back as text.
    VL_RECORD_BODY(TAnsw_root, TJsonDTO, VL_ANSW_ROOT)
};

// Data of "/device/information".
class TAnsw_DeviceInfo : public TJsonDTO {
    VL_RECORD_BODY(TAnsw_DeviceInfo, TJsonDTO, VL_ANSW_DEVICEINFO)
};

// Sent by "/person/create"; refreshed from its answer.
class TAnsw_Person : public TJsonDTO {
    // The whole record goes as one form field. The answer's data is then read back over it, and
    // since reading merges over the record, members the answer leaves out keep what was sent.
    VL_RECORD_BODY(TAnsw_Person, TJsonDTO, VL_ANSW_PERSON)
};

// Data of "/device/config"; sent whole by "/setConfig".
class TAnsw_DeviceConfig : public TJsonDTO {
    // SetConfig sends the AsJson of the whole record as a single field. Every member goes,
    // defaults included, even those never read from the terminal.
    VL_RECORD_BODY(TAnsw_DeviceConfig, TJsonDTO, VL_ANSW_DEVICECONFIG)
};

// Sent member by member by "/setTemperatureConfig".
class TAnsw_TempConfig : public TJsonDTO {
    VL_RECORD_BODY(TAnsw_TempConfig, TJsonDTO, VL_ANSW_TEMPCONFIG)
};

class TPageInfo : public TJsonMapped {
    VL_RECORD_BODY(TPageInfo, TJsonMapped, VL_PAGEINFO)
};

class TAttendance : public TJsonMapped {
    VL_RECORD_BODY(TAttendance, TJsonMapped, VL_ATTENDANCE)
};

// One recognition record.
class TRecords : public TJsonMapped {
public:
    using Self = TRecords;
    // Built in VlFaceDriverApi.cpp from the head rows, then FAttendance, then the tail rows, in
    // that order.
    const TJsonMembers& jsonMembers() const override;
    VL_RECORDS_HEAD(VLJSON_DECLARE)
public:
    TAttendance& Attendance() { return FAttendance; }
    const TAttendance& Attendance() const { return FAttendance; }
    // Declared by hand because it is a nested object; the tail list's members follow it, so the
    // class order stays the JSON order.
    TAttendance FAttendance;
    VL_RECORDS_TAIL(VLJSON_DECLARE)
};

// Data of "/newFindRecords": page information and recognition records.
class TAnsw_FindRecords : public TJsonDTO {
public:
    using Self = TAnsw_FindRecords;
    // Built by hand in VlFaceDriverApi.cpp, with FPageInfo as an object and FRecordsArray as a
    // list. A member added here must also be added to that table.
    const TJsonMembers& jsonMembers() const override;

    TPageInfo& PageInfo() { return FPageInfo; }
    const TPageInfo& PageInfo() const { return FPageInfo; }
    // LogProcess reads each page's records through this; each element is owned by the vector.
    const std::vector<std::unique_ptr<TRecords>>& Records() const { return FRecordsArray; }

    TPageInfo FPageInfo;
    std::vector<std::unique_ptr<TRecords>> FRecordsArray;  // JSON name "records"
};

// One person of a "/person/find" answer.
class TAnsw_FindPersonPersons : public TJsonMapped {
    VL_RECORD_BODY(TAnsw_FindPersonPersons, TJsonMapped, VL_FINDPERSONPERSONS)
};

// Data of "/person/find": the persons; the data may also be the bare array.
class TAnsw_FindPerson_ : public TJsonDTO {
public:
    using Self = TAnsw_FindPerson_;
    // Its single row is the Items list, built in VlFaceDriverApi.cpp.
    const TJsonMembers& jsonMembers() const override;

    const std::vector<std::unique_ptr<TAnsw_FindPersonPersons>>& Items() const { return FItemsArray; }

    std::vector<std::unique_ptr<TAnsw_FindPersonPersons>> FItemsArray;  // JSON name "Items"
};
