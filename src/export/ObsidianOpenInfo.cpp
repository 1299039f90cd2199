#include "export/ObsidianOpenInfo.h"

#include <QUrl>

namespace {

// Percent-encodes everything but ASCII letters, digits and ! $ & ' ( ) * + , - . / : ; = ? @ _ ~
// (the characters a URL query may hold), as UTF-8 %XX.
QString encodeQueryValue(const QString& text)
{
    // toPercentEncoding keeps letters, digits and - . _ ~ already.
    static const QByteArray alsoAllowed = QByteArrayLiteral("!$&'()*+,/:;=?@");
    return QString::fromLatin1(QUrl::toPercentEncoding(text, alsoAllowed));
}

} // namespace

ObsidianOpenInfo ObsidianOpenInfo::make(const QString& vault, const QString& file)
{
    return {vault, file,
        QStringLiteral("obsidian://open?vault=") + encodeQueryValue(vault) + QStringLiteral("&file=")
            + encodeQueryValue(file)};
}
