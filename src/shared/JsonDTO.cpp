/*
 * Reads JSON text with a SAX builder into an ordered DOM in which floating-point numbers keep
 * their written digits, then walks that DOM against a record's member table to fill its fields.
 * Writing walks the same table and produces compact ASCII JSON. Reading runs SetAsJson or
 * ReadStrict, then parseKeepingNumbers, readTopLevel, readObject and findMember, and then
 * readMember, which recurses into nested objects and lists; the strict flag comes from the
 * record's strictTypes(). compactText and prettyLines print a parsed DOM back as text for
 * MemberJsonText and PrettyPrintJSON. readOrderedJson exposes the same parser with number text
 * turned off.
 */
#include "JsonDTO.h"
#include "OrderedJson.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <optional>
#include <string>
#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;

// A DOM in which every floating-point number keeps the text it was written with: it is
// stored as a binary value holding those characters (JSON text never yields a binary).
class KeepNumberTextBuilder {
public:
    // The finished document; put() assigns here while no container is open.
    Json root;
    // Off: floating-point numbers are read as numbers like any other reader does.
    bool keepFloatText = true;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    // sax_parse hands over the number's source text, so "1.10" is stored as the bytes
    // '1','.','1','0' and floatText later gives back "1.10" instead of the "1.1" a double would
    // print.
    bool number_float(Json::number_float_t v, const std::string& text)
    {
        if (!keepFloatText)
            return put(Json(v));
        return put(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    // JSON text never produces a binary event, and returning false stops the parse.
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t)
    {
        // Depth counts open objects and arrays together; returning false makes sax_parse fail, so
        // parseJson yields nullopt.
        if (stack.size() >= maxDepth)
            return false;
        // The pointer stays valid while on the stack: a container only receives its next element
        // after the child opened here has been closed and popped.
        Json* obj = put(Json::object());
        stack.push_back(obj);
        // Only objects get an index entry, so keyIndex.back() always belongs to the innermost open
        // object when put() reaches the object branch.
        keyIndex.emplace_back();
        return true;
    }
    bool key(std::string& k)
    {
        // Held until the next value event, which put() files under this key.
        pendingKey = k;
        return true;
    }
    bool end_object()
    {
        stack.pop_back();
        keyIndex.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (stack.size() >= maxDepth)
            return false;
        Json* arr = put(Json::array());
        stack.push_back(arr);
        return true;
    }
    bool end_array()
    {
        stack.pop_back();
        return true;
    }
    // Any syntax error fails the whole parse instead of keeping a partial document.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Writing and printing recurse per level: text nested deeper than any record is refused
    // as not JSON instead of running the stack out.
    static constexpr std::size_t maxDepth = 512;
    std::vector<Json*> stack;
    std::string pendingKey;
    // Per open object, each key's position: an ordered object finds a key by walking its
    // members, which made a text of n keys cost n * n (an answer of a few megabytes, hours).
    std::vector<std::unordered_map<std::string, std::size_t>> keyIndex;

    // Returns the stored value's address so start_object/start_array can push it. Duplicate-key
    // example: {"a":1,"b":2,"a":3} indexes a→0 and b→1; the third pair finds a, overwrites slot 0
    // and gives {"a":3,"b":2}.
    Json* put(Json&& v)
    {
        if (stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A repeated key keeps its first place and takes the last value.
        auto& members = top.get_ref<Json::object_t&>();
        const auto [at, added] = keyIndex.back().try_emplace(pendingKey, members.size());
        if (added) {
            members.emplace_back(pendingKey, std::move(v));
            return &members.back().second;
        }
        // Members are never erased during a parse, so the recorded position still names the same
        // member.
        Json& slot = (members.begin() + std::ptrdiff_t(at->second))->second;
        slot = std::move(v);
        return &slot;
    }
};

std::optional<Json> parseJson(std::string_view text, bool keepFloatText)
{
    KeepNumberTextBuilder builder;
    builder.keepFloatText = keepFloatText;
    // The final true requires the value to span the whole input; trailing text after it counts as
    // a failure.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true))
        return std::nullopt;
    return std::move(builder.root);
}

std::optional<Json> parseKeepingNumbers(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The builder parses UTF-8, so non-ASCII text is converted before parsing.
    return parseJson(std::string_view(utf8.constData(), size_t(utf8.size())), true);
}

}  // namespace

// With number text off, callers get ordinary numbers and never a binary value.
std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text) { return parseJson(text, false); }

