// The entries of the HELP menu, in order. "Preferences" exists only where the
// standalone program has sent its device preferences.
export function helpMenuItems({ hasDevicePrefs, openPreferences, openManual, openFeedback, showTour }) {
  return [
    hasDevicePrefs && { label: 'Preferences', action: openPreferences },
    { label: 'User manual', action: openManual },
    { label: 'Report a bug', action: openFeedback },
    { label: 'Show the tour', action: showTour },
  ].filter(Boolean);
}
