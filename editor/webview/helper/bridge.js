// Injected at document start into the page's top frame: the page's side of the bridge.
(function () {
    'use strict';
    if (window.__JUCE__ && window.__JUCE__.backend)
        return;

    var handler = window.webkit.messageHandlers.kolmRack;
    var listeners = new Map();
    var nextListenerId = 1;

    var backend = {
        // Sends one event to the plug-in.
        emitEvent: function (eventId, object) {
            handler.postMessage(JSON.stringify({ eventId: String(eventId), payload: object === undefined ? null : object }));
        },
        // Returns a token for removeEventListener.
        addEventListener: function (eventId, fn) {
            var key = String(eventId);
            if (!listeners.has(key))
                listeners.set(key, new Map());
            var id = nextListenerId++;
            listeners.get(key).set(id, fn);
            return [key, id];
        },
        removeEventListener: function (token) {
            if (!Array.isArray(token))
                return;
            var forEvent = listeners.get(token[0]);
            if (forEvent)
                forEvent.delete(token[1]);
        }
    };

    // Called by the plug-in with the event's id and its payload as JSON text.
    Object.defineProperty(window, '__kolmRackDispatch', {
        value: function (eventId, json) {
            var forEvent = listeners.get(eventId);
            if (!forEvent)
                return;
            var payload = JSON.parse(json);
            Array.from(forEvent.values()).forEach(function (fn) {
                try { fn(payload); } catch (e) { console.error(e); }
            });
        }
    });

    window.__JUCE__ = { backend: backend, initialisationData: {} };
})();
