#include <gtk/gtk.h>

#include <mutex>

#include "platform/dialog/file_dialog.hpp"
#include "platform/runtime/log.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::dialog";

bool gtk_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = gtk_init_check(nullptr, nullptr);
        if (!ok) VLOG_WARN(kTarget, "GTK could not be initialised; file dialogs are not available");
    });
    return ok;
}

// GTK destroys the dialog window lazily, and the requests that take it off the screen can still
// sit in the X connection's buffer when no event is pending (nothing runs GTK again until the next
// dialog, so a dead dialog would stay in front of the program's window). Run the pending events,
// then hand every request to the server and wait until it has carried them out.
void drain_events() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// While the dialog runs: a close of the program takes the dialog down unanswered, which ends its
// run as cancelled.
gboolean check_interrupt(gpointer chooser) {
    if (!dialog_interrupted()) return G_SOURCE_CONTINUE;
    VLOG_INFO(kTarget, "The program is closing; the file dialog ends unanswered");
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    return G_SOURCE_REMOVE;
}

constexpr guint kInterruptCheckMs = 50;

std::optional<std::filesystem::path> run_chooser(GtkFileChooserNative* chooser) {
    std::optional<std::filesystem::path> picked;
    const guint watch = g_timeout_add_full(G_PRIORITY_DEFAULT, kInterruptCheckMs, &check_interrupt,
                                           g_object_ref(chooser), g_object_unref);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    if (GSource* source = g_main_context_find_source_by_id(nullptr, watch)) g_source_destroy(source);
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            picked = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    drain_events();
    return picked;
}

class GtkFileDialog final : public FileDialog {
  public:
    std::optional<std::filesystem::path> pick_file() override {
        if (!gtk_ready()) return std::nullopt;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
        return run_chooser(chooser);
    }

    std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override {
        if (!gtk_ready()) return std::nullopt;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), options.confirm_overwrite);
        if (options.filter) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, options.filter->name.c_str());
            for (const std::string& pattern : filter_patterns(*options.filter)) {
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // the chooser takes it
        }
        return run_chooser(chooser);
    }
};

}  // namespace

std::unique_ptr<FileDialog> make_gtk_file_dialog() {
    return std::make_unique<GtkFileDialog>();
}

}  // namespace veltra
