/*
 * Builds the JSON member table of each record declared in VlFaceDriverApi.h. Each jsonMembers
 * returns a function-local static, built once on the first call and shared by every instance of
 * the class. The records that are plain member lists get their tables from VL_MEMBERS_OF; the
 * three that hold a nested object or an array assemble theirs by hand.
 */
#include "VlFaceDriverApi.h"

// The Self alias is there for the expanded rows, in the same way the hand-written tables below
// name their members through Self.
#define VL_MEMBERS_OF(Class, LIST)                                  \
    const TJsonMembers& Class::jsonMembers() const                  \
    {                                                               \
        using Self = Class;                                         \
        static const TJsonMembers members = {LIST(VLJSON_ROW)};     \
        return members;                                             \
    }

VL_MEMBERS_OF(TAnsw_root, VL_ANSW_ROOT)
VL_MEMBERS_OF(TAnsw_DeviceInfo, VL_ANSW_DEVICEINFO)
VL_MEMBERS_OF(TAnsw_Person, VL_ANSW_PERSON)
VL_MEMBERS_OF(TAnsw_DeviceConfig, VL_ANSW_DEVICECONFIG)
VL_MEMBERS_OF(TAnsw_TempConfig, VL_ANSW_TEMPCONFIG)
VL_MEMBERS_OF(TPageInfo, VL_PAGEINFO)
VL_MEMBERS_OF(TAttendance, VL_ATTENDANCE)
VL_MEMBERS_OF(TAnsw_FindPersonPersons, VL_FINDPERSONPERSONS)

const TJsonMembers& TRecords::jsonMembers() const
{
    // A lambda is used because the hand-declared FAttendance has to go between the head rows and
    // the tail rows, keeping the table in the class's declaration order.
    static const TJsonMembers members = [] {
        TJsonMembers m = {VL_RECORDS_HEAD(VLJSON_ROW)};
        m.push_back(jsonField(TJsonKind::Object, "FAttendance", &Self::FAttendance));
        for (TJsonMember& row : TJsonMembers{VL_RECORDS_TAIL(VLJSON_ROW)})
            m.push_back(std::move(row));
        return m;
    }();
    return members;
}

const TJsonMembers& TAnsw_FindRecords::jsonMembers() const
{
    static const TJsonMembers members = {
        jsonField(TJsonKind::Object, "FPageInfo", &Self::FPageInfo),
        jsonList("FRecordsArray", &Self::FRecordsArray, "records"),
    };
    return members;
}

const TJsonMembers& TAnsw_FindPerson_::jsonMembers() const
{
    static const TJsonMembers members = {jsonList("FItemsArray", &Self::FItemsArray, "Items")};
    return members;
}
