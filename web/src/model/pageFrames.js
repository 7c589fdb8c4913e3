// What the application root keeps from the native events it hears.

// The product version from a "rackFrame". A frame without a usable version keeps the
// stored one, and the same version again returns the very same value (no re-render).
export function versionFromFrame(stored, frame) {
  const version = frame?.version;
  const usable = (typeof version === 'string' && version !== '')
    || (typeof version === 'number' && Number.isFinite(version));
  if (!usable)
    return stored;
  const text = String(version);
  return text === stored ? stored : text;
}

// The standalone program's device preferences from "gjPrefs". Only a payload that
// says it comes from the standalone program is kept; the plug-ins never send one.
export function prefsFromEvent(stored, payload) {
  return payload?.standalone === true ? payload : stored;
}
