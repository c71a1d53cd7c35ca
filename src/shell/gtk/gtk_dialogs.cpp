/*
 * Shows file choosers and message boxes without waiting for the answer: each call builds a dialog,
 * hangs a heap-allocated state with the caller's callback on its "response" signal, and returns.
 * The response handler later runs the callback on the main loop, then frees the state and the
 * dialog. A window must have been registered under its label before a request names it, or its
 * dialog has no parent.
 */
#include "shell/gtk/gtk_dialogs.hpp"

#include <filesystem>

namespace varnok::shell {
namespace {

// The state travels as a raw pointer, and the handler must delete it. Nothing here disconnects the
// signal, so single use rests on the handler also letting go of the dialog.
template <class T>
void connect_once(gpointer instance, const char* signal, T* state, void (*handler)(gpointer, gint, T*)) {
  g_signal_connect(instance, signal, G_CALLBACK(handler), state);
}

struct PickState {
  std::function<void(std::vector<std::string>)> done;
  bool multiple = false;
};

struct MessageState {
  std::function<void(std::string)> done;
  std::string label;
};

}  // namespace

GtkWindow* GtkDialogHost::parent(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkDialogHost::pick(const FileDialogRequest& request,
                         std::function<void(std::vector<std::string>)> done) {
  // Save takes precedence over directory when a request sets both.
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = request.title.empty() ? (request.save ? "Save" : "Open") : request.title.c_str();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent(request.window), action,
                                                              request.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, request.multiple);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // An existing folder is opened as it is. Otherwise the path is split: "/tmp/new.txt" when saving
  // opens /tmp and proposes "new.txt", and when opening only the folder is used. The error_code
  // overloads make an unreadable path count as no folder instead of throwing.
  if (request.default_path) {
    namespace fs = std::filesystem;
    const fs::path p(*request.default_path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (request.save && p.has_filename()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "txt" becomes the pattern "*.txt"; a lone "*" stays as it is and matches every file.
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  auto* state = new PickState{std::move(done), request.multiple};
  connect_once<PickState>(chooser, "response", state, [](gpointer dialog, gint response, PickState* s) {
    std::vector<std::string> paths;
    // Any other response, cancel included, leaves the list empty, which is how the caller learns
    // of it.
    if (response == GTK_RESPONSE_ACCEPT) {
      // The list and the file names in it belong to the caller, so both are freed here once the
      // names are copied.
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = files; it != nullptr; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    }
    // The callback lives inside the state, so it must run before the delete.
    s->done(std::move(paths));
    delete s;
    // A native chooser is a plain object rather than a widget: this drops the reference its
    // creation gave.
    g_object_unref(dialog);
  });
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogHost::message(const MessageRequest& request, std::function<void(std::string)> done) {
  const GtkMessageType type = request.kind == "error"     ? GTK_MESSAGE_ERROR
                              : request.kind == "warning" ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      parent(request.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
  // The label reported back differs from the one drawn: the default button is "_OK", whose
  // underscore marks the mnemonic, while the callback gets "Ok".
  const std::string label = request.ok_label.empty() ? "Ok" : request.ok_label;
  gtk_dialog_add_button(GTK_DIALOG(box), request.ok_label.empty() ? "_OK" : request.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  auto* state = new MessageState{std::move(done), label};
  // The response code is not looked at, so closing the box by other means reports the same label
  // as the button.
  connect_once<MessageState>(box, "response", state, [](gpointer dialog, gint, MessageState* s) {
    s->done(s->label);
    delete s;
    gtk_widget_destroy(GTK_WIDGET(dialog));
  });
  gtk_widget_show(box);
}

}  // namespace varnok::shell
