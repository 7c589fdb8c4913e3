// The page's start-up handshake. The rack screen mounts first (React runs a child's
// mount effects before its parent's), so its messages lead; the native side answers
// "ready" with the stored page state and the first frame.
import { MessageType, NativeEvent } from '../protocol/messages.js';

export function startRackScreen(bridge, { sendRack, onFrame, onRestore, bpm }) {
  sendRack();
  bridge.listen(NativeEvent.rackFrame, onFrame);
  bridge.listen(NativeEvent.restore, onRestore);
  bridge.send({ type: MessageType.ready });
  bridge.send({ type: MessageType.tempo, bpm });
}

export function startAppRoot(bridge, { onFrame, onPrefs }) {
  bridge.listen(NativeEvent.rackFrame, onFrame);
  bridge.listen(NativeEvent.prefs, onPrefs);
  bridge.send({ type: MessageType.prefsGet });
}
