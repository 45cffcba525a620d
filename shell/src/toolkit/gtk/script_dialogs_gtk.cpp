// alert, confirm, prompt and the leave-page question, asked as the app's own
// dialogs: modal to the window, titled with the app's name, with the page's
// message and the usual buttons; never the page's address, as WebKit's own
// dialogs would show it. The page waits for the answer; the window's loop
// runs on meanwhile.
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

struct Asked {
  WebKitScriptDialog* dialog;  // a reference of ours until answered
  GtkWidget* entry;            // prompt's text field, else null
  Platform* platform;
  std::string label;           // the window's
};

constexpr char kLeaveQuestion[] = "Leave this page?";
constexpr char kLeaveDetail[] = "Changes you made may not be saved.";

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT;
  bool stayed = false;
  bool left = false;
  Platform& platform = *asked->platform;
  const std::string label = asked->label;
  switch (webkit_script_dialog_get_dialog_type(asked->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(asked->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(asked->dialog, accepted);
      // Leaving a close's own question, the view says so itself ("close")
      // once the page has gone.
      stayed = !accepted;
      left = accepted;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the page's prompt() gets null.
      webkit_script_dialog_prompt_set_text(asked->dialog,
                                           accepted ? gtk_entry_get_text(GTK_ENTRY(asked->entry)) : nullptr);
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(box));
  // Told once the page has its answer: what waited for it may load now.
  if (stayed) {
    if (GtkWindowEntry* window = find_window(platform, label)) page_kept(*window);
    window_close_event(platform, label, pages::CloseEvent::Stayed);
  }
  if (left) window_close_event(platform, label, pages::CloseEvent::LeaveChosen);
}

// Answered, or gone with its window: the page goes on either way.
void on_destroy(GtkWidget* box, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  if (GtkWindowEntry* window = find_window(*asked->platform, asked->label);
      window && window->leave_question == GTK_WINDOW(box)) {
    window->leave_question = nullptr;
  }
  webkit_script_dialog_close(asked->dialog);
  webkit_script_dialog_unref(asked->dialog);
  delete asked;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* window = find_window(*context->platform, context->label);
  if (!window) return TRUE;  // unanswered: the page gets the default answer
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const GtkMessageType kind = type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
  const bool leave = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // The leave question speaks in the app's words, whatever text the page set.
  GtkWidget* box = gtk_message_dialog_new(window->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          kind, GTK_BUTTONS_NONE, "%s",
                                          leave ? kLeaveQuestion : webkit_script_dialog_get_message(dialog));
  const std::string title(context->platform->core->config->identity.display_name);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // GTK names a message dialog by its kind ("Question", "Information"): a
  // screen reader hears what the page asks instead, or the app's name for a
  // page that asks with no words.
  if (!leave) {
    const char* message = webkit_script_dialog_get_message(dialog);
    atk_object_set_name(gtk_widget_get_accessible(box), message && *message ? message : title.c_str());
  }
  auto* asked = new Asked{webkit_script_dialog_ref(dialog), nullptr, context->platform, context->label};
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", kLeaveDetail);
      gtk_dialog_add_button(GTK_DIALOG(box), "_Leave", GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(box), "_Stay on page", GTK_RESPONSE_CANCEL);
      AtkObject* accessible = gtk_widget_get_accessible(box);
      atk_object_set_name(accessible, kLeaveQuestion);
      atk_object_set_description(accessible, kLeaveDetail);
      break;
    }
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      asked->entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(asked->entry), webkit_script_dialog_prompt_get_default_text(dialog));
      gtk_entry_set_activates_default(GTK_ENTRY(asked->entry), TRUE);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), asked->entry);
      break;
    }
  }
  // The default button also has the focus when the dialog opens.
  gtk_dialog_set_default_response(GTK_DIALOG(box), leave ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  g_signal_connect(box, "response", G_CALLBACK(on_response), asked);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), asked);
  gtk_widget_show_all(box);
  if (leave) {
    window->leave_question = GTK_WINDOW(box);
    window_close_event(*context->platform, context->label, pages::CloseEvent::QuestionShown);
  }
  return TRUE;
}

}  // namespace

void attach_script_dialogs(Platform& platform, const std::string& label, WebKitWebView* view) {
  connect_window_signal(platform, label, view, "script-dialog", G_CALLBACK(on_script_dialog));
}

}  // namespace quelmar::toolkit
