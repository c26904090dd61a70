/* Loaded by WebKit into the page's web process (never into kelvo itself): on
 * the shell's "kelvo-collect" message, one full collection of the page's
 * script heap. An idle page never starts one on its own, so what closed tabs
 * left (their scroll-back) would stay until the page allocated a lot again,
 * and WebKitGTK 2.50 gives the window process no call that collects. */
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

typedef void (*Collect)(JSContextRef);

static Collect full_collection(void) {
    /* JavaScriptCore exports its synchronous full collection without
     * declaring it in a public header; where it is missing, the public call
     * still hastens the next collection. */
    static Collect found = NULL;
    if (!found) {
        found = (Collect)dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        if (!found) found = JSGarbageCollect;
    }
    return found;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), "kelvo-collect") != 0) return FALSE;
    /* The frame calls are deprecated, but 2.50 has no other way to the
     * context that the collection takes. */
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : NULL;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) full_collection()(context);
    return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
