#include "convert/MarkdownEscaping.h"

#include "convert/MarkdownCharacters.h"

namespace {

void appendPercentEncoded(QString& out, char16_t c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QLatin1Char(hex[(c >> 4) & 0xF]);
    out += QLatin1Char(hex[c & 0xF]);
}

} // namespace

QString MarkdownEscaping::linkDestination(QStringView address)
{
    QString out;
    out.reserve(address.size());
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar ch = address.at(i);
        const char16_t c = ch.unicode();
        if (c <= 0x20 || c == 0x7F || c == u'<' || c == u'>' || c == u'(' || c == u')') {
            appendPercentEncoded(out, c);
        } else if (c == u'\\') {
            out += QLatin1String("\\\\");
        } else if (c == u'&' && MarkdownCharacters::startsEntity(address, i)) {
            // "&copy;" in an address would be read as the character it names (a backslash
            // does not keep it: references are decoded first).
            out += QLatin1String("&amp;");
        } else {
            out += ch;
        }
    }
    return out;
}
