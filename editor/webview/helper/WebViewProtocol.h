/* What the plug-in and its web view helper say to each other over their socket pair.
   Shared by the helper (C) and the plug-in's web view layer (C++).

   Every frame: a 32-bit little-endian length N, then N bytes: one type byte and the
   fields of that type, in order. Fields: u8; u64 (little-endian); str (a 32-bit
   little-endian byte count, then that many bytes, UTF-8 for text). */

#ifndef KOLM_WEBVIEW_PROTOCOL_H
#define KOLM_WEBVIEW_PROTOCOL_H

/* The page's own scheme and host: every request below it goes to the plug-in. */
#define KOLM_WEBVIEW_SCHEME "kolmrack"
#define KOLM_WEBVIEW_HOST "app"

/* The name under which the page posts its events (window.webkit.messageHandlers.<name>). */
#define KOLM_WEBVIEW_MESSAGE_HANDLER "kolmRack"

/* Largest frame either side accepts: a loop of ten minutes as base64 JSON fits. */
#define KOLM_WEBVIEW_MAX_FRAME (320u * 1024u * 1024u)

/* The helper's socket is this descriptor. */
#define KOLM_WEBVIEW_SOCKET_FD 3

enum KolmWebViewToHelper
{
    kolmToHelperNavigate = 1,           /* str url */
    kolmToHelperEmitEvent = 2,          /* str eventId, str payload JSON */
    kolmToHelperResourceReply = 3,      /* u64 request, u8 found, str mime type, str bytes */
    kolmToHelperNavigationDecision = 4, /* u64 request, u8 allowed */
    kolmToHelperZoom = 5,               /* u64 zoom in thousandths */
    kolmToHelperQuit = 6                /* nothing */
};

enum KolmWebViewFromHelper
{
    kolmFromHelperHello = 101,             /* str WebKitGTK version */
    kolmFromHelperDisplay = 102,           /* u8 reachable, str display name or error */
    kolmFromHelperView = 103,              /* u8 created, str detail */
    kolmFromHelperWindow = 104,            /* u64 X window id of the plug */
    kolmFromHelperResourceRequest = 105,   /* u64 request, str url */
    kolmFromHelperPageEvent = 106,         /* str JSON {"eventId": ..., "payload": ...} */
    kolmFromHelperNavigationRequest = 107, /* u64 request, str url */
    kolmFromHelperLoadFinished = 108,      /* str url */
    kolmFromHelperLoadFailed = 109,        /* str url, str error */
    kolmFromHelperWebProcessEnded = 110    /* str reason */
};

#endif