namespace {

bool isFloatText(const Json& v) { return v.is_binary(); }

QString floatText(const Json& v)
{
    const auto& bytes = v.get_binary();
    // The bytes came from a number's source text, which is ASCII, so Latin-1 decoding reproduces
    // it exactly.
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// JSON string text; asciiOnly escapes everything below 32 and above 127 as \uXXXX.
QString quoted(const QString& s, bool asciiOnly)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == '"')
            out += QLatin1String("\\\"");
        else if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u < 32 || (asciiOnly && u > 127))
            out += QLatin1String("\\u") + QStringLiteral("%1").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Compact JSON text of a value; floats keep their source text.
QString compactText(const Json& v, bool asciiOnly)
{
    switch (v.type()) {
    case Json::value_t::binary: return floatText(v);
    case Json::value_t::string: return quoted(fromStd(v.get_ref<const std::string&>()), asciiOnly);
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += quoted(fromStd(it.key()), asciiOnly) + QLatin1Char(':') + compactText(it.value(), asciiOnly);
        }
        return out + QLatin1Char('}');
    }
    case Json::value_t::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const Json& e : v) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += compactText(e, asciiOnly);
        }
        return out + QLatin1Char(']');
    }
    default: return fromStd(v.dump());
    }
}

const QString notAnObject = QStringLiteral("The input value is not a valid Object");

