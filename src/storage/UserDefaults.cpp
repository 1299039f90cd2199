#include "storage/UserDefaults.h"

#include "core/ActivityLog.h"
#include "core/CheckedFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <cstdio>
#include <mutex>
#include <optional>

namespace {

// What this process holds of one settings file, shared by every store of the file so that a
// change made through one is seen by all at once. The file is read once, with QSettings, and
// every change rewrites it whole through the checked writer, so on disk it is always the old
// file or the complete new one. The values are text: the JSON records and "true".
struct SettingsFile {
    QString path;
    std::mutex mutex;
    bool loaded = false;
    bool unsaved = false; // a change the file does not hold yet
    QMap<QString, QString> values;
};

// Never destroyed: stores may still be used while the program's statics go away.
SettingsFile& fileAt(const QString& filePath)
{
    static std::mutex registryMutex;
    static auto* registry = new QHash<QString, SettingsFile*>();
    const QString path = QFileInfo(filePath).absoluteFilePath();
    std::lock_guard lock(registryMutex);
    SettingsFile*& file = (*registry)[path];
    if (file == nullptr) {
        file = new SettingsFile;
        file->path = path;
    }
    return *file;
}

// With the file's lock held.
void load(SettingsFile& file)
{
    if (file.loaded) {
        return;
    }
    // What QSettings cannot parse, and values in forms this store never writes (lists, the
    // "@" forms of other types), are left out.
    const QSettings settings(file.path, QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        if (value.typeId() == QMetaType::QString) {
            file.values.insert(key, value.toString());
        }
    }
    file.loaded = true;
}

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A key as QSettings writes it: letters, digits, "_", "-" and "." stay, "/" becomes "\",
// anything else %XX or %UXXXX.
void appendKey(const QString& key, QByteArray& out)
{
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
            || ch == '-' || ch == '.') {
            out += char(ch);
        } else {
            out += (ch <= 0xFF ? QByteArray("%") + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0')
                               : QByteArray("%U") + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0'));
        }
    }
}

// A text value as QSettings writes it: "@" begins its forms of other types, so a leading "@" is
// doubled and a text holding NUL is marked as text; C-style escapes for controls, quotes and
// backslashes; quoted when it holds ";", "," or "=" or starts or ends with a space.
void appendValue(const QString& value, QByteArray& out)
{
    const QString text = value.contains(QChar::Null) ? QStringLiteral("@String(") + value + QLatin1Char(')')
        : value.startsWith(QLatin1Char('@'))         ? QLatin1Char('@') + value
                                                     : value;
    QString escaped;
    // After a numeric escape a hex digit would be read as part of it, so it is escaped too.
    bool escapeHexDigit = false;
    static const QHash<char16_t, QString> named = {{'\0', QStringLiteral("\\0")}, {'\a', QStringLiteral("\\a")},
        {'\b', QStringLiteral("\\b")}, {'\f', QStringLiteral("\\f")}, {'\n', QStringLiteral("\\n")},
        {'\r', QStringLiteral("\\r")}, {'\t', QStringLiteral("\\t")}, {'\v', QStringLiteral("\\v")},
        {'"', QStringLiteral("\\\"")}, {'\\', QStringLiteral("\\\\")}};
    for (const QChar qch : text) {
        const char16_t ch = qch.unicode();
        if (escapeHexDigit && isHexDigit(ch)) {
            escaped += QStringLiteral("\\x") + QString::number(ch, 16);
            continue;
        }
        escapeHexDigit = false;
        if (ch >= 0x20 && ch != '"' && ch != '\\') {
            escaped += qch;
        } else if (const auto it = named.constFind(ch); it != named.cend()) {
            escaped += *it;
            escapeHexDigit = ch == '\0';
        } else {
            escaped += QStringLiteral("\\x") + QString::number(ch, 16);
            escapeHexDigit = true;
        }
    }
    const bool quoted = text.contains(QLatin1Char(';')) || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('='))
        || escaped.startsWith(QLatin1Char(' ')) || escaped.endsWith(QLatin1Char(' '));
    out += quoted ? '"' + escaped.toUtf8() + '"' : escaped.toUtf8();
}

