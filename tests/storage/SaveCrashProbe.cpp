// A separate process that saves one export the way the program does (the note with its
// attachments into the vault, then its history entry) and can be killed with SIGKILL at a
// chosen call of the file system on the way, to see what a crash at that moment leaves.
//
//   save_crash_probe export SETTINGS_FILE [plain]
//                                           writes "Chat.md" with three attachments (none:
//                                           plain) into the vault SETTINGS_FILE names, adds its
//                                           history entry, waits for it to be on disk; prints
//                                           the note's path (traced as "reported <path>")
//   save_crash_probe sweep SETTINGS_FILE    the start-up sweep, as a later start runs it
//
// The program's own calls (not those of Qt or the C library) of the functions below pass
// through here (the probe is linked with --wrap):
//   MOSSBRIDGE_PROBE_KILL=<call>:<n>[:after]   SIGKILL before (or after) the n-th <call>
//   MOSSBRIDGE_PROBE_TRACE=<file>              appends "<call> <path>" for every call, a
//                                              descriptor given as the path it is open on

#include "storage/ConfigManager.h"
#include "storage/ExportHistoryManager.h"
#include "storage/StartupSweep.h"
#include "storage/UserDefaults.h"
#include "storage/VaultWriter.h"

#include <QDateTime>
#include <QFile>
#include <QMap>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
int __real_mkdir(const char* path, mode_t mode);
int __real_open(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
int __real_link(const char* from, const char* to);
}

namespace {

struct Call {
    const char* name;
    std::atomic<int> count {0};
};

Call gMkdir {"mkdir"}, gOpen {"open"}, gWrite {"write"}, gFdatasync {"fdatasync"}, gFsync {"fsync"},
    gSyncfs {"syncfs"}, gRename {"rename"}, gRenameat2 {"renameat2"}, gLink {"link"};

std::string pathOf(int fd)
{
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : "fd " + std::to_string(fd);
}

void trace(const char* name, const std::string& path)
{
    static std::mutex mutex;
    const char* file = std::getenv("MOSSBRIDGE_PROBE_TRACE");
    if (file == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    // The C library's own calls are not wrapped, so this write is not counted.
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s %s\n", name, path.c_str());
        std::fclose(out);
    }
}

// Kills the process when this call is the chosen one, `after` it returned or before it runs.
void killAt(Call& call, int number, bool after)
{
    const char* spec = std::getenv("MOSSBRIDGE_PROBE_KILL");
    if (spec == nullptr) {
        return;
    }
    const std::string wanted = std::string(call.name) + ":" + std::to_string(number) + (after ? ":after" : "");
    if (wanted == spec) {
        ::kill(::getpid(), SIGKILL);
    }
}

template <typename Work>
auto wrapped(Call& call, const std::string& path, Work work)
{
    const int number = ++call.count;
    killAt(call, number, false);
    trace(call.name, path);
    const auto result = work();
    killAt(call, number, true);
    return result;
}

ExportHistoryItem itemFor(const QString& relativePath)
{
    ExportHistoryItem item;
    item.title = QStringLiteral("Chat");
    item.finalPath = relativePath;
    item.vaultName = QStringLiteral("Vault");
    item.timestamp = QDateTime::currentDateTimeUtc();
    item.success = true;
    return item;
}

int saveExport(const QString& settingsFile, bool plain)
{
    UserDefaults defaults(settingsFile);
    ConfigManager config(defaults);
    QMap<QString, QByteArray> assets;
    if (!plain) {
        assets = {
            {QStringLiteral("a.png"), QByteArray(40 * 1024, 'a')},
            {QStringLiteral("b.pdf"), QByteArray(70 * 1024, 'b')},
            {QStringLiteral("c.csv"), QByteArray(300, 'c')},
        };
    }
    const QString note = QStringLiteral("# Chat\n\n![](Chat_files/a.png) ![](Chat_files/b.pdf) ![](Chat_files/c.csv)\n");
    const ExportResult result = VaultWriter(config).write(note, QStringLiteral("Chat.md"), assets);
    ExportHistoryManager history(defaults, config);
    history.add(itemFor(result.relativePath));
    history.flush();
    trace("reported", QFile::encodeName(result.relativePath).toStdString());
    std::printf("%s\n", QFile::encodeName(result.relativePath).constData());
    return 0;
}

int sweep(const QString& settingsFile)
{
    UserDefaults defaults(settingsFile);
    ConfigManager config(defaults);
    for (const QString& path : StartupSweep(config, defaults, QDateTime::currentDateTimeUtc()).run()) {
        std::printf("%s\n", QFile::encodeName(path).constData());
    }
    return 0;
}

} // namespace

extern "C" {

int __wrap_mkdir(const char* path, mode_t mode)
{
    return wrapped(gMkdir, path, [&] { return __real_mkdir(path, mode); });
}

int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return wrapped(gOpen, path, [&] { return __real_open(path, flags, mode); });
}

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    return wrapped(gWrite, pathOf(fd), [&] { return __real_write(fd, data, size); });
}

int __wrap_fdatasync(int fd)
{
    return wrapped(gFdatasync, pathOf(fd), [&] { return __real_fdatasync(fd); });
}

int __wrap_fsync(int fd)
{
    return wrapped(gFsync, pathOf(fd), [&] { return __real_fsync(fd); });
}

int __wrap_syncfs(int fd)
{
    return wrapped(gSyncfs, pathOf(fd), [&] { return __real_syncfs(fd); });
}

int __wrap_rename(const char* from, const char* to)
{
    return wrapped(gRename, std::string(from) + " -> " + to, [&] { return __real_rename(from, to); });
}

int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    return wrapped(gRenameat2, std::string(from) + " -> " + to,
        [&] { return __real_renameat2(fromDir, from, toDir, to, flags); });
}

int __wrap_link(const char* from, const char* to)
{
    return wrapped(gLink, std::string(from) + " -> " + to, [&] { return __real_link(from, to); });
}

} // extern "C"

int main(int argc, char** argv)
{
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "plain") == 0)) && std::strcmp(argv[1], "export") == 0) {
        return saveExport(QFile::decodeName(argv[2]), argc == 4);
    }
    if (argc == 3 && std::strcmp(argv[1], "sweep") == 0) {
        return sweep(QFile::decodeName(argv[2]));
    }
    std::fprintf(stderr, "usage: save_crash_probe export SETTINGS_FILE [plain], or sweep SETTINGS_FILE\n");
    return 2;
}
