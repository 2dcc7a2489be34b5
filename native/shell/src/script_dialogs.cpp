// Finnish host dialogs for the page's script boxes (see script_dialogs.h).
// The web process waits for the answer while the main loop runs on, so
// each dialog answers from its "response" signal.

#include "script_dialogs.h"

#include <gtk/gtk.h>

namespace lumivaro::shell {
namespace {

constexpr const char* kTitle = "Lumivaro";
constexpr const char* kCloseQuestion = "Projektissa on tallentamattomia muutoksia. Tallennetaanko ne ennen sulkemista?";
constexpr int kSave = 1;
constexpr int kDiscard = 2;
constexpr const char* kEntryKey = "lumivaro-entry";
constexpr const char* kViewKey = "lumivaro-view";

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A cancelled prompt answers null; the text is set only on OK.
      if (response == GTK_RESPONSE_OK) {
        auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(box), kEntryKey));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, response == kDiscard);
      break;
    default:
      break;
  }
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(box), kViewKey));
  const bool save = response == kSave && webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  gtk_widget_destroy(GTK_WIDGET(box));
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  if (save && view != nullptr) {
    webkit_web_view_evaluate_javascript(view, "window.dispatchEvent(new CustomEvent('lumivaro-save-and-close'))", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool closing = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const char* text = closing ? kCloseQuestion : webkit_script_dialog_get_message(dialog);
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(data),
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", text ? text : "");
  gtk_window_set_title(GTK_WINDOW(box), kTitle);
  GtkDialog* buttons = GTK_DIALOG(box);
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(buttons, "_Selvä", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(buttons, "Ä_lä tallenna", kDiscard);
      gtk_dialog_add_button(buttons, "_Peruuta", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(buttons, "_Tallenna", kSave);
      gtk_dialog_set_default_response(buttons, kSave);
      break;
    default: {
      gtk_dialog_add_button(buttons, "_Peruuta", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(buttons, type == WEBKIT_SCRIPT_DIALOG_PROMPT ? "_OK" : "_Jatka", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(buttons, GTK_RESPONSE_OK);
      if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(buttons)), entry, FALSE, FALSE, 6);
        gtk_widget_show(entry);
        g_object_set_data(G_OBJECT(box), kEntryKey, entry);
      }
      break;
    }
  }
  g_object_set_data(G_OBJECT(box), kViewKey, view);
  g_signal_connect(box, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
  gtk_widget_show(box);
  return TRUE;
}

bool script_dialog_command(const std::string& name, WebKitWebView* view, JSCContext* js,
                           WebKitScriptMessageReply* reply) {
  if (name != "close_window") return false;
  // Answer first: closing may end the page that waits for the reply.
  JSCValue* value = jsc_value_new_string(js, "true");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_web_view_try_close(view);
  return true;
}

}  // namespace lumivaro::shell
