/*
 * Turns the asynchronous answer of a native file dialog into a blocking call. ChooseFiles
 * registers a Pending in the shared State, has the dialog shown on the main loop and waits on the
 * Pending's future, which the response handler or CloseAll fulfils, whichever comes first. State's
 * mutex guards the list of requests and the closing flag; each Pending has its own mutex for its
 * dialog pointer and its answer.
 */
#include "desktop/file_dialog-gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <list>
#include <mutex>

#include "desktop/main_loop-gtk.h"

namespace studio::desktop {
namespace {

// One request for files, held by shared_ptr because the waiting caller, the response handler and
// CloseAll may let go of it in different orders.
struct Pending {
    std::mutex mu;  // guards done and dialog
    bool done = false;
    GtkFileChooserNative* dialog = nullptr;
    std::promise<std::vector<std::string>> result;

    // The first answer wins: a second set_value would throw, and a response can coincide with
    // CloseAll's empty list.
    void finish(std::vector<std::string> paths) {
        std::lock_guard lock(mu);
        if (done) return;
        done = true;
        result.set_value(std::move(paths));
    }
};

GtkFileChooserNative* newChooser(const std::string& title, GtkWindow* parent) {
    // No default folder, file name or filter: the toolkit's defaults otherwise.
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), TRUE);
    return d;
}

std::vector<std::string> chosen(GtkFileChooserNative* d) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
    // GTK hands over the list and its strings, so both are freed once copied.
    g_slist_free_full(files, g_free);
    return paths;
}

}  // namespace

struct FileDialogs::State {
    std::function<GtkWindow*()> parent;
    std::mutex mu;  // guards closing and open
    bool closing = false;
    std::list<std::shared_ptr<Pending>> open;

    void show(const std::shared_ptr<Pending>& pending, const std::string& title) {
        {
            std::lock_guard lock(mu);
            // A request queued before CloseAll may get its turn after it; no dialog is made then.
            if (closing) return pending->finish({});
        }
        GtkFileChooserNative* d = newChooser(title, parent());
        {
            std::lock_guard lock(pending->mu);
            // Stored before the dialog is shown, so that CloseAll can find it.
            pending->dialog = d;
        }
        // The handler's copy of the shared_ptr lives on the heap and is deleted with the closure.
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer p) {
                auto& pend = *static_cast<std::shared_ptr<Pending>*>(p);
                auto* chooser = GTK_FILE_CHOOSER_NATIVE(dlg);
                std::vector<std::string> paths =
                    response == GTK_RESPONSE_ACCEPT ? chosen(chooser) : std::vector<std::string>{};
                {
                    std::lock_guard lock(pend->mu);
                    // Cleared before the dialog is released below, so that CloseAll cannot pick up
                    // a stale pointer.
                    pend->dialog = nullptr;
                }
                pend->finish(std::move(paths));
                g_object_unref(dlg);  // the reference taken when it was made
            }),
            new std::shared_ptr<Pending>(pending),
            [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(p); }, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    }
};

FileDialogs::FileDialogs(std::function<GtkWindow*()> parent) : state_(std::make_shared<State>()) {
    state_->parent = std::move(parent);
}

std::vector<std::string> FileDialogs::ChooseFiles(const std::string& title) {
    auto pending = std::make_shared<Pending>();
    auto future = pending->result.get_future();
    {
        std::lock_guard lock(state_->mu);
        // Checked and registered under one lock: CloseAll either finds this request in the list or
        // makes it return here.
        if (state_->closing) return {};
        state_->open.push_back(pending);
    }
    if (g_main_context_is_owner(g_main_context_default())) {
        // Asked on the main loop itself: waiting below would stop the loop the dialog needs, so
        // the dialog runs a loop of its own.
        GtkFileChooserNative* d = newChooser(title, state_->parent());
        pending->finish(gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT
                            ? chosen(d)
                            : std::vector<std::string>{});
        g_object_unref(d);
    } else {
        // Holds the state by shared_ptr, so the callback may run after the FileDialogs object is
        // gone.
        OnMainLoop([state = state_, pending, title] { state->show(pending, title); });
    }
    auto paths = future.get();
    std::lock_guard lock(state_->mu);
    // Finds nothing when CloseAll has already taken the list.
    state_->open.remove(pending);
    return paths;
}

void FileDialogs::CloseAll() {
    std::list<std::shared_ptr<Pending>> open;
    {
        std::lock_guard lock(state_->mu);
        state_->closing = true;
        // Taken out under the lock and walked without it, since the callers it wakes need the same
        // mutex to remove themselves.
        open.swap(state_->open);
    }
    for (auto& p : open) {
        GtkFileChooserNative* dialog = nullptr;
        {
            std::lock_guard lock(p->mu);
            std::swap(dialog, p->dialog);
        }
        // Destroyed outside the lock: it may answer "response" on the way.
        if (dialog) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        p->finish({});
    }
}

}  // namespace studio::desktop
