#pragma once
// Files as a desktop user expects them in the window: the system's save
// dialog before a download is written, the page's file chooser as a GTK
// dialog with the page's own title and filters, writing in place to a file
// the user chose, and the folder last used remembered between runs.
//
// Commands (answered before the application's handler):
//   save_dialog {name, title, filter: {name, patterns}, path?}
//       -> {path}: where the download the page suggests as `name` next is
//       written; null when the user cancelled. With `path` (a file the user
//       chose earlier in this run, through either dialog) nothing is asked.
//   file_dialog {title, filters: [{name, patterns}]}
//       -> true: how the next file chooser the page opens looks.
//   chosen_path {name} -> {path}: the file last chosen under that name in
//       the page's file chooser, null when there is none.
//
// A download with a place is written beside its file under a temporary
// name and renamed over it only when complete, so a failed save leaves the
// earlier file as it was.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumivaro::shell {

class FileDialogs {
 public:
  // `state_folder` keeps the last folder between runs.
  explicit FileDialogs(std::string state_folder);
  void set_window(GtkWindow* window) { window_ = window; }
  // Test builds: saves go to `folder` under the proposed name, unasked.
  void save_unasked_to(std::string folder) { unasked_folder_ = std::move(folder); }

  // Answers a command named above; false for any other name. The reply may
  // come later, when the user has answered the dialog.
  bool command(const std::string& name, const std::string& args, JSCContext* js, WebKitScriptMessageReply* reply);

  // The web view's "run-file-chooser".
  gboolean run_file_chooser(WebKitFileChooserRequest* request);

  // "decide-destination": true when the page chose a place for this download.
  bool place_download(WebKitDownload* download, const char* suggested);
  // After a placed download ended: the final path, or the failure's text.
  // Unplaced downloads give an empty path and no failure.
  std::string finish_download(WebKitDownload* download, bool ok, std::string& failure);

 private:
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
  };
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string suggested;
    FileDialogs* owner;
  };

  void remember_folder(const std::string& file);
  std::string last_folder() const;
  static void on_save_response(GtkDialog* dialog, gint response, gpointer data);
  static void reply_path(WebKitScriptMessageReply* reply, JSCContext* js, const std::string* path);

  GtkWindow* window_ = nullptr;
  std::string state_file_;
  std::string folder_;
  std::string unasked_folder_;
  std::set<std::string> granted_;  // files the user chose in this run
  std::map<std::string, std::string> targets_;  // suggested name -> chosen file
  std::map<std::string, std::string> chosen_;  // base name -> file chosen to open
  std::optional<std::pair<std::string, std::vector<Filter>>> next_chooser_;
};

}  // namespace lumivaro::shell
