// Save and open dialogs of the window (see file_dialogs.h). Runs on the
// main thread; no C++ exception leaves a GTK callback.

#include "file_dialogs.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace lumivaro::shell {
namespace {

constexpr const char* kPlacedKey = "lumivaro-placed-path";
constexpr const char* kPartSuffix = ".osittainen";

struct FreeText {
  void operator()(void* p) const { g_free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Ref = std::unique_ptr<JSCValue, Unref>;

std::optional<std::string> text_of(JSCValue* object, const char* key) {
  if (object == nullptr || !jsc_value_is_object(object)) return std::nullopt;
  Ref value(jsc_value_object_get_property(object, key));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  Text text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

// {name, patterns: [...]}; a filter without patterns is left out.
template <typename Filter>
std::optional<Filter> filter_of(JSCValue* object) {
  std::optional<std::string> name = text_of(object, "name");
  if (!name) return std::nullopt;
  Ref list(jsc_value_object_get_property(object, "patterns"));
  if (!list || !jsc_value_is_array(list.get())) return std::nullopt;
  Filter filter{*name, {}};
  Ref length(jsc_value_object_get_property(list.get(), "length"));
  const int count = length ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i < count && i < 64; ++i) {
    Ref item(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
    if (item && jsc_value_is_string(item.get())) {
      Text pattern(jsc_value_to_string(item.get()));
      filter.patterns.emplace_back(pattern.get());
    }
  }
  if (filter.patterns.empty()) return std::nullopt;
  return filter;
}

template <typename Filter>
void add_filter(GtkFileChooser* chooser, const Filter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
}

std::string json_answer(JSCContext* js, const char* key, const std::string* path) {
  Ref result(jsc_value_new_object(js, nullptr, nullptr));
  Ref value(path != nullptr ? jsc_value_new_string(js, path->c_str()) : jsc_value_new_null(js));
  jsc_value_object_set_property(result.get(), key, value.get());
  Text json(jsc_value_to_json(result.get(), 0));
  return json.get();
}

}  // namespace

FileDialogs::FileDialogs(std::string state_folder) {
  Text file(g_build_filename(state_folder.c_str(), "last-folder", nullptr));
  state_file_ = file.get();
  gchar* saved = nullptr;
  if (g_file_get_contents(state_file_.c_str(), &saved, nullptr, nullptr)) {
    Text owned(saved);
    if (g_path_is_absolute(saved) && g_file_test(saved, G_FILE_TEST_IS_DIR)) folder_ = saved;
  }
}

void FileDialogs::remember_folder(const std::string& file) {
  Text folder(g_path_get_dirname(file.c_str()));
  if (folder_ == folder.get()) return;
  folder_ = folder.get();
  // Only a convenience: a folder that cannot be kept is asked for again.
  g_file_set_contents(state_file_.c_str(), folder_.c_str(), -1, nullptr);
}

// The folder last used, else the documents folder, else home.
std::string FileDialogs::last_folder() const {
  if (!folder_.empty() && g_file_test(folder_.c_str(), G_FILE_TEST_IS_DIR)) return folder_;
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void FileDialogs::reply_path(WebKitScriptMessageReply* reply, JSCContext* js, const std::string* path) {
  const std::string json = json_answer(js, "path", path);
  Ref value(jsc_value_new_string(js, json.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

bool FileDialogs::command(const std::string& name, const std::string& args, JSCContext* js,
                          WebKitScriptMessageReply* reply) {
  if (name != "save_dialog" && name != "file_dialog" && name != "chosen_path") return false;
  Ref parsed(jsc_value_new_from_json(js, args.c_str()));
  JSCValue* request = parsed.get();

  if (name == "chosen_path") {
    const std::optional<std::string> wanted = text_of(request, "name");
    const auto found = wanted ? chosen_.find(*wanted) : chosen_.end();
    reply_path(reply, js, found != chosen_.end() ? &found->second : nullptr);
    return true;
  }

  if (name == "file_dialog") {
    std::vector<Filter> filters;
    Ref list(request && jsc_value_is_object(request) ? jsc_value_object_get_property(request, "filters") : nullptr);
    if (list && jsc_value_is_array(list.get())) {
      Ref length(jsc_value_object_get_property(list.get(), "length"));
      const int count = length ? jsc_value_to_int32(length.get()) : 0;
      for (int i = 0; i < count && i < 16; ++i) {
        Ref item(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
        if (std::optional<Filter> filter = filter_of<Filter>(item.get())) filters.push_back(std::move(*filter));
      }
    }
    next_chooser_.emplace(text_of(request, "title").value_or(""), std::move(filters));
    Ref yes(jsc_value_new_boolean(js, TRUE));
    Text json(jsc_value_to_json(yes.get(), 0));
    Ref value(jsc_value_new_string(js, json.get()));
    webkit_script_message_reply_return_value(reply, value.get());
    return true;
  }

  const std::optional<std::string> suggested = text_of(request, "name");
  if (!suggested || suggested->empty()) {
    webkit_script_message_reply_return_error_message(reply, "save_dialog needs a name");
    return true;
  }
  // Writing without asking only where the user already chose this file.
  if (const std::optional<std::string> path = text_of(request, "path"); path && granted_.contains(*path)) {
    targets_[*suggested] = *path;
    reply_path(reply, js, &*path);
    return true;
  }

  if (!unasked_folder_.empty()) {
    g_mkdir_with_parents(unasked_folder_.c_str(), 0700);
    Text file(g_build_filename(unasked_folder_.c_str(), suggested->c_str(), nullptr));
    const std::string path = file.get();
    granted_.insert(path);
    targets_[*suggested] = path;
    reply_path(reply, js, &path);
    return true;
  }

  const std::string title = text_of(request, "title").value_or(*suggested);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Peruuta",
                                                  GTK_RESPONSE_CANCEL, "_Tallenna", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, last_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, suggested->c_str());
  Ref filter_value(request && jsc_value_is_object(request) ? jsc_value_object_get_property(request, "filter") : nullptr);
  if (std::optional<Filter> filter = filter_of<Filter>(filter_value.get())) add_filter(chooser, *filter);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* pending = new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)), *suggested, this};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_widget_show(dialog);
  return true;
}

void FileDialogs::on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  FileDialogs& self = *pending->owner;
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    Text chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (chosen) path = chosen.get();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (path) {
    self.granted_.insert(*path);
    self.targets_[pending->suggested] = *path;
    self.remember_folder(*path);
  }
  self.reply_path(pending->reply, pending->js, path ? &*path : nullptr);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
}

gboolean FileDialogs::run_file_chooser(WebKitFileChooserRequest* request) {
  std::string title = "Avaa tiedosto";
  std::vector<Filter> filters;
  if (next_chooser_) {
    if (!next_chooser_->first.empty()) title = next_chooser_->first;
    filters = std::move(next_chooser_->second);
    next_chooser_.reset();
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Peruuta",
                                                  GTK_RESPONSE_CANCEL, "_Avaa", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  gtk_file_chooser_set_current_folder(chooser, last_folder().c_str());
  if (filters.empty()) {
    // A chooser the page did not describe keeps the types its input accepts.
    if (GtkFileFilter* accepted = webkit_file_chooser_request_get_mime_types_filter(request)) {
      gtk_file_chooser_add_filter(chooser, accepted);
    }
  }
  for (const Filter& filter : filters) add_filter(chooser, filter);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_object_set_data_full(G_OBJECT(dialog), "lumivaro-request", g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
    auto* owner = static_cast<FileDialogs*>(data);
    auto* request = static_cast<WebKitFileChooserRequest*>(g_object_get_data(G_OBJECT(self), "lumivaro-request"));
    GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self)) : nullptr;
    if (files == nullptr) {
      webkit_file_chooser_request_cancel(request);
    } else {
      std::vector<const gchar*> paths;
      for (GSList* f = files; f != nullptr; f = f->next) {
        const std::string path = static_cast<const char*>(f->data);
        Text base(g_path_get_basename(path.c_str()));
        owner->chosen_[base.get()] = path;
        owner->granted_.insert(path);
        owner->remember_folder(path);
        paths.push_back(static_cast<const gchar*>(f->data));
      }
      paths.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, paths.data());
      g_slist_free_full(files, g_free);
    }
    gtk_widget_destroy(GTK_WIDGET(self));
  }), this);
  gtk_widget_show(dialog);
  return TRUE;
}

bool FileDialogs::place_download(WebKitDownload* download, const char* suggested) {
  const auto found = targets_.find(suggested != nullptr ? suggested : "");
  if (found == targets_.end()) return false;
  const std::string path = found->second;
  targets_.erase(found);
  Text folder(g_path_get_dirname(path.c_str()));
  Text base(g_path_get_basename(path.c_str()));
  Text part(g_build_filename(folder.get(), (std::string(".") + base.get() + kPartSuffix).c_str(), nullptr));
  g_unlink(part.get());
  g_object_set_data_full(G_OBJECT(download), kPlacedKey, g_strdup(path.c_str()), g_free);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, part.get());
  return true;
}

std::string FileDialogs::finish_download(WebKitDownload* download, bool ok, std::string& failure) {
  const char* placed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPlacedKey));
  if (placed == nullptr) return "";
  const std::string path = placed;
  const char* part = webkit_download_get_destination(download);
  if (!ok) {
    if (part != nullptr) g_unlink(part);
    return path;
  }
  if (part == nullptr || g_rename(part, path.c_str()) != 0) {
    failure = g_strerror(errno);
    if (part != nullptr) g_unlink(part);
  }
  return path;
}

}  // namespace lumivaro::shell
