#pragma once

#include "SharedTypes.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// JSON-mapped records. A record lists its members once (field name, kind, default); one
// generic writer and one generic reader work from that list.
//
// Key rule: a member with an explicit JSON name uses it; every other member's key is its
// field name without the leading "F"/"f", first remaining letter lower-cased.
// Writing: one compact object, declaration order, every member, pure ASCII (\uXXXX escapes).
// Reading: keys matched to explicit names exactly, else to "F" + key without regard to case;
// absent members untouched; invalid JSON ignored; null ignored; a bare value raises
// EConvertError("The input value is not a valid Object").

enum class TJsonKind { Text, Int32, Int64, Bool, Double, Object, ObjectList };

class TJsonMapped;

struct TJsonMember {
    QString field;     // as declared: "FCpuTemperature"
    QString jsonName;  // explicit JSON name, or empty
    TJsonKind kind = TJsonKind::Text;
    // Address of the member inside its owner: QString*, qint32*, qint64*, bool*, double*,
    // or TJsonMapped* for Object.
    std::function<void*(TJsonMapped&)> ref;
    // ObjectList only.
    std::function<void(TJsonMapped&)> listClear;
    std::function<TJsonMapped&(TJsonMapped&)> listAppend;
    std::function<std::vector<const TJsonMapped*>(const TJsonMapped&)> listItems;

    QString key() const;
};
using TJsonMembers = std::vector<TJsonMember>;

// Anything whose members map to JSON: the top-level records and the records nested in them.
class TJsonMapped {
public:
    virtual ~TJsonMapped() = default;
    virtual const TJsonMembers& jsonMembers() const = 0;
};

class TJsonDTO : public TJsonMapped {
public:
    // Read side of AsJson: the record as compact, pure-ASCII JSON.
    virtual QString GetAsJson() const;
    // Write side of AsJson: fills the record from JSON text (see the rules above).
    virtual void SetAsJson(const QString& json);
    QString AsJson() const { return GetAsJson(); }
    QString ToString() const { return GetAsJson(); }

    // The record's members as (key, value JSON text) pairs in declaration order.
    QList<QPair<QString, QString>> MemberTexts() const;

    // Indented, multi-line display text of any JSON (lines ended by CR LF); "" for invalid JSON.
    static QString PrettyPrintJSON(const QString& aJson);

    // Like SetAsJson, but text that is not JSON raises EConvertError instead of being ignored.
    void ReadStrict(const QString& json);

    // The compact JSON text of the member `key` of a JSON object text, as written in the
    // source (numbers keep their digits, strings their quotes, non-ASCII stays as is);
    // nullopt when the text is not an object or has no such member. Text that is not JSON
    // raises EConvertError.
    static std::optional<QString> MemberJsonText(const QString& objectJson, const QString& key);

protected:
    // Records that refuse a value of the wrong type (instead of converting it) override this.
    virtual bool strictTypes() const { return false; }
};

// Builders for member tables. Use in a record's jsonMembers():
//   static const TJsonMembers members = { jsonField(TJsonKind::Text, "FName", &Self::FName), ... };
template <class Owner, class T>
TJsonMember jsonField(TJsonKind kind, const char* field, T Owner::*member, const char* jsonName = nullptr)
{
    TJsonMember m;
    m.field = QString::fromLatin1(field);
    if (jsonName)
        m.jsonName = QString::fromLatin1(jsonName);
    m.kind = kind;
    m.ref = [member](TJsonMapped& owner) -> void* {
        T* p = &(static_cast<Owner&>(owner).*member);
        if constexpr (std::is_base_of_v<TJsonMapped, T>)
            return static_cast<TJsonMapped*>(p);
        else
            return static_cast<void*>(p);
    };
    return m;
}

// An owned list of nested records: std::vector<std::unique_ptr<Elem>>.
template <class Owner, class Elem>
TJsonMember jsonList(const char* field, std::vector<std::unique_ptr<Elem>> Owner::*member,
                     const char* jsonName = nullptr)
{
    TJsonMember m;
    m.field = QString::fromLatin1(field);
    if (jsonName)
        m.jsonName = QString::fromLatin1(jsonName);
    m.kind = TJsonKind::ObjectList;
    m.listClear = [member](TJsonMapped& owner) { (static_cast<Owner&>(owner).*member).clear(); };
    m.listAppend = [member](TJsonMapped& owner) -> TJsonMapped& {
        auto& list = static_cast<Owner&>(owner).*member;
        list.push_back(std::make_unique<Elem>());
        return *list.back();
    };
    m.listItems = [member](const TJsonMapped& owner) {
        std::vector<const TJsonMapped*> items;
        for (const auto& e : static_cast<const Owner&>(owner).*member)
            items.push_back(e.get());
        return items;
    };
    return m;
}

// Scalar members described once in an X-macro list: X(Kind, Name, Default) declares the
// field F<Name>, the getter Name() and the setter SetName(), and adds a table row.
namespace vljson_detail {
template <TJsonKind K> struct CppType;
template <> struct CppType<TJsonKind::Text> { using type = QString; };
template <> struct CppType<TJsonKind::Int32> { using type = qint32; };
template <> struct CppType<TJsonKind::Int64> { using type = qint64; };
template <> struct CppType<TJsonKind::Bool> { using type = bool; };
template <> struct CppType<TJsonKind::Double> { using type = double; };
}  // namespace vljson_detail

#define VLJSON_TYPE(kind) vljson_detail::CppType<TJsonKind::kind>::type

#define VLJSON_DECLARE(kind, name, def)                                   \
public:                                                                   \
    VLJSON_TYPE(kind) name() const { return F##name; }                   \
    void Set##name(const VLJSON_TYPE(kind) & value) { F##name = value; } \
    VLJSON_TYPE(kind) F##name = def;

#define VLJSON_ROW(kind, name, def) jsonField(TJsonKind::kind, "F" #name, &Self::F##name),
