// lumivaro-smoke-files: the host exactly as shipped, plus a page script
// that saves, saves as and exports, and a driver that answers the real GTK
// file dialogs those open. Reports "SMOKE {json}" lines:
//
//   dialog  each file dialog as it appears: its kind (save, open), title,
//           proposed name, current folder and filter names
//   step    what the page showed after each save or export
//   open    where the test is to click "Avaa" with real X input
//   message each of the host's own message boxes: title, text, buttons
//   boxes   what confirm, prompt and alert answered in the page
//   close   the page has unsaved work and waits for the window to close
//
// The page queues the dialogs' answers with "smoke_dialog_answer" ({name}:
// a file name in ~/Tallennukset, or {name: null} to cancel). A dialog with
// no answer waiting is cancelled, and so is a message box without a
// queued button ("smoke_button_answer" {button}), so an unexpected dialog shows up as a
// report instead of a hang. tests/host/files.test.js reads the lines and
// the files written.

#include <gtk/gtk.h>

#include <deque>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "smoke_report.h"

namespace {

constexpr const char* kFilesScript = R"JS((async () => {
  const $ = (id) => document.getElementById(id);
  const app = await pageReady();
  const S = await load('/app/shell.js');
  const F = await load('/app/files.js');
  const M = await load('/model.js');
  const answer = (name) => host.invoke('smoke_dialog_answer', { name });
  const step = async (label, work) => {
    let error = null;
    try {
      await work();
    } catch (e) {
      error = failure(e);
    }
    await report('step', { label, status: $('status').textContent, error, dirty: S.state.dirty, saveAs: !$('saveProjectAs').hidden });
  };
  const p = M.emptyProject();
  p.title = 'Laulu';
  p.bpm = 101;
  app.replaceProject(p);

  await answer('Laulu.lumivaro');
  await step('first save', () => F.saveProject());
  S.state.p.bpm = 102;
  S.state.dirty = true;
  await step('save again', () => F.saveProject());
  S.state.p.bpm = 103;
  await answer('Toinen.lumivaro');
  await step('save as', () => F.saveProject({ as: true }));
  $('exportType').value = 'midi';
  await answer('Laulu.mid');
  await step('export', () => F.exportProject());
  $('exportType').value = 'wav';
  await answer(null);
  await step('export cancelled', () => F.exportProject());
  // The compressed mix-downs, each with its own title and filter.
  for (const kind of ['flac', 'ogg']) {
    $('exportType').value = kind;
    await answer(`Laulu.${kind}`);
    await step(`export ${kind}`, () => F.exportProject());
  }

  S.state.dirty = false;
  await answer('Laulu.lumivaro');
  const r = $('openProject').getBoundingClientRect();
  await report('open', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
  await until('the chosen project', () => S.state.p.bpm === 102, 60000, 100);
  S.state.p.bpm = 104;
  await step('save opened', () => F.saveProject());

  // The page's own boxes, answered by button label.
  const press = (button) => host.invoke('smoke_button_answer', { button });
  await press('Jatka');
  const confirmed = window.confirm('Jatketaanko?');
  await press('Peruuta');
  const declined = window.confirm('Jatketaanko?');
  await press('OK');
  const prompted = window.prompt('Kuvion nimi', 'Kertosäe');
  await press('Peruuta');
  const dropped = window.prompt('Kuvion nimi', 'Kertosäe');
  await press('Selvä');
  window.alert('Valmis.');
  await report('boxes', { confirmed, declined, prompted, dropped });

  // Unsaved work when the window is closed: first kept, then saved in place.
  S.state.p.bpm = 105;
  S.state.dirty = true;
  await press('Peruuta');
  await press('Tallenna');
  await report('close', {});
})();
)JS";

std::deque<std::optional<std::string>> answers;
std::deque<std::string> buttons;
std::set<GtkWidget*> seen;

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

void respond(GtkWidget* dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::optional<std::string> name;
  if (!answers.empty()) {
    name = answers.front();
    answers.pop_front();
  }
  if (!name) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return;
  }
  gchar* folder = g_build_filename(g_get_home_dir(), "Tallennukset", nullptr);
  gchar* file = g_build_filename(folder, name->c_str(), nullptr);
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name->c_str());
  } else {
    gtk_file_chooser_select_filename(chooser, file);
  }
  // Selecting waits for the folder to load; the dialog answers once the
  // chooser itself names the file.
  g_object_set_data_full(G_OBJECT(dialog), "smoke-expected", file, g_free);
  g_free(folder);
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto* dialog = static_cast<GtkWidget*>(data);
    const char* expected = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "smoke-expected"));
    gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool ready = now != nullptr && g_strcmp0(now, expected) == 0;
    g_free(now);
    if (!ready) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }, dialog);
}

