/*
 * Keeps the export controller's shared state and the rules for changing it. The running session is
 * a plain optional used only on the main thread: startSession replaces it and the begin steps move
 * its status and stamp statusSince. The abort and pass-limit flags, the captured page's request id
 * and the converter lists each sit behind their own mutex, so pool and server threads can read and
 * set them. The connection flag and the disconnect time are atomics. Calls that name a session by
 * optional id act only when that id matches the running session.
 */
#include "export/ExportSessionState.h"

#include "convert/MarkdownConverter.h"
#include "core/ActivityLog.h"
#include "core/UuidText.h"

namespace {

// A copy of `value`, read with `mutex` held.
template <typename Value>
Value readLocked(std::mutex& mutex, const Value& value)
{
    std::lock_guard lock(mutex);
    return value;
}

} // namespace

ExportSessionState::ExportSessionState()
    : disconnectedSince_(std::chrono::steady_clock::now().time_since_epoch().count())
{
}

ExportSessionState::~ExportSessionState() = default;

// ---------------------------------------------------------------------------------------------
// The running export

void ExportSessionState::startSession(qint64 tabId, qint64 windowId, const QString& replyRequestId)
{
    ExportSession session;
    // A fresh id each time, so results of work begun under an earlier session fail isSameSession
    // and isCurrentOutcome.
    session.sessionId = UuidText::fresh();
    session.tabId = tabId;
    session.windowId = windowId;
    session.replyRequestId = replyRequestId;
    session.statusSince = std::chrono::steady_clock::now();
    // Replaces any running session without ending it; whatever its work later brings then counts
    // as stale.
    currentExport_ = session;
    // These ids outlive the session: endSession leaves them in place.
    lastExportTabId_ = tabId;
    lastExportWindowId_ = windowId;
}

void ExportSessionState::endSession()
{
    currentExport_.reset();
}

void ExportSessionState::endSessionOf(const std::optional<QString>& sessionId)
{
    // With no id, isSameSession is true only while nothing runs, so work begun without a session
    // never ends a running one.
    if (isSameSession(sessionId)) {
        currentExport_.reset();
    }
}

void ExportSessionState::enterStatus(ExportSession::Status status)
{
    // Precondition: a session must exist; setStatus, beginScrolling, beginCapture and
    // beginProcessing each check before calling.
    currentExport_->status = status;
    currentExport_->statusSince = std::chrono::steady_clock::now();
}

void ExportSessionState::setStatus(ExportSession::Status status)
{
    if (currentExport_) {
        enterStatus(status);
    }
}

void ExportSessionState::beginScrolling(const std::optional<QString>& sessionId, double scrollTop, qint64 windowX,
    qint64 windowY)
{
    // An id-less call changes nothing here: isSameSession(nullopt) is true only when no session
    // exists, and then the first test fails.
    if (currentExport_ && isSameSession(sessionId)) {
        currentExport_->startScrollTop = scrollTop;
        currentExport_->startWindowScrollX = windowX;
        currentExport_->startWindowScrollY = windowY;
        enterStatus(ExportSession::Status::scrolling);
    }
}

void ExportSessionState::beginCapture()
{
    if (!currentExport_) {
        return;
    }
    enterStatus(ExportSession::Status::capturing);
    // Clearing the page id here means chunks noted before this capture, such as those of an
    // earlier page, no longer count as this session's page.
    std::lock_guard lock(pageLock_);
    pageRequestId_.reset();
}

std::optional<QString> ExportSessionState::beginProcessing(const std::optional<QString>& completionRequestId)
{
    if (!currentExport_) {
        return std::nullopt;
    }
    enterStatus(ExportSession::Status::downloading);
    // Without a completion id the reply stays on the id set by startSession.
    if (completionRequestId) {
        currentExport_->replyRequestId = completionRequestId;
    }
    return currentExport_->sessionId;
}

void ExportSessionState::setChatTitle(const std::optional<QString>& sessionId, const QString& title)
{
    // Compared directly rather than through isSameSession: an empty optional never equals the
    // session id, so a title without an id is dropped.
    if (currentExport_ && sessionId == currentExport_->sessionId) {
        currentExport_->chatTitle = title;
    }
}

bool ExportSessionState::isSameSession(const std::optional<QString>& sessionId) const
{
    // Example: id "A" while session "A" runs gives true; "A" while "B" runs or nothing runs gives
    // false; no id gives true only while nothing runs.
    if (!sessionId) {
        return !currentExport_;
    }
    return currentExport_ && currentExport_->sessionId == *sessionId;
}

bool ExportSessionState::isCurrentOutcome(const std::optional<QString>& sessionId, const QString& what) const
{
    // Unlike isSameSession, an empty id is accepted even while a session runs.
    if (!sessionId || (currentExport_ && currentExport_->sessionId == *sessionId)) {
        return true;
    }
    appendLog(QStringLiteral("[INFO] Ignoring stale ") + what + QStringLiteral(" of session ") + *sessionId
        + (currentExport_ ? QStringLiteral(", current session is ") + currentExport_->sessionId
                          : QStringLiteral(", no export is running")));
    return false;
}

