/*
 * Turns the asset elements of a page into Markdown links, and downloads each distinct address once
 * through the owner's hook. The conversion thread calls downloadAndLinkAsset, which names the
 * asset (chooseFilename, then reserveFilename) and counts it. It then requests the download
 * (downloadFileAsync), either at once or later through requestUnscheduled. Answers arrive through
 * saveDownloadedFile, possibly on another thread. settle moves each pending entry into assets_ or
 * failedUrls_, updates progress and leaves the dispatch group, while waitForDownloads sleeps on
 * that group with deadline and stall checks. Three mutexes each guard their own state; the naming
 * maps are used by the conversion thread alone and take no lock.
 */
#include "convert/AssetDownloads.h"

#include "convert/MarkdownConverter.h"
#include "convert/MarkdownEscaping.h"
#include "convert/MarkdownText.h"
#include "core/FileNameLimit.h"
#include "core/UuidText.h"
#include "html/CssSelector.h"
#include "html/HtmlDocument.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <array>

namespace {

// Compared case-sensitively against the very end of the href, so "f.PDF" or "f.pdf?dl=1" is not
// caught by this list and falls through to the host test.
const std::array<QLatin1StringView, 22> attachmentExtensions = {
    QLatin1StringView(".pdf"), QLatin1StringView(".zip"), QLatin1StringView(".txt"),
    QLatin1StringView(".md"), QLatin1StringView(".csv"), QLatin1StringView(".json"),
    QLatin1StringView(".py"), QLatin1StringView(".js"), QLatin1StringView(".html"),
    QLatin1StringView(".css"), QLatin1StringView(".jpg"), QLatin1StringView(".jpeg"),
    QLatin1StringView(".png"), QLatin1StringView(".gif"), QLatin1StringView(".webp"),
    QLatin1StringView(".mp4"), QLatin1StringView(".mov"), QLatin1StringView(".webm"),
    QLatin1StringView(".mp3"), QLatin1StringView(".wav"), QLatin1StringView(".m4a"),
    QLatin1StringView(".ogg"),
};

// Parsed once on first use; a function-local static is initialised once even if several threads
// call this at the same time.
const CssSelector& fileInfoTitleSelector()
{
    static const CssSelector selector(QStringLiteral("[class*='FileInfo_title']"));
    return selector;
}

// The text after the last "." of a file name; a leading dot starts no extension.
QString pathExtension(const QString& name)
{
    // "a.tar.gz" gives "gz"; ".hidden" has its dot at 0 and gives ""; "name." gives "" as well, so
    // it also counts as having no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The address's last path component, ignoring a trailing slash, percent-decoded.
QString lastPathComponent(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Only these three types get a default; a "file" without an extension keeps its name as it is.
QString defaultExtension(const QString& assetType)
{
    if (assetType == QLatin1String("video")) {
        return QStringLiteral("mp4");
    }
    if (assetType == QLatin1String("audio")) {
        return QStringLiteral("mp3");
    }
    if (assetType == QLatin1String("image")) {
        return QStringLiteral("jpg");
    }
    return {};
}

// Seconds as written in log lines: whole seconds without decimals ("30s").
QString secondsText(std::chrono::milliseconds duration)
{
    // 30000 ms gives "30", and 2500 ms takes the decimal branch and gives "2.5".
    if (duration.count() % 1000 == 0) {
        return QString::number(duration.count() / 1000);
    }
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'f', 1);
}

} // namespace

AssetDownloads::AssetDownloads(MarkdownConverter& owner)
    : owner_(owner)
{
    // Monotonic by default: a wall-clock jump must not end or stretch the wait.
    QElapsedTimer timer;
    timer.start();
    const QDateTime base = QDateTime::currentDateTimeUtc();
    // The timer and base are captured by value, so the clock outlives the constructor; every
    // reading is base plus elapsed time. setClock replaces it.
    clock_ = [timer, base] { return base.addMSecs(timer.elapsed()); };
}

bool AssetDownloads::isAttachment(const HtmlNode& element)
{
    const QStringView href = element.attrView(u"href");
    // "http" also admits "https"; relative, data: and blob: addresses are never attachments.
    if (!href.startsWith(QLatin1String("http"))) {
        return false;
    }
    if (element.attrView(u"class").contains(QLatin1String("Attachments_attachment__"))) {
        return true;
    }
    for (const QLatin1StringView extension : attachmentExtensions) {
        if (href.endsWith(extension)) {
            return true;
        }
    }
    return href.contains(QLatin1String(MarkdownConverter::assetHost));
}

QString AssetDownloads::formatBytes(qint64 bytes)
{
    // Each step divides by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 2359296 gives "2.25
    // MB".
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    const double kb = static_cast<double>(bytes) / 1024.0;
    if (kb < 1024.0) {
        return QString::asprintf("%.1f KB", kb);
    }
    const double mb = kb / 1024.0;
    if (mb < 1024.0) {
        return QString::asprintf("%.2f MB", mb);
    }
    return QString::asprintf("%.2f GB", mb / 1024.0);
}

QString AssetDownloads::downloadAndLinkAsset(
    const HtmlNode& element, const QString& assetType, bool dryRun)
{
    // Preference order is src, then href, then the src of the first direct <source> child. Only
    // that first child is tried, even if its src is empty.
    QString address = element.attr(QStringLiteral("src"));
    if (address.isEmpty()) {
        address = element.attr(QStringLiteral("href"));
    }
    if (address.isEmpty()) {
        for (const HtmlNode* child : element.childNodes()) {
            if (child->isElement() && child->tag() == HtmlTag::Source) {
                address = child->attr(QStringLiteral("src"));
                break;
            }
        }
    }
    if (!address.startsWith(QLatin1String("http"))) {
        // Inline data, blob: addresses and the like cannot be fetched: link them as they are.
        if (address.isEmpty()) {
            // No address at all: the element contributes nothing to the note.
            return {};
        }
        if (assetType == QLatin1String("file")) {
            return remoteLink(address, assetType, element.text());
        }
        return remoteLink(address, assetType, element.attr(QStringLiteral("alt")).simplified());
    }

    // Keyed by the exact address text. A repeated address reuses its name and is neither renamed
    // nor counted again.
    QString name = urlToFilename_.value(address);
    if (name.isEmpty()) {
        name = reserveFilename(chooseFilename(element, address, assetType));
        urlToFilename_.insert(address, name);
        assetOrder_.append(address);
        // Each distinct asset counts once per conversion, so the dry run's count is the number
        // of downloads the real run makes and progress can reach 100 %.
        std::lock_guard lock(progressLock_);
        // The answering thread reads the total in settle, so even this conversion-thread update
        // takes progressLock_.
        ++totalAssets_;
    }
    // Naming and scheduling are tracked apart: a dry run names and counts an address, and a later
    // real call or requestUnscheduled requests it.
    if (!dryRun && !scheduledUrls_.contains(address)) {
        scheduledUrls_.insert(address);
        downloadFileAsync(address, name);
    }
    // On the first render an address usually has no answer yet. The re-render after failures is
    // what turns failed addresses into remote links; a "file" keeps its reserved name as the
    // label.
    if (hasFailed(address)) {
        // No file will be written for it: keep the address rather than embed a missing file.
        return remoteLink(address, assetType, assetType == QLatin1String("file") ? name : QString());
    }
    return QStringLiteral("![[") + name + QStringLiteral("]]");
}

QString AssetDownloads::remoteLink(const QString& address, const QString& assetType, const QString& text)
{
    const QString destination = QStringLiteral("](") + MarkdownEscaping::linkDestination(address) + QLatin1Char(')');
    if (assetType == QLatin1String("file")) {
        return QLatin1Char('[') + MarkdownText::escaped(text, MarkdownText::Context::LinkLabel) + destination;
    }
    return QStringLiteral("![") + MarkdownText::escaped(text, MarkdownText::Context::LinkLabel) + destination;
}

QString AssetDownloads::chooseFilename(
    const HtmlNode& element, const QString& url, const QString& assetType) const
{
    const QUrl parsed(url);
    const QUrlQuery query(parsed);
    // A "pmaid" query value wins over the path. An empty result or a bare "download" gets "file_"
    // plus a fresh UUID instead.
    QString name = query.hasQueryItem(QStringLiteral("pmaid"))
        ? query.queryItemValue(QStringLiteral("pmaid"), QUrl::FullyDecoded)
        : lastPathComponent(parsed);
    if (name.isEmpty() || name == QLatin1String("download")) {
        name = QStringLiteral("file_") + UuidText::fresh();
    }
    if (assetType == QLatin1String("file")) {
        // For files, a non-empty title inside the element replaces the address-derived name.
        if (const HtmlNode* title = element.selectFirst(fileInfoTitleSelector())) {
            const QString text = title->text();
            if (!text.isEmpty()) {
                name = text;
            }
        }
    }
    // Obsidian reads "#" and "^" in an embed as a heading or block of the file, and brackets
    // as the embed's own: the link would not reach the file.
    static const QRegularExpression linkBreaking(QStringLiteral("[#^\\[\\]]"));
    // "a#b[1].pdf" becomes "a_b_1_.pdf".
    name.replace(linkBreaking, QStringLiteral("_"));
    // Every part of the name comes from the page: no separators, no leading dot, never "..".
    name = MarkdownConverter::sanitizeFilename(name);
    // The check runs after sanitizing, so the extension test sees the final name; the default
    // extension goes through FileNameLimit::fit as the suffix.
    if (pathExtension(name).isEmpty()) {
        const QString extension = defaultExtension(assetType);
        if (!extension.isEmpty()) {
            name = FileNameLimit::fit(name, QLatin1Char('.') + extension);
        }
    }
    return name;
}

QString AssetDownloads::reserveFilename(const QString& name)
{
    QString candidate = name;
    // When "a.pdf" is taken, the counter tries "a_1.pdf", "a_2.pdf", and so on, until a name is
    // free. "notes" becomes "notes_1". The counter restarts at 1 on every call.
    if (reservedFilenames_.contains(candidate)) {
        const QString extension = pathExtension(name);
        const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
        const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
        for (int counter = 1; reservedFilenames_.contains(candidate); ++counter) {
            candidate = FileNameLimit::fit(base, QLatin1Char('_') + QString::number(counter) + suffix);
        }
    }
    reservedFilenames_.insert(candidate);
    return candidate;
}

void AssetDownloads::requestUnscheduled()
{
    // Runs in first-seen order, and the names come from urlToFilename_, so each request uses the
    // name already written into the note.
    for (const QString& address : std::as_const(assetOrder_)) {
        if (!scheduledUrls_.contains(address)) {
            scheduledUrls_.insert(address);
            downloadFileAsync(address, urlToFilename_.value(address));
        }
    }
}

void AssetDownloads::downloadFileAsync(const QString& url, const QString& filename)
{
    log(QStringLiteral("Requesting download: ") + url);
    {
        std::lock_guard lock(progressLock_);
        if (!downloadStartTime_) {
            // Set only by the first request, so the log durations measure from the start of the
            // whole batch.
            downloadStartTime_ = now();
        }
    }
    {
        std::lock_guard lock(groupMutex_);
        // The group entry and the pending entry are recorded before the hook runs: an answer given
        // inside the hook must find both. If no hook is set, nothing answers, and the wait ends
        // only by stall or deadline.
        ++groupCount_;
    }
    {
        std::lock_guard lock(pendingLock_);
        pendingDownloads_.insert(url, filename);
    }
    // The hook may answer at once, on this thread: no lock is held here.
    if (owner_.onRequestDownload) {
        owner_.onRequestDownload(url);
    }
}

void AssetDownloads::saveDownloadedFile(
    const QString& url, const std::optional<QByteArray>& data, const std::optional<QString>& error)
{
    // False covers unknown addresses, a second answer for the same address, and answers arriving
    // after abandonPending.
    if (!settle(url, data, error)) {
        log(QStringLiteral("⚠️ Received file for unknown URL: ") + url);
    }
}

bool AssetDownloads::settle(
    const QString& url, const std::optional<QByteArray>& data, const std::optional<QString>& error)
{
    QString name;
    {
        std::lock_guard lock(pendingLock_);
        const auto it = pendingDownloads_.constFind(url);
        if (it != pendingDownloads_.cend()) {
            name = it.value();
            // Erasing under the lock makes each address settle at most once. An error counts as a
            // failure even when data came with it.
            pendingDownloads_.erase(it);
            if (!error && data) {
                assets_.insert(name, *data);
            } else {
                failedUrls_.insert(url);
            }
        }
    }
    // Pending names are never empty (sanitizeFilename gives "untitled" at least).
    if (name.isEmpty()) {
        return false;
    }

    qint64 processed = 0;
    qint64 total = 0;
    std::optional<QDateTime> startTime;
    {
        std::lock_guard lock(progressLock_);
        // The counter is raised and the total read under one lock, so the percentage uses a
        // consistent pair. 3 of 4 gives 75 by integer division, and a total of 0 gives 0.
        processed = ++processedAssets_;
        total = totalAssets_;
        startTime = downloadStartTime_;
    }
    if (error || !data) {
        log(QStringLiteral("❌ Download failed for ") + url + QStringLiteral(": ")
            + error.value_or(QStringLiteral("no data")));
    } else {
        const double seconds = startTime ? static_cast<double>(startTime->msecsTo(now())) / 1000.0 : 0.0;
        const qint64 percent = total > 0 ? processed * 100 / total : 0;
        log(QStringLiteral("Downloaded: ") + name + QStringLiteral(" [") + formatBytes(data->size())
            + QStringLiteral("] (") + QString::number(seconds, 'f', 2) + QStringLiteral("s, ")
            + QString::number(percent) + QStringLiteral("%)"));
    }
    if (owner_.onProgress) {
        // Called on the answering thread with no lock held.
        owner_.onProgress(processed, total);
    }
    // Only the last answer can end the wait; waking the waiter for every other one costs the
    // answering thread a system call per download.
    bool groupDone = false;
    {
        std::lock_guard lock(groupMutex_);
        // Decremented for failures too, so failPending also releases the waiter.
        groupDone = --groupCount_ <= 0;
    }
    if (groupDone) {
        groupDone_.notify_all();
    }
    return true;
}

bool AssetDownloads::waitForDownloads(std::chrono::milliseconds timeout)
{
    const QDateTime start = now();
    const QDateTime deadline = start.addMSecs(timeout.count());
    QDateTime lastChange = start;
    qint64 lastProcessed = processedAssets();
    for (;;) {
        {
            std::unique_lock lock(groupMutex_);
            // The predicate is checked before sleeping, so with nothing requested this returns at
            // once. Each sleep lasts at most poll_, which sets how often the stall and deadline
            // checks run.
            if (groupDone_.wait_for(lock, poll_, [this] { return groupCount_ <= 0; })) {
                return true;
            }
        }
        const QDateTime current = now();
        const qint64 processed = processedAssets();
        // Stalls are measured with now(), which follows clock_. With a 30 s stall, an unchanged
        // count ends the wait once more than 30000 ms have passed since the last change.
        if (processed != lastProcessed) {
            lastProcessed = processed;
            lastChange = current;
        } else if (lastChange.msecsTo(current) > stall_.count()) {
            log(QStringLiteral("⚠️ Download stalled for ") + secondsText(stall_)
                + QStringLiteral("s. Aborting wait."));
            return false;
        }
        // The deadline is checked even while progress is still being made.
        if (current >= deadline) {
            return false;
        }
    }
}

void AssetDownloads::abandonPending()
{
    // Only moves entries to failedUrls_. Counters and the group count stay as they were, and later
    // answers for these addresses are rejected by settle.
    std::lock_guard lock(pendingLock_);
    for (auto it = pendingDownloads_.cbegin(); it != pendingDownloads_.cend(); ++it) {
        failedUrls_.insert(it.key());
    }
    pendingDownloads_.clear();
}

void AssetDownloads::failPending(const QString& reason)
{
    QStringList urls;
    {
        std::lock_guard lock(pendingLock_);
        // The keys are copied under the lock and settled outside it, because settle takes
        // pendingLock_ itself and calls the hooks.
        urls = pendingDownloads_.keys();
    }
    // Through the answer path, one at a time: an answer that races in first wins.
    for (const QString& url : std::as_const(urls)) {
        settle(url, std::nullopt, reason);
    }
}

bool AssetDownloads::hasFailures() const
{
    std::lock_guard lock(pendingLock_);
    return !failedUrls_.isEmpty();
}

bool AssetDownloads::hasFailed(const QString& url) const
{
    std::lock_guard lock(pendingLock_);
    return failedUrls_.contains(url);
}

QMap<QString, QByteArray> AssetDownloads::assets() const
{
    std::lock_guard lock(pendingLock_);
    // Returns a copy made under the lock, so the caller's map does not change as later answers
    // arrive.
    return assets_;
}

qint64 AssetDownloads::totalAssets() const
{
    std::lock_guard lock(progressLock_);
    return totalAssets_;
}

void AssetDownloads::setTotalAssets(qint64 count)
{
    std::lock_guard lock(progressLock_);
    // Overrides the count that downloadAndLinkAsset accumulates; the percentage in settle divides
    // by this value.
    totalAssets_ = count;
}

qint64 AssetDownloads::processedAssets() const
{
    std::lock_guard lock(progressLock_);
    return processedAssets_;
}

void AssetDownloads::setClock(std::function<QDateTime()> clock)
{
    // Drives the batch start time, the logged durations, the deadline and the stall checks; the
    // poll sleep still uses the real time of wait_for.
    clock_ = std::move(clock);
}

void AssetDownloads::setWaitDurations(std::chrono::milliseconds stall, std::chrono::milliseconds poll)
{
    stall_ = stall;
    // poll_ is the length of one condition wait, and stall_ is how long the processed count may
    // stay unchanged.
    poll_ = poll;
}

void AssetDownloads::log(const QString& text) const
{
    // Without a logger set on the owner, log lines are dropped.
    if (owner_.logger) {
        owner_.logger(text);
    }
}

QDateTime AssetDownloads::now() const
{
    return clock_();
}