// The host's own message boxes: reported with their buttons, answered by
// the label the page queued (mnemonic marks left out), else cancelled.
void answer_message(GtkWidget* widget) {
  std::string labels = "[";
  std::optional<gint> chosen;
  const std::string wanted = buttons.empty() ? "" : buttons.front();
  if (!buttons.empty()) buttons.pop_front();
  for (const gint response : {1, 2, static_cast<int>(GTK_RESPONSE_CANCEL), static_cast<int>(GTK_RESPONSE_OK)}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), response);
    if (button == nullptr) continue;
    std::string label;
    for (const char* c = gtk_button_get_label(GTK_BUTTON(button)); c && *c; ++c) {
      if (*c != '_') label += *c;
    }
    if (labels.size() > 1) labels += ',';
    labels += quoted(label.c_str());
    if (label == wanted) chosen = response;
  }
  labels += ']';
  gchar* text = nullptr;
  g_object_get(widget, "text", &text, nullptr);
  std::cout << "SMOKE {\"kind\":\"message\",\"title\":" << quoted(gtk_window_get_title(GTK_WINDOW(widget)))
            << ",\"text\":" << quoted(text) << ",\"buttons\":" << labels << "}" << std::endl;
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(widget), chosen.value_or(GTK_RESPONSE_CANCEL));
}

gboolean watch_dialogs(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget) && !seen.contains(widget)) {
      seen.insert(widget);
      g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) { seen.erase(gone); }), nullptr);
      answer_message(widget);
      continue;
    }
    if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_mapped(widget) || seen.contains(widget)) continue;
    // The chooser settles its folder after it is shown.
    gchar* settled = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
    g_free(settled);
    if (settled == nullptr && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "smoke-waits")) < 50) {
      g_object_set_data(G_OBJECT(widget), "smoke-waits",
                        GINT_TO_POINTER(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "smoke-waits")) + 1));
      continue;
    }
    seen.insert(widget);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) { seen.erase(gone); }), nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    gchar* name = save ? gtk_file_chooser_get_current_name(chooser) : nullptr;
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string filters = "[";
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = list; f != nullptr; f = f->next) {
      if (filters.size() > 1) filters += ',';
      filters += quoted(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    }
    g_slist_free(list);
    filters += ']';
    std::cout << "SMOKE {\"kind\":\"dialog\",\"action\":" << quoted(save ? "save" : "open")
              << ",\"title\":" << quoted(gtk_window_get_title(GTK_WINDOW(widget))) << ",\"name\":" << quoted(name)
              << ",\"folder\":" << quoted(folder) << ",\"filters\":" << filters << "}" << std::endl;
    g_free(name);
    g_free(folder);
    respond(widget);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// The answers the page queues, in the order its dialogs will open.
lumivaro::shell::CommandHandler with_answers(lumivaro::shell::CommandHandler next) {
  next = lumivaro::app::with_smoke_commands(std::move(next));
  return [next](std::string_view name, std::string_view args) -> std::optional<std::string> {
    const std::string text(args);
    if (name == "smoke_button_answer") {
      const std::size_t key = text.find("\"button\":\"");
      if (key != std::string::npos) buttons.emplace_back(text.substr(key + 10, text.find('"', key + 10) - key - 10));
      return "true";
    }
    if (name != "smoke_dialog_answer") return next(name, args);
    const std::size_t key = text.find("\"name\":");
    const std::size_t start = key == std::string::npos ? key : text.find('"', key + 7);
    if (start == std::string::npos) {
      answers.emplace_back(std::nullopt);
    } else {
      answers.emplace_back(text.substr(start + 1, text.find('"', start + 1) - start - 1));
    }
    return "true";
  };
}

}  // namespace

int main() {
  gchar* folder = g_build_filename(g_get_home_dir(), "Tallennukset", nullptr);
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  g_timeout_add(100, watch_dialogs, nullptr);
  lumivaro::app::HostExtras extras;
  extras.page_scripts = {std::string("{") + lumivaro::app::kSmokePrelude + kFilesScript + "\n}"};
  extras.console_to_stdout = true;
  extras.wrap_commands = with_answers;
  return lumivaro::app::run_host(extras);
}
