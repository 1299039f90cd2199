/*
 * Opens a file with a desktop application and brings an already running one forward, all through
 * external processes. obsidianDesktopEntry finds an entry file, and openFile passes it to
 * commandFor. commandFor reads the entry's Exec value with execValue, splits it with splitExec,
 * and puts the file path in place of the file and URL field codes. openFile then starts the result
 * detached. activateRunningApplication works on its own, asking an external window tool to
 * activate a window by class.
 */
#include "platform/ApplicationLauncher.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace {

// The value of the [Desktop Entry] group's Exec key, with its string escapes undone.
QString execValue(const QString& entryPath)
{
    // An unreadable file gives an empty value, which commandFor reports as an entry with no
    // command.
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each group header switches matching on or off, so an Exec key under any later group
            // is ignored.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || !line.startsWith(QStringLiteral("Exec"))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The key left of '=' must be exactly Exec, so a line such as "ExecX=foo" is passed over.
        if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Exec")) {
            continue;
        }
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // "\s" becomes a space and "\\" becomes one backslash. An unknown escape keeps only
            // its second character, and a trailing lone backslash is kept as it is.
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                value += next == QLatin1Char('s') ? QChar(u' ')
                    : next == QLatin1Char('n')    ? QChar(u'\n')
                    : next == QLatin1Char('t')    ? QChar(u'\t')
                    : next == QLatin1Char('r')    ? QChar(u'\r')
                                                  : next;
            } else {
                value += raw[i];
            }
        }
        // The first matching Exec line wins.
        return value;
    }
    return {};
}

// Splits an Exec value into arguments by its quoting rules.
QStringList splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Set by an opening quote, so that "" still yields an empty argument.
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes, a backslash takes the next character literally, e.g. "a\"b" gives
            // a"b.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            hasArgument = true;
        } else if (c.isSpace()) {
            // Runs of whitespace add no empty arguments. For example, «env  "A B" %f» splits into
            // env, A B and %f.
            if (hasArgument || !current.isEmpty()) {
                arguments.append(current);
            }
            current.clear();
            hasArgument = false;
        } else {
            current += c;
        }
    }
    if (hasArgument || !current.isEmpty()) {
        arguments.append(current);
    }
    return arguments;
}

} // namespace

std::optional<QString> ApplicationLauncher::obsidianDesktopEntry()
{
    // Names are tried in order across the data directories, and the first file found is returned.
    for (const QString& name : {QStringLiteral("obsidian.desktop"), QStringLiteral("md.obsidian.Obsidian.desktop")}) {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("applications/") + name);
        if (!path.isEmpty()) {
            return path;
        }
    }
    return std::nullopt;
}

QStringList ApplicationLauncher::commandFor(const QString& desktopEntryPath, const QString& filePath, QString* error)
{
    const QString exec = execValue(desktopEntryPath);
    if (exec.isEmpty()) {
        if (error != nullptr) {
            *error = QStringLiteral("The desktop entry %1 has no command.").arg(desktopEntryPath);
        }
        return {};
    }
    QStringList command;
    bool placedFile = false;
    for (const QString& argument : splitExec(exec)) {
        const bool fileCode = argument == QStringLiteral("%f") || argument == QStringLiteral("%F");
        const bool urlCode = argument == QStringLiteral("%u") || argument == QStringLiteral("%U");
        // With no file to open, the field code is dropped rather than left in the command.
        if ((fileCode || urlCode) && filePath.isEmpty()) {
            continue;
        }
        if (fileCode) {
            command.append(filePath);
            placedFile = true;
        } else if (urlCode) {
            // The URL codes get a file: URL, percent-encoded.
            command.append(QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded));
            placedFile = true;
        } else if (argument.size() == 2 && argument.startsWith(QLatin1Char('%'))) {
            // Any other two-character code is dropped, and "%%" on its own becomes "%".
            continue; // %i, %c, %k and the deprecated codes carry nothing we need
        } else {
            QString plain = argument;
            plain.replace(QStringLiteral("%%"), QStringLiteral("%"));
            command.append(plain);
        }
    }
    // An Exec with no file or URL code still receives the file, as a last argument.
    if (!placedFile && !command.isEmpty() && !filePath.isEmpty()) {
        command.append(filePath);
    }
    return command;
}

QString ApplicationLauncher::openFile(const QString& desktopEntryPath, const QString& filePath)
{
    QString error;
    QStringList command = commandFor(desktopEntryPath, filePath, &error);
    if (command.isEmpty()) {
        return error;
    }
    // The first argument is the program and the rest are its arguments. The program runs detached
    // and is not waited for.
    const QString program = command.takeFirst();
    if (!QProcess::startDetached(program, command)) {
        return QStringLiteral("Could not start %1.").arg(program);
    }
    // An empty string means the start succeeded.
    return {};
}

bool ApplicationLauncher::activateRunningApplication(const QStringList& windowClasses)
{
    const QString wmctrl = QStandardPaths::findExecutable(QStringLiteral("wmctrl"));
    // Without the tool on the search path, nothing is tried.
    if (wmctrl.isEmpty()) {
        return false;
    }
    for (const QString& windowClass : windowClasses) {
        // Classes are tried in order, and the first exit status of 0 counts as success.
        if (QProcess::execute(wmctrl, {QStringLiteral("-x"), QStringLiteral("-a"), windowClass}) == 0) {
            return true;
        }
    }
    return false;
}