// The file's text as QSettings writes these values, so that this and every earlier version
// reads it; every key in [General] (QSettings reads a "\" in a key there as "/").
QByteArray iniText(const QMap<QString, QString>& values)
{
    if (values.isEmpty()) {
        return {};
    }
    QByteArray out = "[General]\n";
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        appendKey(it.key(), out);
        out += '=';
        appendValue(it.value(), out);
        out += '\n';
    }
    return out;
}

// With the file's lock held: returns why the file could not be written.
std::optional<QString> save(SettingsFile& file)
{
    const QString folder = QFileInfo(file.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("Could not create the folder \"%1\"").arg(folder);
    }
    if (const auto failure = CheckedFileWriter::writeAtomically(file.path, iniText(file.values))) {
        return failure->message();
    }
    file.unsaved = false;
    return std::nullopt;
}

// With the file's lock held. A change that cannot be written stays: this run sees it, and the
// next save that succeeds writes it along with its own change.
void record(SettingsFile& file, const QString& key, const std::optional<QString>& value)
{
    load(file);
    if (value) {
        file.values.insert(key, *value);
    } else {
        file.values.remove(key);
    }
    file.unsaved = true;
}

std::optional<QString> valueAt(const QString& filePath, const QString& key)
{
    SettingsFile& file = fileAt(filePath);
    std::lock_guard lock(file.mutex);
    load(file);
    const auto it = file.values.constFind(key);
    return it == file.values.cend() ? std::nullopt : std::optional(*it);
}

std::optional<QString> change(const QString& filePath, const QString& key, const std::optional<QString>& value)
{
    SettingsFile& file = fileAt(filePath);
    std::lock_guard lock(file.mutex);
    load(file);
    if (!value && !file.values.contains(key) && !file.unsaved) {
        return std::nullopt; // nothing to remove and nothing left to write
    }
    record(file, key, value);
    return save(file);
}

// Also on standard error: a failure at start may come before the log window exists.
void reportFailure(const QString& key, const std::optional<QString>& failure)
{
    if (!failure) {
        return;
    }
    const QString line = QStringLiteral("[ERR] Could not save the setting \"%1\": %2").arg(key, *failure);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    appendLog(line);
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // Created on first use at the location valid at that moment; setStandardPath re-points it
    // in place, so references handed out earlier (ConfigManager::shared(), ...) stay valid.
    static UserDefaults instance(defaultPath());
    return instance;
}

UserDefaults::UserDefaults(const QString& filePath)
    : filePath_(filePath)
{
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::setStandardPath(const QString& filePath)
{
    standard().repoint(filePath);
}

QString UserDefaults::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
        + QStringLiteral("/Mossbridge/Mossbridge.conf");
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(mutex_);
    return filePath_;
}

void UserDefaults::repoint(const QString& filePath)
{
    std::lock_guard lock(mutex_);
    filePath_ = filePath;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const auto value = valueAt(filePath(), key);
    return value ? std::optional(value->toUtf8()) : std::nullopt;
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    reportFailure(key, change(filePath(), key, QString::fromUtf8(value)));
}

bool UserDefaults::boolValue(const QString& key) const
{
    return QVariant(valueAt(filePath(), key).value_or(QString())).toBool();
}

void UserDefaults::setBool(const QString& key, bool value)
{
    reportFailure(key, change(filePath(), key, value ? QStringLiteral("true") : QStringLiteral("false")));
}

void UserDefaults::remove(const QString& key)
{
    reportFailure(key, change(filePath(), key, std::nullopt));
}

void UserDefaults::stageData(const QString& key, const std::optional<QByteArray>& value)
{
    SettingsFile& file = fileAt(filePath());
    std::lock_guard lock(file.mutex);
    record(file, key, value ? std::optional(QString::fromUtf8(*value)) : std::nullopt);
}

void UserDefaults::saveStaged(const QString& key)
{
    SettingsFile& file = fileAt(filePath());
    std::lock_guard lock(file.mutex);
    // An earlier write may have taken the change along.
    reportFailure(key, file.unsaved ? save(file) : std::nullopt);
}
