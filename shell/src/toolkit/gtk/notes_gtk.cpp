// The shell's messages in a GTK window: what screen readers are told (ATK's
// announcement, which AT-SPI passes on as object:announcement), and the
// note, a toast at the bottom centre of the page. The note lies over the
// page without moving it; laid out at its own size, not the page's width, it
// takes no click outside itself. When it goes, what it tells and where the
// keyboard goes are its life's to say (pages/note_life.h), Tab between the
// page and the note among them.
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

constexpr int kAction = 1;  // the note's response for its button

bool note_has_focus(const GtkWindowEntry& entry) {
  GtkWidget* focus = gtk_window_get_focus(entry.window);
  return focus && (focus == entry.note_bar || gtk_widget_is_ancestor(focus, entry.note_bar));
}

gboolean on_note_timeout(gpointer data);

// The keyboard on its way to the note: its first button, or its last when
// it came by Shift+Tab.
struct NoteFocus {
  Platform* platform;
  std::string label;
  bool backward;
};

gboolean focus_note_later(gpointer data) {
  const auto* focus = static_cast<NoteFocus*>(data);
  GtkWindowEntry* entry = find_window(*focus->platform, focus->label);
  if (!entry || !gtk_widget_get_visible(entry->note_bar)) return G_SOURCE_REMOVE;
  const bool action = gtk_widget_get_visible(entry->note_action_button) && !focus->backward;
  gtk_widget_grab_focus(action ? entry->note_action_button : entry->note_close_button);
  return G_SOURCE_REMOVE;
}

// Carries out what the note's life asks for; the note itself is drawn by
// show_note.
void carry_out(Platform& platform, const std::string& label, GtkWindowEntry& entry, const pages::NoteActions& actions,
               bool backward = false) {
  if (actions.hide || actions.timer.count()) {
    if (entry.note_timer) g_source_remove(entry.note_timer);
    entry.note_timer = 0;
  }
  if (actions.hide) {
    gtk_widget_hide(entry.note_bar);
    entry.note_action = nullptr;
  }
  if (actions.timer.count()) {
    entry.note_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(actions.timer.count()),
                                          on_note_timeout, new WindowSignalContext{&platform, label},
                                          [](gpointer data) { delete static_cast<WindowSignalContext*>(data); });
  }
  if (actions.focus_note) {
    // Once WebKit is done with the key that left the page: taken from it
    // inside, the page would get no key again when the keyboard comes back.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, focus_note_later, new NoteFocus{&platform, label, backward},
                    [](gpointer data) { delete static_cast<NoteFocus*>(data); });
  }
  if (actions.focus_page) focus_page(entry);
  for (const auto& text : actions.announce) announce(entry, text);
}

gboolean on_note_timeout(gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return G_SOURCE_REMOVE;
  entry->note_timer = 0;  // this source ends here; the life may ask for another
  carry_out(*context->platform, context->label, *entry,
            entry->notes.on(pages::NoteEvent::TimeUp, note_has_focus(*entry)));
  return G_SOURCE_REMOVE;
}

void on_note_response(GtkInfoBar*, gint response, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return;
  std::function<void()> action = response == kAction ? std::move(entry->note_action) : nullptr;
  carry_out(*context->platform, context->label, *entry,
            entry->notes.on(pages::NoteEvent::Closed, note_has_focus(*entry)));
  if (action) action();
}

// Where each key press began, as the window sees it first: the page hands
// a key it did not use back to the window, the same press a second time.
gboolean on_note_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (entry && event->time != entry->key_time) {
    entry->key_time = event->time;
    entry->key_in_page = gtk_window_get_focus(entry->window) == GTK_WIDGET(entry->view);
  }
  return FALSE;
}

// Whether the key being handled (if any) was pressed in the page.
bool key_from_page(const GtkWindowEntry& entry) {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return true;  // WebKit's own word, from the page's process
  const bool in_page = event->type == GDK_KEY_PRESS && event->key.time == entry.key_time && entry.key_in_page;
  gdk_event_free(event);
  return in_page;
}

