import { describe, expect, it, vi } from 'vitest';
import { makeWindowOpen } from './externalLinks.js';

describe('window.open replacement', () => {
  it.each([
    ['a secure web address', 'https://kolmrock.com/kolm-rack/manual', 'https://kolmrock.com/kolm-rack/manual'],
    ['a URL object', new URL('https://kolmrock.com/a?b=1'), 'https://kolmrock.com/a?b=1'],
    ['an unencrypted web address', 'http://kolmrock.com/', null],
    ['the secure scheme in capitals', 'HTTPS://kolmrock.com/', null],
    ['the secure scheme in mixed case', 'Https://kolmrock.com/', null],
    ['a leading blank', ' https://kolmrock.com/', null],
    ['a mail address', 'mailto:support@kolmrock.com', null],
    ['a script address', 'javascript:alert(1)', null],
    ['a scheme without its slashes', 'https:kolmrock.com', null],
    ['an empty text', '', null],
    ['no address', undefined, null],
    ['null', null, null],
  ])('%s', (_, url, expectedUrl) => {
    const bridge = { send: vi.fn() };
    const open = makeWindowOpen(bridge);

    expect(open(url)).toBeNull();
    if (expectedUrl === null)
      expect(bridge.send).not.toHaveBeenCalled();
    else
      expect(bridge.send).toHaveBeenCalledExactlyOnceWith({ type: 'openExternal', url: expectedUrl });
  });
});
