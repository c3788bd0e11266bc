/*
 * Shows OK/Cancel boxes that report their answer through a callback, or hands the question to an
 * installed responder instead. On both routes, done is reached through the message loop with true
 * only for OK.
 */
#include "platform/MessageBoxes.h"

namespace vesk
{
namespace
{
MessageBoxResponder& responder()
{
    // There is one responder for the whole program, kept for its lifetime; it stays empty until
    // setMessageBoxResponder installs one.
    static MessageBoxResponder current;
    return current;
}
} // namespace

void setMessageBoxResponder (MessageBoxResponder newResponder)
{
    responder() = std::move (newResponder);
}

namespace
{
void showOkCancel (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                   std::function<void (bool ok)> done)
{
    if (auto& answer = responder())
    {
        // The responder answers at once, but done is still posted to the message thread, so it
        // runs after this call has returned, as it does with a real box.
        const bool ok = answer (title, message);
        juce::MessageManager::callAsync (
            [done = std::move (done), ok]
            {
                // An empty done is allowed; the answer is then dropped.
                if (done)
                    done (ok);
            });
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (icon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton ("OK")
                             .withButton ("Cancel");
    // JUCE reports the first button as 1, the others as 2 .. n, and a dismissed box as 0.
    juce::NativeMessageBox::showAsync (options,
                                       [done = std::move (done)] (int result)
                                       {
                                           if (done)
                                               done (result == 1);
                                       });
}
} // namespace

void showOkCancelWarning (const juce::String& title, const juce::String& message, std::function<void (bool ok)> done)
{
    showOkCancel (juce::MessageBoxIconType::WarningIcon, title, message, std::move (done));
}

void showOkCancelInfo (const juce::String& title, const juce::String& message, std::function<void (bool ok)> done)
{
    showOkCancel (juce::MessageBoxIconType::InfoIcon, title, message, std::move (done));
}
} // namespace vesk
