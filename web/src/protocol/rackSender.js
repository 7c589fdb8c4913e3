// Sends the rack to the native side as what changed since the last send: host keys
// in one "params" (page values) and one "hostParam" (normalised values), and the
// message units' settings as "unitMsg". Both memories live as long as the page, so
// a reloaded page sends everything again.
import { MessageType } from './messages.js';
import { halvernParams } from './halvernMessage.js';
import { flatKeys, normalisedValue } from './hostKeys.js';
import { brannowParams, ombryAbduct, ombryParams, ombryTransport, raveloState, skerrinParams, zephrinParams }
  from './unitMessages.js';
import { NO_PRESETS } from './unitPresetChoice.js';

export function createRackSender(send) {
  const sentKeys = new Map();
  const sentMessages = new Map();

  // Only keys whose value moved at all; the first call sends every key.
  function sendRackValues(rack, bypassed) {
    const p = {};
    const values = {};
    let changed = false;
    for (const [key, value] of Object.entries(flatKeys(rack, bypassed))) {
      if (sentKeys.get(key) !== value) {
        p[key] = value;
        values[key] = normalisedValue(key, value);
        changed = true;
      }
      sentKeys.set(key, value);
    }
    if (changed) {
      send({ type: MessageType.params, p });
      send({ type: MessageType.hostParam, values });
    }
  }

  // One message per unit and kind, sent only when its text differs from the last.
  function sendUnitMessage(unit, msg, kind = 'p') {
    const memory = `${unit}/${kind}`;
    const text = JSON.stringify(msg);
    if (sentMessages.get(memory) === text)
      return;
    sentMessages.set(memory, text);
    send({ type: MessageType.unitMsg, unit, msg });
  }

  // HALVERN, ZEPHRIN, BRANNOW, SKERRIN and OMBRY, whether in the chain or not.
  function sendUnitMessages(rack, presets = NO_PRESETS) {
    const { p, bpm } = rack;
    sendUnitMessage('brannow', brannowParams(p.brannow, presets));
    sendUnitMessage('zephrin', zephrinParams(p.zephrin, presets));
    sendUnitMessage('skerrin', skerrinParams(p.skerrin, presets));
    sendUnitMessage('halvern', halvernParams(p.halvern, bpm, presets));
    for (const [id, value] of ombryParams(p.ombry, bpm, presets))
      sendUnitMessage('ombry', { type: 'param', id, value }, `p${id}`);
    sendUnitMessage('ombry', ombryTransport(bpm), 't');
  }

  // RAVELO's whole state while it is in the chain.
  function sendRaveloState(rack, pads) {
    if (rack.chain.includes('ravelo'))
      sendUnitMessage('ravelo', raveloState(rack.p.ravelo, pads));
  }

  // OMBRY's abduct fires every time it is asked for.
  const sendOmbryAbduct = () => send({ type: MessageType.unitMsg, unit: 'ombry', msg: ombryAbduct() });

  return { sendRackValues, sendUnitMessages, sendUnitMessage, sendRaveloState, sendOmbryAbduct };
}
