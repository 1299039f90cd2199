/*
 * Platform calls made through static functions, with the activation policy kept as one static
 * value that only setActivationPolicy changes. Window calls return early or do less when no GUI
 * application exists or the platform has no window system.
 */
#include "platform/Application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

// Until a caller sets a policy, the program reports itself as an accessory.
ActivationPolicy Application::policy_ = ActivationPolicy::accessory;

void Application::terminateNow()
{
    QCoreApplication::exit(0);
}

void Application::setActivationPolicy(ActivationPolicy policy)
{
    policy_ = policy;
}

ActivationPolicy Application::activationPolicy()
{
    return policy_;
}

void Application::activateIgnoringOtherApps()
{
    // A console-only application has no windows to bring forward.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Windows with a transient parent, such as dialogs, are skipped.
        if (window->isVisible() && window->transientParent() == nullptr) {
            bringForward(window);
        }
    }
}

void Application::bringForward(QWindow* window)
{
    if (window == nullptr) {
        return;
    }
    // Headless platforms get no raise call, only the activation request.
    if (hasWindowSystem()) {
        window->raise();
    }
    window->requestActivate();
}

bool Application::hasWindowSystem()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}
