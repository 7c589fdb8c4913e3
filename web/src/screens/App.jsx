import { useCallback, useEffect, useState } from 'react';
import { startAppRoot } from '../bridge/handshake.js';
import { prefsFromEvent, versionFromFrame } from '../model/pageFrames.js';
import { HelpMenu } from '../panels/HelpMenu.jsx';
import { helpMenuItems } from '../panels/helpMenuItems.js';
import { VersionBadge } from '../panels/VersionBadge.jsx';
import { settings } from '../settings.js';
import { RackScreen } from './RackScreen.jsx';

// The application root: the rack screen, the HELP menu in its top bar, and the
// version badge. The Preferences dialog and the tour open from this state.
export function App({ bridge }) {
  const [version, setVersion] = useState(null);
  const [devicePrefs, setDevicePrefs] = useState(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [, setPrefsOpen] = useState(false);
  const [, setTourShown] = useState(false);

  useEffect(() => {
    startAppRoot(bridge, {
      onFrame: (frame) => setVersion((stored) => versionFromFrame(stored, frame)),
      onPrefs: (payload) => setDevicePrefs((stored) => prefsFromEvent(stored, payload)),
    });
  }, [bridge]);

  const items = helpMenuItems({
    hasDevicePrefs: devicePrefs !== null,
    openPreferences: () => setPrefsOpen(true),
    openManual: () => window.open(settings.manualUrl),
    openFeedback: () => window.open(settings.feedbackUrl),
    showTour: () => setTourShown(true),
  });
  const onHelpOpenChange = useCallback((open) => setHelpOpen(open), []);

  return (
    <div className="app-root">
      <RackScreen bridge={bridge}
        topBarEnd={<HelpMenu open={helpOpen} onOpenChange={onHelpOpenChange} items={items} />} />
      <VersionBadge version={version} />
    </div>
  );
}