// Member for a key: explicit name exactly, else "F" + key without regard to case.
const TJsonMember* findMember(const TJsonMembers& members, const QString& key)
{
    for (const TJsonMember& m : members)
        if (!m.jsonName.isEmpty() && m.jsonName == key)
            return &m;
    const QString field = QLatin1Char('F') + key;
    for (const TJsonMember& m : members)
        if (m.field.compare(field, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// Exact match only; readTopLevel uses it to find the "Items" member for a top-level array.
const TJsonMember* findExplicit(const TJsonMembers& members, const QString& name)
{
    for (const TJsonMember& m : members)
        if (m.jsonName == name)
            return &m;
    return nullptr;
}

// Accepts JSON integers up to INT64_MAX and strings of optionally signed digits. "12.0" and floats
// stored as text give nullopt; "99999999999999999999" passes the pattern, but toLongLong reports
// overflow, so it gives nullopt too.
std::optional<qint64> wholeInteger(const Json& v)
{
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<Json::number_unsigned_t>() > Json::number_unsigned_t(INT64_MAX))
            return std::nullopt;
        return v.get<qint64>();
    }
    if (v.is_string()) {
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString s = fromStd(v.get_ref<const std::string&>());
        if (!digits.match(s).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

void typeError(const TJsonMember& m)
{
    throw EConvertError(QStringLiteral("Conversion error: the value of \"%1\" does not fit its type").arg(m.key()));
}

void readObject(TJsonMapped& target, const Json& obj, bool strict);

// JSON null leaves the field as it was, in strict mode as well.
void readMember(TJsonMapped& target, const TJsonMember& m, const Json& v, bool strict)
{
    if (v.is_null())
        return;
    switch (m.kind) {
    // In non-strict mode a number becomes its written text (1.50 → "1.50"), and an object or array
    // becomes its compact JSON.
    case TJsonKind::Text: {
        QString& s = *static_cast<QString*>(m.ref(target));
        if (v.is_string())
            s = fromStd(v.get_ref<const std::string&>());
        else if (strict)
            typeError(m);
        else if (isFloatText(v))
            s = floatText(v);
        else
            s = compactText(v, false);
        return;
    }
    case TJsonKind::Int32:
    // In strict mode only JSON integers pass, so "5" throws; otherwise digit strings are accepted.
    case TJsonKind::Int64: {
        if (strict && !v.is_number_integer())
            typeError(m);
        std::optional<qint64> n = wholeInteger(v);
        // An integer outside the 32-bit range writes 0 in non-strict mode: 3000000000 gives 0 here
        // but is kept in an Int64 field.
        if (m.kind == TJsonKind::Int32) {
            if (n && (*n < INT32_MIN || *n > INT32_MAX))
                n.reset();
            if (strict && !n)
                typeError(m);
            *static_cast<qint32*>(m.ref(target)) = n ? qint32(*n) : 0;
        } else {
            if (strict && !n)
                typeError(m);
            *static_cast<qint64*>(m.ref(target)) = n.value_or(0);
        }
        return;
    }
    // A non-boolean value in non-strict mode leaves the field unchanged, unlike the numeric kinds,
    // which write 0.
    case TJsonKind::Bool:
        if (v.is_boolean())
            *static_cast<bool*>(m.ref(target)) = v.get<bool>();
        else if (strict)
            typeError(m);
        return;
    case TJsonKind::Double: {
        double& d = *static_cast<double*>(m.ref(target));
        if (isFloatText(v))
            d = floatText(v).toDouble();
        else if (v.is_number())
            d = v.get<double>();
        else if (strict)
            typeError(m);
        else if (v.is_string())
            d = fromStd(v.get_ref<const std::string&>()).toDouble();
        else
            d = 0;
        return;
    }
    // A non-object value throws whatever the strict flag is.
    case TJsonKind::Object:
        if (!v.is_object())
            throw EConvertError(notAnObject);
        readObject(*static_cast<TJsonMapped*>(m.ref(target)), v, strict);
        return;
    case TJsonKind::ObjectList:
        if (!v.is_array())
            throw EConvertError(QStringLiteral("The input value is not a valid Array"));
        // The list is replaced, not merged; a null element still appends a default-constructed
        // item.
        m.listClear(target);
        for (const Json& e : v) {
            TJsonMapped& item = m.listAppend(target);
            if (e.is_object())
                readObject(item, e, strict);
            else if (!e.is_null())
                throw EConvertError(notAnObject);
        }
        return;
    }
}

// Keys with no matching member are skipped, and members with no key keep their values. Repeated
// keys were already merged by the builder.
void readObject(TJsonMapped& target, const Json& obj, bool strict)
{
    const TJsonMembers& members = target.jsonMembers();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (const TJsonMember* m = findMember(members, fromStd(it.key())))
            readMember(target, *m, it.value(), strict);
    }
}

// A top-level array is read only into a member explicitly named "Items" and is silently ignored
// without one; a top-level null is ignored.
void readTopLevel(TJsonMapped& target, const Json& v, bool strict)
{
    if (v.is_object()) {
        readObject(target, v, strict);
    } else if (v.is_array()) {
        if (const TJsonMember* items = findExplicit(target.jsonMembers(), QStringLiteral("Items")))
            readMember(target, *items, v, strict);
    } else if (!v.is_null()) {
        throw EConvertError(notAnObject);
    }
}

// Fifteen significant digits in %g style: 1.0 prints as "1" and 0.1 as "0.1".
QString numberText(double d) { return QString::number(d, 'g', 15); }

QString writeValue(const TJsonMapped& owner, const TJsonMember& m);

QString writeObject(const TJsonMapped& obj)
{
    QString out = QStringLiteral("{");
    bool first = true;
    for (const TJsonMember& m : obj.jsonMembers()) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += quoted(m.key(), true) + QLatin1Char(':') + writeValue(obj, m);
    }
    return out + QLatin1Char('}');
}

QString writeValue(const TJsonMapped& owner, const TJsonMember& m)
{
    // The cast is needed only because ref takes a non-const owner; this function only reads
    // through it.
    auto& target = const_cast<TJsonMapped&>(owner);
    switch (m.kind) {
    // Written strings are always escaped to pure ASCII.
    case TJsonKind::Text: return quoted(*static_cast<const QString*>(m.ref(target)), true);
    case TJsonKind::Int32: return QString::number(*static_cast<const qint32*>(m.ref(target)));
    case TJsonKind::Int64: return QString::number(*static_cast<const qint64*>(m.ref(target)));
    case TJsonKind::Bool: return *static_cast<const bool*>(m.ref(target)) ? QStringLiteral("true") : QStringLiteral("false");
    case TJsonKind::Double: return numberText(*static_cast<const double*>(m.ref(target)));
    case TJsonKind::Object: return writeObject(*static_cast<const TJsonMapped*>(m.ref(target)));
    case TJsonKind::ObjectList: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const TJsonMapped* item : m.listItems(owner)) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += writeObject(*item);
        }
        return out + QLatin1Char(']');
    }
    }
    return {};
}

