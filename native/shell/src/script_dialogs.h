#pragma once
// The page's alert, confirm and prompt boxes and the question before the
// window closes with unsaved work, as the host's own Finnish dialogs
// instead of the web engine's English ones.
//
// The close question offers "Tallenna", "Älä tallenna" and "Peruuta".
// "Tallenna" keeps the window open and fires the DOM event
// "lumivaro-save-and-close" on the page's window; the page saves and, when
// the work is safe, asks the host to close with the command "close_window".

#include <webkit2/webkit2.h>

#include <string>

namespace lumivaro::shell {

// The web view's "script-dialog" signal; `data` is the window to stay above.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);

// Answers "close_window" (closing again through the page's own check);
// false for any other name.
bool script_dialog_command(const std::string& name, WebKitWebView* view, JSCContext* js,
                           WebKitScriptMessageReply* reply);

}  // namespace lumivaro::shell
