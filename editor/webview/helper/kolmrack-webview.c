/* The plug-in window's web view: a WebKitGTK view in a GtkPlug, embedded by the plug-in
   through XEmbed. It serves the page's own scheme from the plug-in, carries events both
   ways and dies with its parent. Never linked with the plug-in: GTK and WebKit stay out
   of the host's process.

   kolmrack-webview --parent-pid PID --data-dir DIR [--probe]    (an empty DIR keeps nothing on disk)

   The socket to the parent is descriptor 3. With --probe it only checks that the display
   is reachable and a view can be created, reports each and quits.

   Built a second time with KOLM_WEBVIEW_AUTOMATION for tests only: that build lets
   WebKitWebDriver drive the view through WebKit's inspector server. */

#include "WebViewProtocol.h"
#include "bridge_js.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>

// Size of one read in onReadable, not a limit on frames: longer ones gather in the incoming queue
// over several reads.
enum { readChunk = 65536 };

static const char pageBackground[] = "#1E2125";

static pid_t parentPid;
static int sock = KOLM_WEBVIEW_SOCKET_FD;
// Bytes received but not yet handled; it may end in the middle of a frame.
static GByteArray* incoming;
// Bytes waiting to be sent, in order. Its front may be the rest of a frame whose start has already
// left, so it must not be cleared or reordered.
static GByteArray* outgoing;
// Source id of the one watch for a writable socket, 0 when there is none.
static guint writeWatch;
static gboolean quitting;
static gboolean mainLoopRunning;

static WebKitWebView* view;
static GHashTable* pendingResources; /* id -> WebKitURISchemeRequest */
static GHashTable* pendingDecisions; /* id -> WebKitPolicyDecision */
// Counts for both tables below one sequence, so a resource request and a navigation request never
// share an id.
static guint64 nextRequestId = 1;

/* ---- leaving ------------------------------------------------------------------------ */

static void quit (void)
{
    // Several paths can lead here, such as a closed socket followed by the plug's destroy signal.
    // Only the first call acts.
    if (quitting)
        return;
    quitting = TRUE;
    // gtk_main_quit needs a running loop. During setup and probing there is none, so the process
    // ends on the spot and this call does not return.
    if (mainLoopRunning)
        gtk_main_quit();
    else
        _exit (0);
}

/* The parent's death signal. It is tied to the thread that started us and can come when
   only that thread ends: leave only when the parent itself is gone. */
static void onParentDeathSignal (int signalNumber)
{
    (void) signalNumber;
    // Runs in a signal handler, so it keeps to getppid and _exit, which are allowed there; quit()
    // calls into GTK and is not. Once the parent has died the process has a new parent, and the
    // ids differ.
    if (getppid() != parentPid)
        _exit (0);
}

/* ---- frames out ----------------------------------------------------------------------- */

static gboolean flushOutgoing (void);