// d is the caller's indent and i = d + 2. Example {"a":[1]} at d=0 gives "  {", then "
// \"a\":[", "      1", "    ]", "  }": an array's opening bracket sits two columns deeper than its
// closing one.
QStringList prettyLines(const Json& v, int d)
{
    const int i = d + 2;
    const QString pad(i, QLatin1Char(' '));
    QStringList lines;
    if (v.is_object()) {
        lines << pad + QLatin1Char('{');
        std::size_t n = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++n) {
            // The nested value is rendered at this member's depth and then trimmed, so its first
            // line can follow the colon directly.
            QString sub = prettyLines(it.value(), i).join(QLatin1String("\r\n"));
            // trimmed of blanks and line breaks at both ends
            qsizetype b = 0, e = sub.size();
            auto isTrim = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
            while (b < e && isTrim(sub[b]))
                ++b;
            while (e > b && isTrim(sub[e - 1]))
                --e;
            sub = sub.mid(b, e - b);
            QString entry = QString(i + 2, QLatin1Char(' ')) + quoted(fromStd(it.key()), false) + QLatin1Char(':') + sub;
            if (n + 1 < v.size())
                entry += QLatin1Char(',');
            lines << entry;
        }
        lines << pad + QLatin1Char('}');
    } else if (v.is_array()) {
        lines << QString(i + 2, QLatin1Char(' ')) + QLatin1Char('[');
        std::size_t n = 0;
        for (const Json& e : v) {
            QStringList sub = prettyLines(e, i);
            // Each element but the last gets its comma on its final line.
            if (++n < v.size() && !sub.isEmpty())
                sub.last() += QLatin1Char(',');
            lines << sub;
        }
        lines << pad + QLatin1Char(']');
    } else {
        lines << pad + compactText(v, false);
    }
    return lines;
}

}  // namespace

// Example: "FCpuTemperature" gives "cpuTemperature" and "Fx" gives "x"; a field of just "F" gives
// an empty key.
QString TJsonMember::key() const
{
    if (!jsonName.isEmpty())
        return jsonName;
    QString k = field;
    if (k.startsWith(QLatin1Char('F')) || k.startsWith(QLatin1Char('f')))
        k.remove(0, 1);
    if (!k.isEmpty())
        k[0] = k[0].toLower();
    return k;
}

QString TJsonDTO::GetAsJson() const { return writeObject(*this); }

// Text that is not JSON leaves the record untouched. A conversion error still propagates, and
// members read before the throw keep their new values.
void TJsonDTO::SetAsJson(const QString& json)
{
    const std::optional<Json> v = parseKeepingNumbers(json);
    if (!v)
        return;
    readTopLevel(*this, *v, strictTypes());
}

// Type handling still follows strictTypes(); the only difference from SetAsJson is that unparsable
// text throws.
void TJsonDTO::ReadStrict(const QString& json)
{
    const std::optional<Json> v = parseKeepingNumbers(json);
    if (!v)
        throw EConvertError(QStringLiteral("The input value is not valid JSON"));
    readTopLevel(*this, *v, strictTypes());
}

// Each value is exactly the text GetAsJson would write for that member.
QList<QPair<QString, QString>> TJsonDTO::MemberTexts() const
{
    QList<QPair<QString, QString>> out;
    for (const TJsonMember& m : jsonMembers())
        out.append({m.key(), writeValue(*this, m)});
    return out;
}

// Every line, the last one included, ends in CR LF.
QString TJsonDTO::PrettyPrintJSON(const QString& aJson)
{
    const std::optional<Json> v = parseKeepingNumbers(aJson);
    if (!v)
        return {};
    QString out;
    for (const QString& line : prettyLines(*v, 0))
        out += line + QLatin1String("\r\n");
    return out;
}

// Unlike the record reader, the key must match exactly. Output keeps non-ASCII characters because
// compactText runs with asciiOnly off.
std::optional<QString> TJsonDTO::MemberJsonText(const QString& objectJson, const QString& key)
{
    const std::optional<Json> v = parseKeepingNumbers(objectJson);
    if (!v)
        throw EConvertError(QStringLiteral("The input value is not valid JSON"));
    if (!v->is_object())
        return std::nullopt;
    const auto it = v->find(key.toStdString());
    if (it == v->end())
        return std::nullopt;
    return compactText(*it, false);
}
