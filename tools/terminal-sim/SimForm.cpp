/*
 * Parses url-encoded command bodies into an ordered list of name/value pairs and checks single
 * field texts against the terminal's rules. Lookups scan that list in arrival order, so a repeated
 * name answers with its first value. Each check stands alone and returns false or an empty
 * optional on bad text, which leaves the handler to pick its own refusal code.
 */
#include "SimForm.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

namespace vlsim {

bool Form::has(const QString& name) const
{
    for (const auto& f : fields)
        if (f.first == name)
            return true;
    return false;
}

QString Form::value(const QString& name) const
{
    for (const auto& f : fields)
        if (f.first == name)
            return f.second;
    return {};
}

Form parseForm(const std::string& encoded)
{
    Form form;
    // QByteArray::fromPercentEncoding keeps "+" literal; the form encoding uses it for a blank.
    QByteArray raw = QByteArray::fromStdString(encoded);
    // Replacing before percent decoding keeps an encoded plus literal: "a=1+2%2B3" gives a = "1
    // 2+3".
    raw.replace('+', ' ');
    for (const QByteArray& piece : raw.split('&')) {
        // Empty pieces, as in "a=1&&b=2", add no field.
        if (piece.isEmpty())
            continue;
        // Only the first '=' splits, so "k=a=b" gives the value "a=b"; a piece without '=' is a
        // name with an empty value.
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        form.fields.emplace_back(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                                 QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return form;
}

bool validId(const QString& id)
{
    if (id.isEmpty() || id.size() > 255)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

std::optional<int> intField(const QString& text)
{
    bool ok = false;
    // Surrounding blanks are accepted here, unlike in int64Field, whose pattern refuses " 5" and
    // "+5".
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<qint64> int64Field(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+\\z"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool oneOrTwo(const QString& text)
{
    const auto n = intField(text);
    return n && (*n == 1 || *n == 2);
}

bool validIpv4(const QString& text)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}\\z"));
    if (!dotted.match(text).hasMatch())
        return false;
    for (const QString& part : text.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

bool validUrl(const QString& text, bool allowEmpty)
{
    if (text.isEmpty())
        return allowEmpty;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

std::optional<std::optional<qint64>> boundFromText(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("0"))
        return std::optional<qint64>();
    // The text must match this format exactly and is read as local time.
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return std::nullopt;
    return std::optional<qint64>(t.toMSecsSinceEpoch());
}

}  // namespace vlsim
