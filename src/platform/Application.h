#pragma once

#include "platform/ActivationPolicy.h"

class QWindow;

// The shared application's platform calls: ending the program, the activation policy and
// bringing the program forward. Main thread only.
class Application {
public:
    // Ends the event loop. The quit item, Ctrl+Q, the onboarding close rule, signals and the
    // session's logout come here; a toolkit's quit request goes through the shell's quit policy.
    static void terminateNow();

    static void setActivationPolicy(ActivationPolicy policy);
    static ActivationPolicy activationPolicy();

    // Raises and activates the program's visible top-level windows; best effort, as the
    // window manager decides.
    static void activateIgnoringOtherApps();
    // Raises one window and asks for its activation.
    static void bringForward(QWindow* window);

    // False on the headless platforms (offscreen, minimal): no tray and no stacking order, and
    // Qt warns on every use of either there.
    static bool hasWindowSystem();

private:
    static ActivationPolicy policy_;
};
