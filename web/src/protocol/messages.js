// The names the page and the native side agree on: the one event that carries every
// page message, the message types the page sends, and the native events it hears.
export const PAGE_TO_NATIVE_EVENT = 'gjToNative';

export const MessageType = Object.freeze({
  ready: 'ready',
  params: 'params',
  hostParam: 'hostParam',
  unitMsg: 'unitMsg',
  uiState: 'uiState',
  tempo: 'tempo',
  loop: 'loop',
  play: 'play',
  stop: 'stop',
  saveExport: 'saveExport',
  selwickSolo: 'selwickSolo',
  readSample: 'readSample',
  dragPaths: 'dragPaths',
  openExternal: 'openExternal',
  prefsGet: 'prefsGet',
  prefsSet: 'prefsSet',
  midiSet: 'midiSet',
});

export const NativeEvent = Object.freeze({
  rackFrame: 'rackFrame',
  restore: 'gjRestore',
  prefs: 'gjPrefs',
  sampleData: 'gjSampleData',
  dragPaths: 'gjDragPaths',
});