// ---------------------------------------------------------------------------------------------
// The last export, the extension and the chat page

void ExportSessionState::setLastExport(std::optional<qint64> tabId, std::optional<qint64> windowId)
{
    // Either id may be empty, which clears the stored one.
    lastExportTabId_ = tabId;
    lastExportWindowId_ = windowId;
}

const QString& ExportSessionState::newPendingExport()
{
    pendingExportId_ = UuidText::fresh();
    // The returned reference stays valid until the next call replaces the id.
    return *pendingExportId_;
}

void ExportSessionState::setConnectedExtensionVersion(const std::optional<QString>& version)
{
    connectedExtensionVersion_ = version;
}

void ExportSessionState::setLastActiveTabURL(const QString& url)
{
    lastActiveTabURL_ = url;
}

// ---------------------------------------------------------------------------------------------
// The scroll loop's flags

void ExportSessionState::setExportAborted(bool aborted)
{
    std::lock_guard lock(abortLock_);
    isExportAborted_ = aborted;
}

bool ExportSessionState::isExportAborted() const
{
    return readLocked(abortLock_, isExportAborted_);
}

void ExportSessionState::updateTabStatus(bool background)
{
    std::lock_guard lock(timeoutLock_);
    isTabBackgrounded_ = background;
    // Only a return to the front requests a reset; going to the background just sets the flag.
    if (!background) {
        timeoutResetRequested_ = true;
    }
}

void ExportSessionState::clearTabBackgrounded()
{
    std::lock_guard lock(timeoutLock_);
    isTabBackgrounded_ = false;
}

ExportSessionState::PassLimit ExportSessionState::takePassLimit()
{
    std::lock_guard lock(timeoutLock_);
    // Read and cleared under one lock, so each requested reset is taken by exactly one pass.
    const PassLimit limit {timeoutResetRequested_, isTabBackgrounded_};
    timeoutResetRequested_ = false;
    return limit;
}

void ExportSessionState::requestTimeoutReset()
{
    std::lock_guard lock(timeoutLock_);
    timeoutResetRequested_ = true;
}

bool ExportSessionState::isTabBackgrounded() const
{
    return readLocked(timeoutLock_, isTabBackgrounded_);
}

// ---------------------------------------------------------------------------------------------
// The captured page

void ExportSessionState::notePageChunk(const QString& requestId)
{
    std::lock_guard lock(pageLock_);
    // The latest chunk's id wins; earlier ones are overwritten.
    pageRequestId_ = requestId;
}

std::optional<QString> ExportSessionState::pageRequestId() const
{
    return readLocked(pageLock_, pageRequestId_);
}

// ---------------------------------------------------------------------------------------------
// The conversions

std::shared_ptr<MarkdownConverter> ExportSessionState::activeConverter() const
{
    return readLocked(converterLock_, activeConverter_);
}

void ExportSessionState::startConversion(const std::shared_ptr<MarkdownConverter>& converter)
{
    std::lock_guard lock(converterLock_);
    // The converter becomes the active one and joins the running list; a later call replaces the
    // active converter, but both stay listed until each is removed.
    activeConverter_ = converter;
    conversions_.append(converter);
}

void ExportSessionState::clearActiveConverter(const std::shared_ptr<MarkdownConverter>& converter)
{
    std::lock_guard lock(converterLock_);
    // Compared by pointer: an older run that finishes after a newer one began leaves the newer
    // converter active.
    if (activeConverter_ == converter) {
        activeConverter_.reset();
    }
}

void ExportSessionState::removeConversion(const std::shared_ptr<MarkdownConverter>& converter)
{
    std::lock_guard lock(converterLock_);
    // Removes one matching entry; a converter not in the list leaves it unchanged.
    conversions_.removeOne(converter);
}

QList<std::shared_ptr<MarkdownConverter>> ExportSessionState::conversions() const
{
    return readLocked(converterLock_, conversions_);
}

// ---------------------------------------------------------------------------------------------
// The extension's connection

void ExportSessionState::noteConnected()
{
    clientConnected_.store(true);
}

void ExportSessionState::noteDisconnected()
{
    // The time is stored before the flag falls, so a reader that sees the flag false reads this
    // disconnect's time rather than an earlier one.
    disconnectedSince_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    clientConnected_.store(false);
}

bool ExportSessionState::extensionAbsentFor(std::chrono::milliseconds grace) const
{
    if (clientConnected_.load()) {
        return false;
    }
    // Rebuilds the time point from the stored tick count. Example: a grace of 3000 ms and a
    // disconnect one second ago gives false; three seconds ago gives true.
    const auto since = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(disconnectedSince_.load()));
    return std::chrono::steady_clock::now() - since >= grace;
}