static gboolean onWritable (gint fd, GIOCondition condition, gpointer data)
{
    (void) fd; (void) data;
    if (condition & (G_IO_ERR | G_IO_HUP))
    {
        // Returning G_SOURCE_REMOVE destroys the watch, so the id must go back to 0 with it. Left
        // set, it would keep flushOutgoing from adding a new watch, and queued bytes would stay
        // behind.
        writeWatch = 0;
        quit();
        return G_SOURCE_REMOVE;
    }
    if (flushOutgoing())
    {
        writeWatch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

/* Sends what it can without blocking; TRUE when the queue is empty. */
static gboolean flushOutgoing (void)
{
    while (outgoing->len > 0)
    {
        // The kernel may take only a part: of 100,000 queued bytes it might accept 60,000, which
        // are then cut from the front before the loop tries the other 40,000. MSG_NOSIGNAL makes a
        // closed socket an error instead of a signal.
        const ssize_t sent = send (sock, outgoing->data, outgoing->len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            g_byte_array_remove_range (outgoing, 0, (guint) sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // When onWritable is the caller the watch still exists and is kept, so there is never
            // a second one.
            if (writeWatch == 0)
                writeWatch = g_unix_fd_add (sock, G_IO_OUT | G_IO_ERR | G_IO_HUP, onWritable, NULL);
            return FALSE;
        }
        quit(); /* the parent is gone */
        // TRUE tells onWritable to drop its watch, as nothing more can be sent.
        return TRUE;
    }
    return TRUE;
}

// A message being built. beginFrame allocates the bytes and sendFrame frees them, so each frame
// begun has to be sent exactly once.
typedef struct
{
    GByteArray* bytes;
} Frame;

static void putU8 (Frame* f, guint8 v) { g_byte_array_append (f->bytes, &v, 1); }

static void putU32 (Frame* f, guint32 v)
{
    // Written byte by byte, so the order does not depend on the machine: 300 becomes 2C 01 00 00.
    guint8 b[4] = { (guint8) v, (guint8) (v >> 8), (guint8) (v >> 16), (guint8) (v >> 24) };
    g_byte_array_append (f->bytes, b, 4);
}

static void putU64 (Frame* f, guint64 v)
{
    // The low half goes first, which makes the eight bytes little-endian as a whole.
    putU32 (f, (guint32) v);
    putU32 (f, (guint32) (v >> 32));
}

static void putBytes (Frame* f, const void* data, gsize size)
{
    putU32 (f, (guint32) size);
    if (size > 0)
        g_byte_array_append (f->bytes, data, (guint) size);
}

static void putText (Frame* f, const char* text)
{
    // NULL travels as an empty text, and the terminating zero is not sent.
    putBytes (f, text != NULL ? text : "", text != NULL ? strlen (text) : 0);
}

static Frame beginFrame (guint8 type)
{
    Frame f = { g_byte_array_new() };
    putU32 (&f, 0); /* length, filled in by sendFrame */
    putU8 (&f, type);
    return f;
}

static void sendFrame (Frame* f)
{
    const guint32 length = f->bytes->len - 4;
    f->bytes->data[0] = (guint8) length;
    f->bytes->data[1] = (guint8) (length >> 8);
    f->bytes->data[2] = (guint8) (length >> 16);
    f->bytes->data[3] = (guint8) (length >> 24);
    // Once we are quitting the frame is dropped, but it is still freed below.
    if (! quitting)
    {
        g_byte_array_append (outgoing, f->bytes->data, f->bytes->len);
        flushOutgoing();
    }
    g_byte_array_unref (f->bytes);
    f->bytes = NULL;
}

static void sendStatus (guint8 type, gboolean ok, const char* detail)
{
    Frame f = beginFrame (type);
    putU8 (&f, ok ? 1 : 0);
    putText (&f, detail);
    sendFrame (&f);
}

/* Before leaving on our own: give the parent what is queued, for at most a second. */
static void drainOutgoing (void)
{
    const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
    // Used where no main loop will run and the write watch could not fire, so it retries by itself
    // every 5 ms.
    while (outgoing->len > 0 && ! quitting && g_get_monotonic_time() < deadline)
    {
        if (! flushOutgoing())
            g_usleep (5000);
    }
}

/* ---- frames in ------------------------------------------------------------------------ */

typedef struct
{
    // Reads one frame from front to back. A read past the end sets ok to FALSE and nothing sets it
    // back, so callers can read all their fields first and check once.
    const guint8* data;
    gsize size, pos;
    gboolean ok;
} Reader;

static guint64 readUnsigned (Reader* r, int bytes)
{
    guint64 v = 0;
    if (r->pos + (gsize) bytes > r->size)
    {
        r->ok = FALSE;
        return 0;
    }
    // Lowest byte first, to match putU32 and putU64: 2C 01 00 00 gives 300.
    for (int i = 0; i < bytes; ++i)
        v |= (guint64) r->data[r->pos + (gsize) i] << (8 * i);
    r->pos += (gsize) bytes;
    return v;
}

/* Points into the frame; size in *length. */
static const guint8* readBytes (Reader* r, gsize* length)
{
    const gsize n = (gsize) readUnsigned (r, 4);
    // Catches both a count that is cut off and one larger than what is left of the frame.
    if (! r->ok || r->pos + n > r->size)
    {
        r->ok = FALSE;
        *length = 0;
        return NULL;
    }
    // No copy is made. The pointer is good only until onReadable removes the frame from the queue,
    // so whatever is kept longer must be copied.
    const guint8* p = r->data + r->pos;
    r->pos += n;
    *length = n;
    return p;
}

static gchar* readText (Reader* r)
{
    gsize n = 0;
    const guint8* p = readBytes (r, &n);
    // The copy adds the terminating zero that the frame does not carry. The caller frees it; NULL
    // after a failed read is fine for g_free.
    return r->ok ? g_strndup ((const gchar*) p, n) : NULL;
}

static void answerResource (Reader* r)
{
    const guint64 id = readUnsigned (r, 8);
    const gboolean found = readUnsigned (r, 1) != 0;
    gchar* mime = readText (r);
    gsize size = 0;
    const guint8* data = readBytes (r, &size);
    // The id is looked up only when the whole frame was readable. An unknown id, or one already
    // answered, finds nothing and is ignored.
    WebKitURISchemeRequest* request = r->ok ? g_hash_table_lookup (pendingResources, &id) : NULL;

    if (request != NULL)
    {
        if (found)
        {
            // g_bytes_new copies the data, which is needed because WebKit reads the stream after
            // this frame has left the queue.
            GBytes* bytes = g_bytes_new (data, size);
            GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) size);
            SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
            /* fetch() reads the type from the header, not from the response's own field. */
            soup_message_headers_replace (headers, "Content-Type", mime);
            // Keeps answers out of the HTTP cache, so the page asks the plug-in again each time.
            soup_message_headers_replace (headers, "Cache-Control", "no-store");
            webkit_uri_scheme_response_set_content_type (response, mime);
            webkit_uri_scheme_response_set_status (response, 200, "OK");
            // The response takes over the headers, which is why they are not released with the
            // other objects below.
            webkit_uri_scheme_response_set_http_headers (response, headers);
            webkit_uri_scheme_request_finish_with_response (request, response);
            g_object_unref (response);
            g_object_unref (stream);
            g_bytes_unref (bytes);
        }
        else
        {
            GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such resource");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
        }
        // Frees the key and drops the reference taken in onSchemeRequest. It comes after the
        // answer, since that reference may be the last one.
        g_hash_table_remove (pendingResources, &id);
    }
    g_free (mime);
}

static void decideNavigation (Reader* r)
{
    const guint64 id = readUnsigned (r, 8);
    const gboolean allowed = readUnsigned (r, 1) != 0;
    // An id is good for one answer. Later frames with the same id, and truncated frames, change
    // nothing.
    WebKitPolicyDecision* decision = r->ok ? g_hash_table_lookup (pendingDecisions, &id) : NULL;
    if (decision == NULL)
        return;
    if (allowed)
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    // Drops the reference that kept the decision open since onDecidePolicy, so it has to follow
    // the use or ignore above.
    g_hash_table_remove (pendingDecisions, &id);
}

static void emitEvent (Reader* r)
{
    gchar* eventId = readText (r);
    gchar* json = readText (r);
    if (r->ok && view != NULL)
    {
        /* Arguments travel as values, never as script text. */
        GVariantDict arguments;
        g_variant_dict_init (&arguments, NULL);
        g_variant_dict_insert (&arguments, "eventId", "s", eventId);
        g_variant_dict_insert (&arguments, "json", "s", json);
        // A page without the dispatch function loses the event silently. No callback is passed, so
        // a script failure is not reported to the parent either.
        webkit_web_view_call_async_javascript_function (view,
            "if (typeof window.__kolmRackDispatch === 'function') window.__kolmRackDispatch(eventId, json);",
            -1, g_variant_dict_end (&arguments), NULL, NULL, NULL, NULL, NULL);
    }
    g_free (eventId);
    g_free (json);
}

static void handleFrame (const guint8* data, gsize size)
{
    // onReadable lets no empty frame through, so the type byte is there.
    Reader r = { data, size, 0, TRUE };
    const guint8 type = (guint8) readUnsigned (&r, 1);
    switch (type)
    {
        case kolmToHelperNavigate:
        {
            gchar* url = readText (&r);
            if (r.ok && view != NULL)
                webkit_web_view_load_uri (view, url);
            g_free (url);
            break;
        }
        case kolmToHelperEmitEvent: emitEvent (&r); break;
        case kolmToHelperResourceReply: answerResource (&r); break;
        case kolmToHelperNavigationDecision: decideNavigation (&r); break;
        case kolmToHelperZoom:
        {
            const guint64 thousandths = readUnsigned (&r, 8);
            // 1500 sets a zoom of 1.5. Values outside 250 to 8000 are ignored, not clamped, and
            // the present zoom stays.
            if (r.ok && view != NULL && thousandths >= 250 && thousandths <= 8000)
                webkit_web_view_set_zoom_level (view, (gdouble) thousandths / 1000.0);
            break;
        }
        case kolmToHelperQuit: quit(); break;
        default: break; /* a newer parent: ignore what we do not know */
    }
}

static gboolean onReadable (gint fd, GIOCondition condition, gpointer data)
{
    (void) data; (void) condition;
    guint8 chunk[readChunk];
    // Empties the socket before any frame is handled. A result of 0 means the other end closed and
    // falls through to quit(), as do errors other than an interruption or an empty socket.
    for (;;)
    {
        const ssize_t got = recv (fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
        {
            g_byte_array_append (incoming, chunk, (guint) got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        quit(); /* end of file or error: the parent let us go */
        return G_SOURCE_REMOVE;
    }

    // One read can bring several frames or a piece of one. With 30 bytes queued and a length of
    // 20, the first 24 are handled and the remaining 6 wait for more.
    while (incoming->len >= 4 && ! quitting)
    {
        const guint8* p = incoming->data;
        const guint32 length = (guint32) p[0] | (guint32) p[1] << 8 | (guint32) p[2] << 16 | (guint32) p[3] << 24;
        // A length of 0 has no room for the type byte. After a bad length there is no way to find
        // where the next frame starts, so the connection is given up. The upper limit also keeps 4
        // + length within 32 bits.
        if (length == 0 || length > KOLM_WEBVIEW_MAX_FRAME)
        {
            quit();
            return G_SOURCE_REMOVE;
        }
        if (incoming->len < 4 + length)
            break;
        handleFrame (p + 4, length);
        // Only after handleFrame, whose reader points straight into this buffer.
        g_byte_array_remove_range (incoming, 0, 4 + length);
    }
    // A quit frame or a failed send during handling may have set the flag, and the watch must then
    // go.
    return quitting ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

/* ---- the view ------------------------------------------------------------------------- */

static guint64* newId (void)
{
    // On the heap because the tables hash through the pointer and free the key with g_free when
    // the entry is removed.
    guint64* id = g_new (guint64, 1);
    *id = nextRequestId++;
    return id;
}

static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer data)
{
    (void) data;
    guint64* id = newId();
    // The added reference keeps the request alive after this handler returns, until answerResource
    // finishes it. The table now owns the id, which can still be read below because nothing
    // removes the entry in between.
    g_hash_table_insert (pendingResources, id, g_object_ref (request));
    Frame f = beginFrame (kolmFromHelperResourceRequest);
    putU64 (&f, *id);
    putText (&f, webkit_uri_scheme_request_get_uri (request));
    sendFrame (&f);
}

static gboolean onDecidePolicy (WebKitWebView* webView, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data)
{
    (void) webView; (void) data;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        /* The page opens outside links through the plug-in, never in a window of ours. */
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    // FALSE leaves other decisions, such as those on responses, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request (action);

    guint64* id = newId();
    // Held open in the same way as a resource request: the navigation waits until decideNavigation
    // gets the parent's answer for this id.
    g_hash_table_insert (pendingDecisions, id, g_object_ref (decision));
    Frame f = beginFrame (kolmFromHelperNavigationRequest);
    putU64 (&f, *id);
    putText (&f, webkit_uri_request_get_uri (request));
    sendFrame (&f);
    return TRUE; /* decided when the parent answers */
}

static void onLoadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
{
    (void) data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    Frame f = beginFrame (kolmFromHelperLoadFinished);
    putText (&f, webkit_web_view_get_uri (webView));
    sendFrame (&f);
}

static gboolean onLoadFailed (WebKitWebView* webView, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    (void) webView; (void) event; (void) data;
    /* A load replaced by another one is no failure. */
    if (! g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        && ! g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    {
        Frame f = beginFrame (kolmFromHelperLoadFailed);
        putText (&f, uri);
        putText (&f, error != NULL ? error->message : "unknown error");
        sendFrame (&f);
    }
    return TRUE; /* no error page: the plug-in shows its own panel */
}

static void onWebProcessTerminated (WebKitWebView* webView, WebKitWebProcessTerminationReason reason, gpointer data)
{
    (void) webView; (void) data;
    Frame f = beginFrame (kolmFromHelperWebProcessEnded);
    putText (&f, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's web process exceeded its memory limit"
                 : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "the page's web process crashed"
                                                                    : "the page's web process was ended");
    sendFrame (&f);
}

static void onScriptMessage (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager; (void) data;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    // A string is passed on as it is, so JSON text the page made itself is not quoted a second
    // time. Other values are turned into JSON here.
    gchar* json = jsc_value_is_string (value) ? jsc_value_to_string (value) : jsc_value_to_json (value, 0);
    // The 64 bytes leave room for what the frame adds to the text, 1 type byte and 4 count bytes,
    // so an accepted event stays within the limit on frames.
    if (json != NULL && strlen (json) > KOLM_WEBVIEW_MAX_FRAME - 64)
    {
        fprintf (stderr, "kolmrack-webview: a page event of %zu bytes was dropped\n", strlen (json));
    }
    else if (json != NULL)
    {
        Frame f = beginFrame (kolmFromHelperPageEvent);
        putText (&f, json);
        sendFrame (&f);
        g_free (json);
    }
}

static gboolean onContextMenu (WebKitWebView* webView, WebKitContextMenu* menu, GdkEvent* event,
                               WebKitHitTestResult* hit, gpointer data)
{
    (void) webView; (void) menu; (void) event; (void) hit; (void) data;
    return TRUE; /* no browser menu (reload, back) over the product's page */
}

#ifdef KOLM_WEBVIEW_AUTOMATION
/* Test build only: WebDriver's session drives the view we already show. */
static WebKitWebView* onAutomationCreateWebView (WebKitAutomationSession* session, gpointer data)
{
    (void) session; (void) data;
    return view;
}

static void onAutomationStarted (WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    (void) context; (void) data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name (info, "kolmrack-webview");
    webkit_automation_session_set_application_info (session, info);
    webkit_application_info_unref (info);
    g_signal_connect (session, "create-web-view", G_CALLBACK (onAutomationCreateWebView), NULL);
}
#endif

static WebKitWebView* createView (const char* dataDir)
{
    WebKitWebsiteDataManager* dataManager = NULL;
    // An empty folder name selects a session kept in memory. A folder "/p" gives "/p/data" and
    // "/p/cache".
    if (dataDir[0] == '\0')
        dataManager = webkit_website_data_manager_new_ephemeral(); /* nothing kept on disk */
    else
    {
        gchar* dataPath = g_build_filename (dataDir, "data", NULL);
        gchar* cachePath = g_build_filename (dataDir, "cache", NULL);
        dataManager = webkit_website_data_manager_new ("base-data-directory", dataPath,
                                                       "base-cache-directory", cachePath, NULL);
        g_free (dataPath);
        g_free (cachePath);
    }

    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered on the context before a view exists, so that the first navigation already finds
    // the scheme.
    webkit_web_context_register_uri_scheme (context, KOLM_WEBVIEW_SCHEME, onSchemeRequest, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    // Makes WebKit treat the page's scheme as a secure context, and the next call lets it take
    // part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure (security, KOLM_WEBVIEW_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, KOLM_WEBVIEW_SCHEME);
#ifdef KOLM_WEBVIEW_AUTOMATION
    webkit_web_context_set_automation_allowed (context, TRUE);
    g_signal_connect (context, "automation-started", G_CALLBACK (onAutomationStarted), NULL);
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so the bridge is in place before the page's own scripts run, and
    // in the top frame only, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new (kolmBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver.
    g_signal_connect (content, "script-message-received::" KOLM_WEBVIEW_MESSAGE_HANDLER, G_CALLBACK (onScriptMessage), NULL);
    webkit_user_content_manager_register_script_message_handler (content, KOLM_WEBVIEW_MESSAGE_HANDLER);

    // The context and content manager can be set only while the view is being constructed, hence
    // g_object_new with properties. The view keeps its own references, and ours are dropped just
    // after.
    WebKitWebView* created = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "user-content-manager", content,
#ifdef KOLM_WEBVIEW_AUTOMATION
        "is-controlled-by-automation", TRUE,
#endif
        NULL));
    g_object_unref (context);
    g_object_unref (content);

    WebKitSettings* settings = webkit_web_view_get_settings (created);
#ifdef KOLM_WEBVIEW_AUTOMATION
    webkit_settings_set_enable_developer_extras (settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras (settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    // Drawn without GL compositing: embedded in a host's window on a software GL (a
    // virtual machine, a remote display), the composited view stopped showing new frames
    // once the editor grew past about 2,000 pixels, while the page went on underneath.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GdkRGBA background;
    gdk_rgba_parse (&background, pageBackground);
    // Shows wherever the page has not painted yet, in place of WebKit's white.
    webkit_web_view_set_background_color (created, &background);

    g_signal_connect (created, "decide-policy", G_CALLBACK (onDecidePolicy), NULL);
    g_signal_connect (created, "load-changed", G_CALLBACK (onLoadChanged), NULL);
    g_signal_connect (created, "load-failed", G_CALLBACK (onLoadFailed), NULL);
    g_signal_connect (created, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), NULL);
    g_signal_connect (created, "context-menu", G_CALLBACK (onContextMenu), NULL);
    return created;
}

/* ---- start -------------------------------------------------------------------------- */

static gboolean parseArguments (int argc, char** argv, const char** dataDir, gboolean* probe)
{
    // An option whose value is missing matches no branch and fails like an unknown one.
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--parent-pid") == 0 && i + 1 < argc)
            parentPid = (pid_t) strtol (argv[++i], NULL, 10);
        else if (strcmp (argv[i], "--data-dir") == 0 && i + 1 < argc)
            *dataDir = argv[++i];
        else if (strcmp (argv[i], "--probe") == 0)
            *probe = TRUE;
        else
            return FALSE;
    }
    // strtol gives 0 for text that is no number, so a bad process id is refused here. An empty
    // data folder passes, because only an absent one is NULL.
    return parentPid > 0 && *dataDir != NULL;
}

int main (int argc, char** argv)
{
    const char* dataDir = NULL;
    gboolean probe = FALSE;
    if (! parseArguments (argc, argv, &dataDir, &probe))
    {
        fprintf (stderr, "kolmrack-webview: started by Kolm Rack only\n");
        return 2;
    }

    signal (SIGPIPE, SIG_IGN);
    struct sigaction onDeath;
    memset (&onDeath, 0, sizeof onDeath);
    onDeath.sa_handler = onParentDeathSignal;
    sigemptyset (&onDeath.sa_mask);
    /* Not SIGUSR1: WebKit's JavaScript engine takes that one for itself. */
    sigaction (SIGHUP, &onDeath, NULL); /* stays installed: the signal can come twice */
    // The order matters. The handler comes first, since an unhandled SIGHUP would end us even when
    // only a thread of the parent ended. The parent check comes after this call, since a parent
    // that died earlier sends no signal.
    prctl (PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parentPid)
        return 0; /* the parent went before we could watch it */

#ifndef KOLM_WEBVIEW_AUTOMATION
    /* The product never opens a port, whatever its environment says. */
    unsetenv ("WEBKIT_INSPECTOR_SERVER");
    unsetenv ("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif

    // Also finds out whether descriptor 3 is open at all: if it is not, fcntl fails and the helper
    // exits with 2.
    const int flags = fcntl (sock, F_GETFL);
    if (flags < 0 || fcntl (sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return 2;
    incoming = g_byte_array_new();
    outgoing = g_byte_array_new();

    {
        // Sent before GTK is started, so the parent learns the version even when the display
        // cannot be opened.
        gchar* version = g_strdup_printf ("%u.%u.%u", webkit_get_major_version(), webkit_get_minor_version(),
                                          webkit_get_micro_version());
        Frame f = beginFrame (kolmFromHelperHello);
        putText (&f, version);
        sendFrame (&f);
        g_free (version);
    }

    // The checking form returns FALSE where gtk_init would end the process, which leaves time to
    // report the reason. Exit code 3 stands for the display, 4 further down for the view.
    if (! gtk_init_check (&argc, &argv))
    {
        const char* display = g_getenv ("DISPLAY");
        gchar* detail = g_strdup_printf ("cannot open display %s", display != NULL ? display : "(none set)");
        sendStatus (kolmFromHelperDisplay, FALSE, detail);
        g_free (detail);
        drainOutgoing();
        return 3;
    }
    sendStatus (kolmFromHelperDisplay, TRUE, gdk_display_get_name (gdk_display_get_default()));

    // Both tables must exist before the view, whose callbacks insert into them. Removing an entry
    // frees its key and releases its object.
    pendingResources = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);
    pendingDecisions = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);

    view = createView (dataDir);
    sendStatus (kolmFromHelperView, view != NULL, view != NULL ? "created" : "not created");
    // A probe stops here without ever running the main loop, so queued frames have to be drained
    // by hand.
    if (probe || view == NULL)
    {
        drainOutgoing();
        return view != NULL ? 0 : 4;
    }

    // Added only now, so that handlers find the view and tables ready. Frames the parent sent
    // earlier have been waiting in the socket.
    g_unix_fd_add (sock, G_IO_IN | G_IO_HUP | G_IO_ERR, onReadable, NULL);

    // With 0 the plug starts without a socket window; the parent embeds it by the id sent below.
    GtkWidget* plug = gtk_plug_new (0);
    /* The plug goes when the embedding side lets it go: then so do we. */
    g_signal_connect (plug, "destroy", G_CALLBACK (quit), NULL);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    gtk_widget_show_all (plug);
    gtk_widget_grab_focus (GTK_WIDGET (view));

    // Sent after the view is in the plug and shown, so the parent embeds a window that is already
    // filled.
    Frame f = beginFrame (kolmFromHelperWindow);
    putU64 (&f, (guint64) gtk_plug_get_id (GTK_PLUG (plug)));
    sendFrame (&f);

    if (! quitting)
    {
        // From here on quit() stops the loop instead of ending the process, and main returns
        // normally.
        mainLoopRunning = TRUE;
        gtk_main();
        mainLoopRunning = FALSE;
    }
    return 0;
}