// Tab that neither the page nor the note used: the window moves the focus
// on. Between the page and the note shown over it, the note's life decides;
// anything else is the window's usual focus chain, which on its own does not
// take the keyboard into the note laid over the page. WebKit tells the
// window twice of a Tab out of the page's last element (it hands the focus
// on, and passes the key on as unused): both are the page's, and the second
// leaves the keyboard where the first sent it.
gboolean on_window_focus(GtkWidget*, GtkDirectionType direction, gpointer data) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry || !entry->note_bar) return FALSE;
  const bool from_page = key_from_page(*entry);
  const bool in_note = note_has_focus(*entry);
  if (from_page && in_note) return TRUE;
  GtkWidget* focus = gtk_window_get_focus(entry->window);
  const bool forward = direction == GTK_DIR_TAB_FORWARD;
  if (!from_page && gtk_widget_get_visible(entry->note_action_button) &&
      focus == (forward ? entry->note_action_button : entry->note_close_button)) {
    return FALSE;  // between the note's own two buttons
  }
  const pages::NoteActions actions =
      entry->notes.on(from_page ? pages::NoteEvent::PageTabbedOut : pages::NoteEvent::NoteTabbedOut, in_note);
  if (!actions.focus_note && !actions.focus_page) return FALSE;
  carry_out(*context->platform, context->label, *entry, actions, !forward);
  return TRUE;
}

}  // namespace

void announce(GtkWindowEntry& entry, const std::string& text) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(entry.window));
  // ATK before 2.46 has no such signal: nothing to tell it with.
  if (!accessible || !g_signal_lookup("announcement", G_OBJECT_TYPE(accessible))) return;
  g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

void platform_announce(Core& core, const std::string& label, const std::string& text) {
  if (GtkWindowEntry* entry = find_window(*core.platform, label)) {
    carry_out(*core.platform, label, *entry, entry->notes.tell(text));
  }
}

void note_event(Platform& platform, const std::string& label, pages::NoteEvent event) {
  if (GtkWindowEntry* entry = find_window(platform, label); entry && entry->note_bar) {
    carry_out(platform, label, *entry, entry->notes.on(event, note_has_focus(*entry)));
  }
}

GtkWidget* make_note(Platform& platform, const std::string& label) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "quelmar-note");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  // Its own size at the bottom centre: the rest of the page stays the page's.
  gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(bar, 16);
  gtk_widget_set_margin_start(bar, 16);
  gtk_widget_set_margin_end(bar, 16);
  GtkWidget* action = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "", kAction);
  // The info bar's own close button has no name a screen reader could say.
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(close, "Close");
  atk_object_set_name(gtk_widget_get_accessible(close), "Close");
  gtk_widget_show(close);
  gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), close, GTK_RESPONSE_CLOSE);
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_widget_show(text);
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_NOTIFICATION);
  // A plain outcome and a failure look apart whatever the desktop's theme.
  const GObjectOwner<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(
      css.get(),
      ".quelmar-note, .quelmar-note > revealer > box { border-radius: 6px; }"
      ".quelmar-plain, .quelmar-plain > revealer > box { background: #d7e8f7; color: #102a43; }"
      ".quelmar-failure, .quelmar-failure > revealer > box { background: #f7d4d4; color: #5c1010; }",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_no_show_all(bar, TRUE);  // hidden until there is something to say
  connect_window_signal(platform, label, bar, "response", G_CALLBACK(on_note_response));
  if (GtkWindowEntry* entry = find_window(platform, label)) {
    entry->note_bar = bar;
    entry->note_text = text;
    entry->note_action_button = action;
    entry->note_close_button = close;
    connect_window_signal(platform, label, entry->window, "focus", G_CALLBACK(on_window_focus));
    connect_window_signal(platform, label, entry->window, "key-press-event", G_CALLBACK(on_note_window_key));
  }
  return bar;
}

void show_note(Platform& platform, const std::string& label, Note note) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry || !entry->note_bar) return;
  gtk_label_set_text(GTK_LABEL(entry->note_text), note.text.c_str());
  gtk_widget_set_tooltip_text(entry->note_text, note.detail.empty() ? nullptr : note.detail.c_str());
  gtk_info_bar_set_message_type(GTK_INFO_BAR(entry->note_bar), note.failure ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
  GtkStyleContext* style = gtk_widget_get_style_context(entry->note_bar);
  gtk_style_context_remove_class(style, note.failure ? "quelmar-plain" : "quelmar-failure");
  gtk_style_context_add_class(style, note.failure ? "quelmar-failure" : "quelmar-plain");
  if (note.action) gtk_button_set_label(GTK_BUTTON(entry->note_action_button), note.action->label.c_str());
  gtk_widget_set_visible(entry->note_action_button, note.action.has_value());
  entry->note_action = note.action ? std::move(note.action->run) : nullptr;
  atk_object_set_name(gtk_widget_get_accessible(entry->note_bar), note.text.c_str());
  const bool focused = note_has_focus(*entry);
  gtk_widget_show(entry->note_bar);
  carry_out(platform, label, *entry, entry->notes.show(note.text, focused));
}

}  // namespace quelmar::toolkit
