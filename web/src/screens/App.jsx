import { useEffect, useState } from 'react';
import { startAppRoot } from '../bridge/handshake.js';
import { prefsFromEvent, versionFromFrame } from '../model/pageFrames.js';
import { HelpMenu } from '../panels/HelpMenu.jsx';
import { helpMenuItems } from '../panels/helpMenuItems.js';
import { VersionBadge } from '../panels/VersionBadge.jsx';
import { settings } from '../settings.js';
import { RackScreen } from './RackScreen.jsx';

// The application root: the rack screen, the HELP menu in its top bar, and the
// version badge.
export function App({ bridge }) {
  const [version, setVersion] = useState(null);
  const [devicePrefs, setDevicePrefs] = useState(null);
  const [helpOpen, setHelpOpen] = useState(false);
  // Whether the Preferences dialog and the tour are open; they read these when they
  // arrive, and until then the two items only close the menu.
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

  return (
    <div className="app-root">
      <RackScreen bridge={bridge}
        topBarEnd={<HelpMenu open={helpOpen} onOpenChange={setHelpOpen} items={items} />} />
      <VersionBadge version={version} />
    </div>
  );
}
